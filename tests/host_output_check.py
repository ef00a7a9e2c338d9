#!/usr/bin/env python3
"""The host's output directory and its verdict step, end to end on the example
logs: a run into a used output directory leaves none of the earlier run's
files (its differential files, its Cache/ copies) and keeps the files no run
writes; the directory is replaced whole, nothing is left beside it; where it
cannot be replaced (the working directory) the earlier run's files are removed
first. --log keeps the module's lines in a file. --verdict with --history and
with several --reference; the usage errors around them; --version of every
program."""
import argparse
import os
import re
import sys
import tempfile

from check_support import check, failures, run


SUMMARY = ["ZOTOPAMeasure.CaseStudies.csv", "ZOTOPAMeasure.Steps.csv",
           "ZOTOPAMeasure.StepsDashBoard.csv", "ZOTOPAMeasure.DashBoard.csv"]
DIFFERENTIAL = ["ZOTOPAMeasure.Differential_CaseStudies.csv",
                "ZOTOPAMeasure.Differential_StepsDashBoard.csv",
                "ZOTOPAMeasure.Differential_DashBoard.csv"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()
    bindir = os.path.join(os.path.abspath(args.build_dir), "bin")
    host = os.path.join(bindir, "vizoduvo")
    examples = os.path.join(os.path.abspath(args.source_dir), "examples")
    current, reference = (os.path.join(examples, n) for n in ("run-current", "run-reference"))
    env = dict(os.environ, TZ="UTC")
    env.pop("XUP_LOG_NAME", None)

    for program in ("vizoduvo", "vizoduvo-verdict", "dsc_ZOTOPAMeasure_EXE"):
        r = run([os.path.join(bindir, program), "--version"], env)
        check(r.returncode == 0 and r.stdout == program + " 1.0.0\n",
              f"{program} --version: {r.returncode} {r.stdout!r}")

    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        ref = os.path.join(work, "ref")
        r = run([host, "--quiet", "--output", ref, reference], env)
        check(r.returncode == 0, f"reference run: exit {r.returncode}\n{r.stderr}")

        # A fresh run: what a run into an empty directory holds.
        fresh = os.path.join(work, "fresh")
        r = run([host, "--quiet", "--output", fresh, current], env)
        check(r.returncode == 0, f"fresh run: exit {r.returncode}")
        fresh_cache = sorted(os.listdir(os.path.join(fresh, "Cache")))

        # The first run compares with the reference (seven files); its Cache/
        # gets a copy no later run makes; two files no run writes lie beside.
        out = os.path.join(work, "nightly")
        r = run([host, "--quiet", "--output", out, "--reference", ref, current], env)
        check(r.returncode == 0 and all(os.path.exists(os.path.join(out, f))
                                        for f in SUMMARY + DIFFERENTIAL), "first run: seven files")
        with open(os.path.join(out, "Cache", "FwOld_stale.log"), "w") as f:
            f.write("a log of an earlier night\n")
        with open(os.path.join(out, "notes.txt"), "w") as f:
            f.write("kept\n")
        os.makedirs(os.path.join(out, "extra"))
        with open(os.path.join(out, "extra", "inside.txt"), "w") as f:
            f.write("kept too\n")
        before = os.stat(out).st_ino

        r = run([host, "--output", out, current], env)
        check(r.returncode == 0, f"second run: exit {r.returncode}\n{r.stderr}")
        check("another file of that name is there" not in r.stdout + r.stderr,
              "second run: the earlier run's copies were in the way")
        check(sorted(os.listdir(out)) == sorted(SUMMARY + ["Cache", "notes.txt", "extra"]),
              f"second run holds {sorted(os.listdir(out))}")
        check(sorted(os.listdir(os.path.join(out, "Cache"))) == fresh_cache,
              "second run: Cache/ holds this run's copies only")
        with open(os.path.join(out, "notes.txt")) as f:
            check(f.read() == "kept\n", "a file no run writes is kept")
        check(os.path.exists(os.path.join(out, "extra", "inside.txt")),
              "a directory no run writes is kept")
        check(os.stat(out).st_ino != before, "the directory was replaced whole")
        check(not [n for n in os.listdir(work) if n.startswith(".")],
              f"left beside the output: {os.listdir(work)}")

        # The output directory is the working directory: written in place,
        # the earlier run's files removed first.
        r = run([host, "--output", ".", "--reference", ref, current], env, cwd=out)
        check(r.returncode == 0, f"run in place: exit {r.returncode}\n{r.stderr}")
        r = run([host, "--output", ".", current], env, cwd=out)
        check(r.returncode == 0 and "written in place" in r.stderr,
              f"run in place: exit {r.returncode}, {r.stderr!r}")
        check(sorted(os.listdir(out)) == sorted(SUMMARY + ["Cache", "notes.txt", "extra"]),
              f"run in place holds {sorted(os.listdir(out))}")

        # --log: the module's lines in the file, the console without them.
        log = os.path.join(out, "run.log")
        r = run([host, "--output", out, "--log", log, current], env)
        with open(log) as f:
            text = f.read()
        check(r.returncode == 0 and "-> Start of oper_ZOTOPAMeasure::Run" in text,
              f"--log: exit {r.returncode}, log {text[:200]!r}")
        check("Start of" not in r.stdout, "--log: the module's lines stay off the console")
        check(r.stderr.rstrip().endswith("exit 0"), "--log: the host's last line")
        r = run([host, "--output", out, "--log", log, current], env)
        with open(log) as f:
            check(f.read().count("InitOptions") == 1, "--log: the next run's log replaces it")

        # --verdict against a history of three nights, the run among them.
        hist = os.path.join(work, "history")
        for night in ("n1", "n2", "n3"):
            r = run([host, "--quiet", "--output", os.path.join(hist, night), reference], env)
            check(r.returncode == 0, f"night {night}: exit {r.returncode}")
        junit = os.path.join(work, "v.xml")
        r = run([host, "--quiet", "--output", os.path.join(hist, "n4"), "--history", hist,
                 "--verdict", "--junit", junit, current], env)
        check(r.returncode == 3, f"--history: exit {r.returncode}\n{r.stderr}")
        check("against the median of 3 nights" in r.stdout, "--history: three nights judged")
        check(os.path.getsize(junit) > 0, "--history: the JUnit file")
        check(not os.path.exists(os.path.join(hist, "n4", DIFFERENTIAL[0])),
              "--history alone: no differential files")

        # Several --reference: the verdict has them all, the module the last.
        r = run([host, "--quiet", "--output", os.path.join(work, "multi"), "--verdict",
                 "--reference", os.path.join(hist, "n1"), "--reference", os.path.join(hist, "n2"),
                 current], env)
        check(r.returncode == 3 and "against the median of 2 nights" in r.stdout,
              f"several --reference: exit {r.returncode}\n{r.stdout[-300:]}")
        check(os.path.exists(os.path.join(work, "multi", DIFFERENTIAL[0])),
              "several --reference: the differential files against the last")

        for bad, why in ((["--history", hist], "--history needs --verdict"),
                         (["--reference", ref, "--reference", ref], "needs --verdict"),
                         (["--verdict", "--history", os.path.join(work, "none")],
                          "is not a directory"),
                         (["--verdict"], "--verdict needs --reference DIR or --history DIR")):
            refused = os.path.join(work, "refused")
            r = run([host, "--output", refused] + bad + [current], env)
            check(r.returncode == 2 and why in r.stderr and not os.path.exists(refused),
                  f"{bad}: exit {r.returncode}, {r.stderr!r}")

    if not failures:
        print("ok: the host's output directory and verdict step")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
