#!/usr/bin/env python3
"""The verdict's allocation sweep: the verdict program judges the small test
runs, writing every report, once for each of its allocations with that one
failing (a preloaded operator new). Every position must end soundly: exit 2
with a line saying memory ran out and no temporary file left, the reports it
did put in place whole; or, where the failure was absorbed (a sort that does
without its scratch buffer), the same exit status and reports as a run
without fault. Never a crash, a hang, or a report cut short.

Exit 77 where the allocator cannot be replaced (a sanitizer's own)."""
import argparse
import concurrent.futures
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

REPORTS = (("--json", "v.json"), ("--csv", "v.csv"), ("--html", "v.html"),
           ("--markdown", "v.md"), ("--junit", "v.xml"), ("--xlsx", "v.xlsx"))


def same_report(name, a, b):
    """The bytes are the same; for a workbook, every member but the one that
    holds its time of making."""
    if not name.endswith(".xlsx"):
        return a == b
    try:
        za, zb = zipfile.ZipFile(io.BytesIO(a)), zipfile.ZipFile(io.BytesIO(b))
        names = [n for n in za.namelist() if n != "docProps/core.xml"]
        return (names == [n for n in zb.namelist() if n != "docProps/core.xml"]
                and all(za.read(n) == zb.read(n) for n in names))
    except zipfile.BadZipFile:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = ap.parse_args()
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    preload = os.path.join(args.build_dir, "tests", "libzotallocfaultpreload.so")
    data = os.path.join(args.source_dir, "verdict", "testdata")
    help_text = subprocess.run([verdict, "--help"], capture_output=True, text=True).stdout
    reports = [(o, f) for o, f in REPORTS if o in help_text]

    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        def run(n, out):
            os.makedirs(out, exist_ok=True)
            cmd = [verdict, "--current", os.path.join(data, "current"), "--reference",
                   os.path.join(data, "reference")]
            for option, name in reports:
                cmd += [option, os.path.join(out, name)]
            # Its own TMPDIR: what a report makes there must be gone too.
            tmp = os.path.join(out, "tmp")
            os.makedirs(tmp, exist_ok=True)
            env = dict(os.environ, LD_PRELOAD=preload, ZOT_TEST_FAIL_ALLOC=str(n),
                       ZOT_TEST_ALLOC_REACHED=os.path.join(out, "reached"), TMPDIR=tmp, TZ="UTC")
            env.pop("NO_COLOR", None)
            try:
                r = subprocess.run(cmd, capture_output=True, env=env, timeout=30)
            except subprocess.TimeoutExpired:
                return None
            return r

        base = os.path.join(work, "base")
        r0 = run(0, base)
        want = {name: open(os.path.join(base, name), "rb").read() for _, name in reports}

        def position(n):
            """(problem or "", whether the program ended without reaching allocation n)"""
            out = os.path.join(work, f"n{n}")
            r = run(n, out)
            try:
                if r is None:
                    return f"{n}: no answer in 30 s", False
                reached = os.path.join(out, "reached")
                completed = os.path.exists(reached) and open(reached).read() == "not reached\n"
                err = r.stderr.decode(errors="replace")
                left = [x for x in os.listdir(out) if ".tmp." in x]
                left += ["TMPDIR/" + x for x in os.listdir(os.path.join(out, "tmp"))]
                if left:
                    return f"{n}: temporary files left: {left}", completed
                written = {name: open(os.path.join(out, name), "rb").read()
                           for _, name in reports if os.path.exists(os.path.join(out, name))}
                for name, text in written.items():
                    if not same_report(name, text, want[name]):
                        return f"{n}: {name} differs from the run without fault", completed
                if r.returncode == 2:
                    if ("out of memory" not in err and "Cannot allocate memory" not in err):
                        return f"{n}: exit 2 without a line on memory: {err.strip()}", completed
                    return "", completed
                if r.returncode != r0.returncode or len(written) != len(reports):
                    return (f"{n}: exit {r.returncode}, {len(written)} reports: {err.strip()}",
                            completed)
                if r.stdout != r0.stdout:
                    return f"{n}: exit {r.returncode} with a digest that differs", completed
                return "", completed
            finally:
                shutil.rmtree(out, ignore_errors=True)

        if position(1)[1]:
            print("skip: the preloaded allocator is not the program's (a sanitizer's own?)")
            return 77
        # Positions in batches, until one run ends without reaching its position.
        problems, total, batch = [], 0, 64 * args.jobs
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            while total == 0 or not done:
                results = list(pool.map(position, range(total + 1, total + batch + 1)))
                done = False
                for i, (problem, completed) in enumerate(results):
                    if completed:
                        done = True
                        total += i
                        break
                    if problem:
                        problems.append(problem)
                if not done:
                    total += batch
                if total > 200000:
                    problems.append("no end of the sweep after 200,000 positions")
                    break
    for p in problems[:40]:
        print("FAIL: " + p)
    if problems:
        print(f"{len(problems)} of {total} positions unsound")
        return 1
    print(f"allocation sweep of the verdict: {total} positions, all sound")
    return 0


if __name__ == "__main__":
    sys.exit(main())
