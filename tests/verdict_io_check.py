#!/usr/bin/env python3
"""The verdict's inputs and outputs, one table: each row a case, the exit
status, the line on standard error, and what exists afterwards. Special files
(FIFOs, devices, links, directories) as inputs and outputs, read errors made
through the system-call table, runs that compare nothing; and the host's
--verdict: the files it hands on checked before the run, its verdict child
ended when the host is stopped.

With --root the table runs as root inside a private mount namespace (unshare
-m) with a tmpfs over /dev holding fresh device nodes, and rows that need root
are added: a regression there damages only the namespace's /dev. Exit 77 when
the namespace cannot be made (not root, no unshare, no CAP_SYS_ADMIN)."""
import argparse
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

from check_support import check, failures


def kind(path):
    try:
        m = os.lstat(path).st_mode
    except FileNotFoundError:
        return "absent"
    for test, name in ((stat.S_ISLNK, "link"), (stat.S_ISREG, "file"), (stat.S_ISDIR, "dir"),
                       (stat.S_ISFIFO, "fifo"), (stat.S_ISCHR, "chr"), (stat.S_ISBLK, "blk")):
        if test(m):
            return name
    return "other"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Work:
    """A directory with a current run, a reference run and a place for outputs."""

    def __init__(self, root, source):
        self.root = root
        data = os.path.join(source, "verdict", "testdata")
        self.cur = os.path.join(root, "current")
        self.ref = os.path.join(root, "reference")
        shutil.copytree(os.path.join(data, "current"), self.cur)
        shutil.copytree(os.path.join(data, "reference"), self.ref)

    def p(self, *parts):
        return os.path.join(self.root, *parts)

    def run_dir(self, name, **files):
        """A run made of the current run's files, some replaced: text, or a callable
        given the path that makes the file."""
        d = self.p(name)
        shutil.copytree(self.cur, d)
        for suffix, content in files.items():
            path = os.path.join(d, "ZOTOPAMeasure." + suffix + ".csv")
            os.remove(path)
            if callable(content):
                content(path)
            else:
                with open(path, "w", newline="") as f:
                    f.write(content)
        return d


HEADER = "Framework,TestCases,DataURL,Where,How,What,With,When,Why,Who,Elapsed_ms,\n"
STEPS = "Category,Type,Name,#Measures,ELPS(ms),Framework,TestCases,DataURL,With,\n"
BOARD = "Category,Type,Name,ELPS(ms),\n"
# As the stdout of a row: a pipe whose read end is closed before the run.
CLOSED_PIPE = object()


def rows(w, root_mode):
    """(name, arguments, setup, expected exit, line pattern, check afterwards,
    stdout: None, a file name to redirect it into or CLOSED_PIPE)."""
    base = ["--current", w.cur, "--reference", w.ref, "--quiet"]
    out = w.p("out.json")
    table = []

    def row(name, args, exit_status, line, after=None, setup=None, stdout=None):
        table.append((name, args, setup, exit_status, line, after, stdout))

    # Outputs.
    row("'-' is standard output", base + ["--json", "-"], 3, None,
        lambda r: check(r.stdout.startswith(b'{"format"') and kind(w.p("-")) == "absent",
                        "'-': the JSON on standard output, no file named '-'"))
    row("/dev/stdout as a pipe", base + ["--json", "/dev/stdout"], 3, None,
        lambda r: check(r.stdout.startswith(b'{"format"'), "/dev/stdout: JSON in the pipe"))
    row("/dev/stdout as a file", base + ["--json", "/dev/stdout"], 3, None,
        lambda r: check(read(w.p("stdout.txt")).startswith(b'{"format"')
                        and kind("/dev/stdout") == "link", "/dev/stdout: JSON in the file, "
                        "the link left a link"), stdout="stdout.txt")
    row("/dev/null", base + ["--json", "/dev/null", "--csv", w.p("o.csv")], 3, None,
        lambda r: check(kind("/dev/null") == "chr" and kind(w.p("o.csv")) == "file",
                        "/dev/null: still a device, the other output written"))
    row("/dev/full", base + ["--json", "/dev/full"], 2,
        r'cannot write "/dev/full": No space left on device',
        lambda r: check(kind("/dev/full") == "chr", "/dev/full: still a device"))
    row("a directory", base + ["--json", w.p("adir")], 2,
        r'output ".*adir" is a directory; only a regular file is replaced',
        lambda r: check(kind(w.p("adir")) == "dir" and not os.listdir(w.p("adir")),
                        "directory output: left as it was"),
        setup=lambda: os.mkdir(w.p("adir")))
    row("a FIFO nobody reads", base + ["--json", w.p("fifo")], 2,
        r'output ".*fifo" is a FIFO that no process reads',
        lambda r: check(kind(w.p("fifo")) == "fifo", "FIFO output: still a FIFO"),
        setup=lambda: os.mkfifo(w.p("fifo")))
    got = {}

    def reader():
        os.mkfifo(w.p("fifo2"))

        def drain():
            with open(w.p("fifo2"), "rb") as f:
                got["fifo2"] = f.read()
        t = threading.Thread(target=drain, daemon=True)
        t.start()
        got["thread"] = t

    def read_back(r):
        got["thread"].join(10)
        check(got.get("fifo2", b"").startswith(b'{"format"'), "FIFO with a reader: JSON read")
    row("a FIFO with a reader", base + ["--json", w.p("fifo2")], 3, None, read_back,
        setup=reader)
    row("a link to /dev/null", base + ["--json", w.p("tonull")], 3, None,
        lambda r: check(kind(w.p("tonull")) == "link", "link to /dev/null: still a link"),
        setup=lambda: os.symlink("/dev/null", w.p("tonull")))
    row("a link to a file", base + ["--json", w.p("tofile")], 3, None,
        lambda r: check(kind(w.p("tofile")) == "link"
                        and read(w.p("target.json")).startswith(b'{"format"')
                        and not [n for n in os.listdir(w.root) if ".tmp." in n],
                        "link to a file: the link kept, the file replaced, no temporary name"),
        setup=lambda: (open(w.p("target.json"), "w").write("old"),
                       os.symlink(w.p("target.json"), w.p("tofile"))))
    row("a link to nothing", base + ["--json", w.p("dangling")], 2,
        r'output ".*dangling" is a symbolic link to nothing',
        lambda r: check(kind(w.p("dangling")) == "link", "dangling link: left as it was"),
        setup=lambda: os.symlink(w.p("nowhere"), w.p("dangling")))
    row("two outputs on one path", base + ["--json", out, "--csv", out], 2,
        r'outputs ".*out.json" and ".*out.json" name one file',
        lambda r: check(kind(out) == "absent", "one path twice: nothing written"))
    row("an output over an input", base + ["--json", os.path.join(w.ref,
                                                               "ZOTOPAMeasure.Steps.csv")], 2,
        r'is an input file')
    # A reader that has gone (`| head -1`): the JSON on standard output fails
    # and is named, the CSV after it is still written; the digest stops
    # silently and the exit status stays the verdict's.
    row("'-' into a closed pipe", base + ["--json", "-", "--csv", w.p("after.csv")], 2,
        r'^vizoduvo-verdict: cannot write "standard output": Broken pipe$',
        lambda r: check(kind(w.p("after.csv")) == "file" and len(r.stderr.splitlines()) == 1,
                        "'-' into a closed pipe: one line, the CSV written"),
        stdout=CLOSED_PIPE)
    lax = w.p("lax.tol")
    for name, extra, status, setup in (
            ("a breach", [], 3, None),
            ("no breach", ["--tolerance", lax], 0,
             lambda: open(lax, "w").write("* +100000% floor=1e9\n"))):
        row("the digest into a closed pipe, " + name,
            ["--current", w.cur, "--reference", w.ref, "--json", out] + extra, status, None,
            lambda r: check(r.stderr == b"" and read(out).startswith(b'{"format"'),
                            "digest into a closed pipe: nothing on standard error, JSON written"),
            setup=setup, stdout=CLOSED_PIPE)
    row("a regular file replaced", base + ["--json", out], 3, None,
        lambda r: check(read(out).startswith(b'{"format"'), "regular output: replaced"),
        setup=lambda: open(out, "w").write("old"))

    # Inputs.
    def fifo_run(suffix):
        return w.run_dir("fifo-" + suffix, **{suffix: os.mkfifo})
    for suffix in ("Steps", "DashBoard"):
        d = w.p("fifo-" + suffix)
        row("a FIFO as " + suffix, ["--current", d, "--reference", w.ref, "--json", out], 2,
            r'"%s" is a FIFO, not a regular file' % re.escape(
                os.path.join(d, "ZOTOPAMeasure." + suffix + ".csv")),
            lambda r: check(kind(out) == "absent", "FIFO input: no output written"),
            setup=lambda s=suffix: fifo_run(s))
    row("a directory as the dashboard",
        ["--current", w.p("dirboard"), "--reference", w.ref], 2,
        r'DashBoard.csv" is a directory, not a regular file',
        setup=lambda: w.run_dir("dirboard", DashBoard=os.mkdir))
    row("a FIFO as --tolerance", base + ["--tolerance", w.p("tolfifo")], 2,
        r'tolerance file ".*tolfifo" is a FIFO, not a regular file',
        setup=lambda: os.mkfifo(w.p("tolfifo")))
    row("/dev/zero as --tolerance", base + ["--tolerance", "/dev/zero"], 2,
        r'tolerance file "/dev/zero" is a character device, not a regular file')
    row("a directory as --tolerance", base + ["--tolerance", w.root], 2,
        r'tolerance file ".*" is a directory, not a regular file')
    row("a missing --tolerance", base + ["--tolerance", w.p("none.tol")], 2,
        r'cannot open tolerance file ".*none.tol": No such file or directory')
    row("EIO reading .Steps.csv", base + ["--json", out], 2,
        r'cannot read ".*current/ZOTOPAMeasure.Steps.csv": Input/output error',
        lambda r: check(kind(out) == "absent", "EIO: no output written"),
        setup=lambda: os.environ.__setitem__("ZOT_TEST_FAULT",
                                             "read:EIO:1:1:current/ZOTOPAMeasure.Steps.csv"))
    row("EIO reading --tolerance", base + ["--tolerance", w.p("t.tol")], 2,
        r'cannot read tolerance file ".*t.tol": Input/output error',
        setup=lambda: (open(w.p("t.tol"), "w").write("* +0%\n"),
                       os.environ.__setitem__("ZOT_TEST_FAULT", "read:EIO:1:1:t.tol")))

    # Nothing compared.
    empty = dict(CaseStudies=HEADER, Steps=STEPS, StepsDashBoard=BOARD, DashBoard="")
    row("header-only tables", ["--current", w.p("empty1"), "--reference", w.p("empty2"),
                               "--json", out, "--junit", w.p("j.xml")], 2,
        r'^Verdict: nothing compared \(no row compared at any level\): exit 2',
        lambda r: check(b'"exit_status":2' in read(out)
                        and b'<error type="nothing-compared"' in read(w.p("j.xml")),
                        "header-only: JSON says exit 2, JUnit holds an error"),
        setup=lambda: (w.run_dir("empty1", **empty), w.run_dir("empty2", **empty)))
    row("other test cases", ["--current", w.p("other"), "--reference", w.ref], 2,
        r'nothing compared \(case: the reference has 3 rows, the current run none of them',
        setup=lambda: w.run_dir("other", CaseStudies=HEADER + "FwA,TC9,d/nine.model,lab,,,w=9,"
                                ",,,100,\n"))
    row("line ends not split", ["--current", w.p("cr"), "--reference", w.ref], 2,
        r'nothing compared \(case: the reference has 3 rows, the current run none of them; ',
        setup=lambda: w.run_dir("cr", **{s: read(os.path.join(w.cur, "ZOTOPAMeasure." + s +
                                                              ".csv")).decode().replace("\n",
                                                                                        "\r")
                                         for s in ("CaseStudies", "Steps", "StepsDashBoard")}))
    row("--current is the reference", ["--current", w.ref, "--reference", w.ref], 2,
        r'--current ".*" is the reference')
    row("--current is the reference by a link",
        ["--current", w.p("reflink"), "--reference", w.ref], 2,
        r'--current ".*reflink" is the reference',
        setup=lambda: os.symlink(w.ref, w.p("reflink")))

    if root_mode:
        # Only root can replace what is in /dev: here the namespace's own.
        row("a block device", base + ["--json", "/dev/blk"], 2,
            r'output "/dev/blk" is a block device; only a regular file is replaced',
            lambda r: check(kind("/dev/blk") == "blk", "block device: left as it was"))
        row("/dev/full as root", base + ["--html", "/dev/full"], 2, r'No space left on device',
            lambda r: check(kind("/dev/full") == "chr" and kind("/dev/stdout") == "link",
                            "as root: /dev/full a device, /dev/stdout a link"))
    return table


def run_table(args, root_mode):
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    preload = os.path.join(args.build_dir, "tests", "libzotfaultpreload.so")
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as root:
        w = Work(root, args.source_dir)
        for name, argv, setup, want, line, after, stdout in rows(w, root_mode):
            os.environ.pop("ZOT_TEST_FAULT", None)
            if os.path.lexists(w.p("out.json")):
                os.remove(w.p("out.json"))
            if setup:
                setup()
            env = dict(os.environ, TZ="UTC")
            if "ZOT_TEST_FAULT" in env:
                env["LD_PRELOAD"] = preload
            if stdout is CLOSED_PIPE:
                readable, sink = os.pipe()
                os.close(readable)
            else:
                sink = open(w.p(stdout), "wb") if stdout else subprocess.PIPE
            try:
                r = subprocess.run([verdict] + argv, stdout=sink, stderr=subprocess.PIPE,
                                   env=env, cwd=root, timeout=20)
            except subprocess.TimeoutExpired:
                check(False, f"{name}: no answer in 20 s")
                continue
            finally:
                if stdout is CLOSED_PIPE:
                    os.close(sink)
                elif stdout:
                    sink.close()
            err = r.stderr.decode(errors="replace")
            check(r.returncode == want, f"{name}: exit {r.returncode}, expected {want}\n{err}")
            if line:
                text = err + (r.stdout.decode(errors="replace") if r.stdout else "")
                check(re.search(line, text, re.M) is not None,
                      f"{name}: no line /{line}/ in\n{text}")
            if after:
                after(r)
            left = [n for n in os.listdir(root) if ".tmp." in n]
            check(not left, f"{name}: temporary files left: {left}")
        os.environ.pop("ZOT_TEST_FAULT", None)


def verdict_processes(marker):
    """Processes of the verdict program whose command line holds `marker`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmd = read(f"/proc/{pid}/cmdline")
        except OSError:
            continue
        if b"vizoduvo-verdict" in cmd and marker.encode() in cmd:
            found.append(int(pid))
    return found


def run_host_rows(args):
    """The host's --verdict: every file it hands on checked before the run, and
    its verdict child ended when the host is stopped."""
    host = os.path.join(args.build_dir, "bin", "vizoduvo")
    logs = os.path.join(args.source_dir, "examples", "run-current")
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as root:
        ref = os.path.join(root, "reference")
        r = subprocess.run([host, "--quiet", "--output", ref,
                            os.path.join(args.source_dir, "examples", "run-reference")],
                           capture_output=True)
        check(r.returncode == 0, f"host: the reference run ended {r.returncode}")
        badref = os.path.join(root, "badref")
        shutil.copytree(ref, badref)
        os.remove(os.path.join(badref, "ZOTOPAMeasure.Steps.csv"))
        os.mkfifo(os.path.join(badref, "ZOTOPAMeasure.Steps.csv"))
        os.mkfifo(os.path.join(root, "tol"))
        os.mkdir(os.path.join(root, "adir"))
        out = os.path.join(root, "out")
        for name, extra, line in (
                ("a FIFO as --tolerance", ["--reference", ref, "--tolerance",
                                           os.path.join(root, "tol")],
                 r'--tolerance ".*tol" is a FIFO, not a regular file'),
                ("a FIFO as the reference's .Steps.csv", ["--reference", badref],
                 r'reference file ".*badref/ZOTOPAMeasure.Steps.csv" is a FIFO'),
                ("a directory as --json", ["--reference", ref, "--json",
                                           os.path.join(root, "adir")],
                 r'output ".*adir" is a directory')):
            r = subprocess.run([host, "--quiet", "--output", out, "--verdict"] + extra + [logs],
                               capture_output=True, timeout=60)
            err = r.stderr.decode(errors="replace")
            check(r.returncode == 2, f"host, {name}: exit {r.returncode}, expected 2\n{err}")
            check(re.search(line, err) is not None, f"host, {name}: no line /{line}/ in\n{err}")
            check(kind(out) == "absent", f"host, {name}: the output directory was made")

        # A stop while the verdict writes to a FIFO whose reader never reads.
        fifo = os.path.join(root, "slow.json")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        p = subprocess.Popen([host, "--quiet", "--output", out, "--reference", ref, "--verdict",
                              "--json", fifo, logs], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        for _ in range(300):
            if verdict_processes(fifo) or p.poll() is not None:
                break
            time.sleep(0.05)
        check(verdict_processes(fifo), "host stop: the verdict never started")
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=30)
        check(p.returncode == 128 + signal.SIGTERM,
              f"host stop: exit {p.returncode}\n{err.decode(errors='replace')}")
        left = []
        for _ in range(50):
            left = verdict_processes(fifo)
            if not left:
                break
            time.sleep(0.1)
        check(not left, f"host stop: the verdict outlived the host: {left}")
        os.close(reader)


def inside_namespace(args):
    # A tmpfs over /dev with the few nodes the table needs.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "zot-dev", "/dev"], check=True)
    for name, major, minor in (("null", 1, 3), ("zero", 1, 5), ("full", 1, 7)):
        os.mknod("/dev/" + name, 0o666 | stat.S_IFCHR, os.makedev(major, minor))
    os.mknod("/dev/blk", 0o600 | stat.S_IFBLK, os.makedev(7, 200))
    for name, fd in (("stdin", 0), ("stdout", 1), ("stderr", 2)):
        os.symlink(f"/proc/self/fd/{fd}", "/dev/" + name)
    os.symlink("/proc/self/fd", "/dev/fd")
    run_table(args, True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--root", action="store_true",
                    help="as root in a private mount namespace, with rows that need root")
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.inside:
        inside_namespace(args)
    elif args.root:
        unshare = shutil.which("unshare")
        if os.geteuid() != 0 or not unshare:
            print("skip: needs root and unshare")
            return 77
        probe = subprocess.run([unshare, "-m", "--propagation", "private", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            print("skip: no private mount namespace here: " + probe.stderr.decode().strip())
            return 77
        r = subprocess.run([unshare, "-m", "--propagation", "private", sys.executable,
                            os.path.abspath(__file__), "--inside", "--build-dir", args.build_dir,
                            "--source-dir", args.source_dir])
        return r.returncode
    else:
        run_table(args, False)
        run_host_rows(args)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("verdict inputs and outputs: all rows as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
