#!/usr/bin/env python3
"""Every log is accounted for: one table of small runs of vizoduvo, in process
and with OutOfProcess=4.

Each row is a run over a good log and one troublesome input. For each run the
table checks the exit status and the line that names the troublesome input;
then, for every log that could be read, that its CSI rows are in
".Steps.csv", its row in ".CaseStudies.csv" and its copy in Cache/ (unless a
line said why not). Every CSV file a run wrote is read with the csv module:
every line is one row, and every row of a table has its header's cells.

Usage: accounting_check.py --build-dir BUILD [--keep]
"""

import argparse
import csv
import io
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile

BASE = "ZOTOPAMeasure"
TABLES_WITH_HEADER = (".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv",
                      ".Differential_CaseStudies.csv", ".Differential_StepsDashBoard.csv")


def log_text(framework, case, steps):
    """A measurement log: elucidation sections and one CSI row per step name."""
    lines = ["@ElucidationTags,",
             "Framework,%s,TestCases,%s,DataURL,data/%s,With,w,," % (framework, case, case),
             "@ElucidationFeedbacks,",
             "Elapsed_ms,100,CPU_ms,90,",
             "@CSI,Category,Type,Name,#Measures,ELPS(ms),CPU(ms),"]
    for i, name in enumerate(steps, 1):
        lines.append("Step%02d,Cat,Typ,%s,%d,%d,%d," % (i, name, i, 10 * i, 9 * i))
    return "\n".join(lines) + "\n"


# The good log's CSI cells: a lone double quote, a "1,024" that the log's
# commas split into "1 and 024", a leading "=", one whole quoted text.
GOOD_STEPS = ['"', '"1,024"', "=SUM(A1)", '"Quoted"', "plain"]
# What a CSV reader reads back for the Name cells of these rows.
GOOD_NAMES = ['"', '"1', "=SUM(A1)", "Quoted", "plain"]


class Fixture:
    def __init__(self, root):
        self.root = root
        self.logs = os.path.join(root, "logs")
        os.makedirs(self.logs)

    def log(self, name, text):
        path = os.path.join(self.logs, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path


def run(host, args, env=None, slave=None):
    full_env = dict(os.environ)
    full_env.pop("XUP_LOG_NAME", None)
    full_env.update(env or {})
    cmd = [host] + (["--slave", slave] if slave else []) + args
    p = subprocess.run(cmd, capture_output=True, env=full_env, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        text = f.read()
    rows = list(csv.reader(io.StringIO(text, newline="")))
    return text, rows


class Checker:
    def __init__(self):
        self.failures = []
        self.context = ""

    def check(self, ok, what):
        if not ok:
            self.failures.append("%s: %s" % (self.context, what))
        return ok


def check_csv_files(c, out):
    """Every CSV file of the run: one row per line, a table's rows as wide
    as its header."""
    for name in sorted(os.listdir(out)):
        if not name.endswith(".csv"):
            continue
        text, rows = read_csv(os.path.join(out, name))
        c.check(len(rows) == text.count("\n"),
                "%s: %d rows read from %d lines (a quote merged lines)" %
                (name, len(rows), text.count("\n")))
        if name[len(BASE):] in TABLES_WITH_HEADER and rows:
            width = len(rows[0])
            bad = [i for i, r in enumerate(rows) if len(r) != width]
            c.check(not bad, "%s: rows %s are not %d cells wide" % (name, bad[:5], width))


def table(out, suffix):
    path = os.path.join(out, BASE + suffix)
    if not os.path.exists(path):
        return None
    rows = read_csv(path)[1]
    return [dict(zip(rows[0], r)) for r in rows[1:]] if rows else []


def check_accounted(c, out, console, logs):
    """`logs`: (path, framework, case, number of CSI rows) of every log that
    could be read."""
    steps = table(out, ".Steps.csv") or []
    cases = table(out, ".CaseStudies.csv") or []
    for path, framework, case, nsteps in logs:
        got = [r for r in steps if r.get("TestCases") == case]
        c.check(len(got) == nsteps, "%s: %d rows in .Steps.csv, not %d" % (path, len(got), nsteps))
        got = [r for r in cases if r.get("TestCases") == case]
        c.check(len(got) == 1, "%s: %d rows in .CaseStudies.csv, not 1" % (path, len(got)))
        cached = os.path.join(out, "Cache", framework.replace(".tst", "", 1) + "_" +
                              os.path.basename(path))
        said = 'no cache copy of "%s"' % path in console
        if said:
            continue
        same = os.path.exists(cached) and open(cached, "rb").read() == open(path, "rb").read()
        c.check(same, "%s: no copy %s and no line says why" % (path, cached))


def last_line(c, err, read, named, failed, status):
    want = "vizoduvo: %d log(s) read, %d named a test case, %d failed; exit %d" % (
        read, named, failed, status)
    lines = err.strip().splitlines()
    c.check(lines and lines[-1] == want, "last line %r, not %r" % (lines[-1:] or "", want))


def reference_run(host, fix, good):
    """A complete earlier run, and copies of it with a reference file missing
    or reduced to its header."""
    ref = os.path.join(fix.root, "reference")
    status, _, err = run(host, ["--output", ref, good])
    assert status == 0, err
    header_only = os.path.join(fix.root, "ref-header-only")
    shutil.copytree(ref, header_only)
    path = os.path.join(header_only, BASE + ".CaseStudies.csv")
    with open(path, encoding="utf-8") as f:
        header = f.readline()
    with open(path, "w", encoding="utf-8") as f:
        f.write(header)
    empty = os.path.join(fix.root, "ref-empty")
    os.makedirs(empty)
    return ref, header_only, empty


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    host = os.path.join(a.build_dir, "bin", "vizoduvo")
    test_slave = os.path.join(a.build_dir, "tests", "slaves", "zot_test_slave")
    root = tempfile.mkdtemp(prefix="vizoduvo-accounting.")
    c = Checker()
    try:
        fix = Fixture(root)
        good = fix.log("FwA/good.log", log_text("FwA.tst", "TC_Good", GOOD_STEPS))
        good_entry = (good, "FwA.tst", "TC_Good", len(GOOD_STEPS))
        long_fw = "F" * 300
        longname = fix.log("FwL/long.log", log_text(long_fw, "TC_Long", ["a", "b"]))
        same1 = fix.log("one/same.log", log_text("FwS.tst", "TC_Same1", ["a"]))
        same2 = fix.log("two/same.log", log_text("FwS.tst", "TC_Same2", ["a", "b", "c"]))
        empty = fix.log("FwE/empty.log", "")
        swap_a = fix.log("FwW/a.log", log_text("FwW.tst", "TC_SwapA", ["a"]))
        swap_b = fix.log("FwW/bad_b.log", log_text("FwW.tst", "TC_SwapB", ["a", "b"]))
        fifo = os.path.join(fix.logs, "pipe.log")
        os.mkfifo(fifo)
        ref, ref_header_only, ref_empty = reference_run(host, fix, good)

        # name, inputs, extra args, expected exit, expected line (regex),
        # readable logs, (logs read, named a test case, failed), modes
        rows = [
            ("good log", [good], [], 0, None, [good_entry], (1, 1, 0), "both"),
            ("read error", [good, "/proc/self/mem"], [], 1,
             r'<\* oper_ZOTOPAMeasure::RunSlave  read error in "/proc/self/mem": ',
             [good_entry], (2, 1, 1), "both"),
            ("FIFO input", [good, fifo], [], 2,
             r'vizoduvo: input "%s" is a FIFO' % re.escape(fifo), None, None, "both"),
            ("cache name too long", [good, longname], [], 0,
             r'no cache copy of "%s" at ".*": File name too long' % re.escape(longname),
             [good_entry, (longname, long_fw, "TC_Long", 2)], (2, 2, 0), "both"),
            ("same framework and file name", [same1, same2], [], 0,
             # Out of process the two parses race for the cached name.
             r'no cache copy of "(%s|%s)" at ".*/Cache/FwS_same.log": another file of that name'
             % (re.escape(same1), re.escape(same2)),
             [(same1, "FwS.tst", "TC_Same1", 1), (same2, "FwS.tst", "TC_Same2", 3)],
             (2, 2, 0), "both"),
            ("empty log", [good, empty], [], 0,
             r'vizoduvo: warning: 1 log\(s\) named no test case: "%s"' % re.escape(empty),
             [good_entry], (2, 1, 0), "both"),
            ("stream of another log", [swap_a, swap_b], [], 1,
             r'<\* dsc_ZOTOPAMeasure_EXE failed on "%s": its stream holds another log, "%s"'
             % (re.escape(swap_b), re.escape(swap_a)),
             [(swap_a, "FwW.tst", "TC_SwapA", 1)], (2, 1, 1), "slave"),
            ("reference missing", [good], ["--reference", os.path.join(root, "none")], 2,
             r"vizoduvo: --reference .* is not a directory", None, None, "both"),
            ("reference empty", [good], ["--reference", ref_empty], 2,
             r"vizoduvo: --reference .* holds none of ZOTOPAMeasure.CaseStudies.csv", None, None,
             "both"),
            ("reference header only", [good], ["--reference", ref_header_only], 1,
             r'GlobalDumpDifferential\(\) no rows in ".*ZOTOPAMeasure.CaseStudies.csv"',
             [good_entry], (1, 1, 0), "both"),
            ("reference complete", [good], ["--reference", ref], 0, None, [good_entry],
             (1, 1, 0), "both"),
        ]
        n = 0
        complete = None  # the output of the last run against the complete reference
        for name, inputs, extra, status, line, readable, counts, modes in rows:
            for mode in ("in process", "OutOfProcess=4"):
                if modes == "slave" and mode == "in process":
                    continue
                n += 1
                c.context = "%s (%s)" % (name, mode)
                out = os.path.join(root, "out%d" % n)
                args = ["--output", out] + extra
                slave = None
                if mode != "in process":
                    args += ["--options", "OutOfProcess=4"]
                if modes == "slave":
                    os.makedirs(out)
                    with open(os.path.join(out, "slave-mode"), "w") as f:
                        f.write("swap bad_b a.log\n")
                    slave = test_slave
                got, stdout, stderr = run(host, args + inputs, slave=slave)
                console = stdout + stderr
                c.check(got == status, "exit %d, not %d\n%s" % (got, status, console))
                if line:
                    c.check(re.search(line, console) is not None,
                            "no line matching %r\n%s" % (line, console))
                if status == 2:
                    c.check(not os.path.exists(out), "a refused run made its output directory")
                    c.check(stdout == "", "a refused run read logs:\n" + stdout)
                    continue
                check_csv_files(c, out)
                check_accounted(c, out, console, readable)
                last_line(c, stderr, *counts, status)
                if name == "reference complete":
                    complete = out

        # Runs refused before anything is made: exit 2, one line naming why,
        # no output directory.
        ref_fifo = os.path.join(root, "ref-fifo")
        shutil.copytree(ref, ref_fifo)
        os.remove(os.path.join(ref_fifo, BASE + ".DashBoard.csv"))
        os.mkfifo(os.path.join(ref_fifo, BASE + ".DashBoard.csv"))
        refused = [
            ("reference file a FIFO", ["--reference", ref_fifo], {},
             r'vizoduvo: reference file ".*ZOTOPAMeasure.DashBoard.csv" is a FIFO'),
            ("XUP_LOG_NAME ../x", [], {"XUP_LOG_NAME": "../x"}, r"vizoduvo: XUP_LOG_NAME"),
            ("XUP_LOG_NAME ..", [], {"XUP_LOG_NAME": ".."}, r"vizoduvo: XUP_LOG_NAME"),
            ("XUP_LOG_NAME blank", [], {"XUP_LOG_NAME": "  "}, r"vizoduvo: XUP_LOG_NAME"),
            ("unknown module option", ["--options", "OutOfProces=4"], {},
             r'unknown module option "OutOfProces=4"'),
        ]
        for name, extra, env, line in refused:
            n += 1
            c.context = name
            out = os.path.join(root, "out%d" % n)
            got, stdout, stderr = run(host, ["--output", out] + extra + [good], env=env)
            c.check(got == 2, "exit %d, not 2\n%s" % (got, stderr))
            c.check(re.search(line, stderr) is not None, "no line matching %r\n%s" % (line, stderr))
            c.check(stdout == "" and not os.path.exists(out), "the refused run went on")

        # Against a reference run of the same log, the steps whose names the
        # summary quoted match: they read back as they were held. (A name held
        # as one whole quoted text loses its quotes when read back, as the
        # reference reader always did, and does not match.)
        c.context = "reference complete"
        rows = table(complete, ".Differential_StepsDashBoard.csv")
        statuses = {r["Name"]: r["Status"] for r in rows if r["Status"] == "Comparable"}
        for name in ('"', '"1', "=SUM(A1)", "plain"):
            c.check(statuses.get(name) == "Comparable", "step %r: %r" % (name, rows))

        # The good log's quoted cells read back as the log held them.
        c.context = "quoted cells"
        names = [r["Name"] for r in table(os.path.join(root, "out1"), ".Steps.csv")]
        c.check(names == GOOD_NAMES, "Name cells read back as %r" % names)

        # --quiet keeps the failure lines only (and the end line of a log
        # that failed); the counter never goes to a pipe or a file, and is
        # drawn and cleared on a terminal.
        c.context = "--quiet"
        got, stdout, stderr = run(host, ["--quiet", "--output", os.path.join(root, "q"), good,
                                         "/proc/self/mem"])
        c.check(got == 1, "exit %d" % got)
        lines = stdout.splitlines()
        failed_end = '<- End of oper_ZOTOPAMeasure::Run  "/proc/self/mem" -> FAILED'
        c.check(lines and failed_end in lines and
                all(l.startswith("<*") or l == failed_end for l in lines), "stdout:\n" + stdout)
        c.check("[1/2] logs" not in stderr, "a counter in a pipe")
        c.context = "progress on a terminal"
        c.check(progress_on_terminal(host, os.path.join(root, "tty"), good),
                "no counter drawn and cleared on the terminal")
    finally:
        if a.keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    for f in c.failures:
        print("FAIL", f)
    print("%d checks failed" % len(c.failures) if c.failures else "all rows accounted for")
    return 1 if c.failures else 0


def progress_on_terminal(host, out, good):
    """Runs the host with standard error on a pseudo-terminal."""
    master, slave = pty.openpty()
    try:
        p = subprocess.Popen([host, "--quiet", "--output", out, good, good],
                             stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = b""
        while True:
            r, _, _ = select.select([master], [], [], 60)
            if not r:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        p.wait(timeout=60)
    finally:
        os.close(master)
    return b"\r[2/2] logs" in seen and b"\r\x1b[K" in seen


if __name__ == "__main__":
    sys.exit(main())
