#!/usr/bin/env python3
"""Change points over kept nights, end to end: 30 nights of 60 test cases of 10
steps with jitter (a noisy tenth), a 10% step planted at night 20 in one step of
every test case and in every step of one test case alone, and one night where
one test case is 50% slower and the next nights undo it. --changes reports the
step and the test case as one change each at night 20 (or 21), the odd night
as an outlier and not as a change; the reports are written; usage errors exit 2."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

from check_support import check, failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    args = ap.parse_args()
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    make = os.path.join(args.build_dir, "bin", "make_history")
    # The nights' generator is a benchmark tool: a build without benchmarks
    # (the sanitizer step's) has none.
    if not os.path.exists(make):
        print("SKIP: no %s (a build without benchmarks)" % make)
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        nights = os.path.join(tmp, "nights")
        subprocess.run([make, nights, "--cases", "60", "--steps", "10", "--seed", "5",
                        "--step-shift", "20:3:1.1", "--case-shift", "20:7:1.1",
                        "--spike", "12:40:1.5"], check=True)
        out = {f: os.path.join(tmp, "changes." + f) for f in ("json", "csv", "md", "html")}
        r = subprocess.run([verdict, "--changes", "--history", nights, "--json", out["json"],
                            "--csv", out["csv"], "--markdown", out["md"], "--html", out["html"]],
                           capture_output=True, text=True)
        check(r.returncode == 0, "--changes exits 0: %d %s" % (r.returncode, r.stderr))
        with open(out["json"], encoding="utf-8") as f:
            doc = json.load(f)
        changes = doc["changes"]
        check(len(doc["nights"]) == 30 and doc["min_segment"] == 3, "nights and settings")

        def found(kind, scope, key, value, nights):
            return [c for c in changes if c["kind"] == kind and c["scope"] == scope
                    and c["key"].get(key) == value and c["night"] in nights]
        at20 = ("night-20", "night-21")
        step = found("change", "step", "Name", "Step3", at20)
        check(len(step) == 1, "the step's change, once: %s" % step)
        if step:
            s = step[0]
            check(s["rows"] > s["rows_present"] / 2 and s["rows_present"] == 60,
                  "in most of the 60 test cases: %d of %d" % (s["rows"], s["rows_present"]))
            check(abs(s["change"] - 0.10) < 0.02, "about +10%%: %s" % s["change"])
            check(s["level"] == "casestep" and s["p"] < 0.001, "level and significance")
            check({"measure", "rows", "before", "after", "change"} <= set(s["measures"][0]),
                  "measure fields")
            check(s["nights_since"] == 30 - int(s["night"][-2:]) + 1, "nights since")
        case = found("change", "case", "TestCases", "TC7", at20)
        check(len(case) == 1, "the test case's change, once: %s" % case)
        check(not [c for c in changes if c["kind"] == "change" and c["key"].get("TestCases") == "TC7"
                   and c not in case], "no other change of the test case")
        check(len(found("outlier", "case", "TestCases", "TC40", ("night-12",))) == 1,
              "the odd night is one outlier")
        check(not [c for c in changes if c["kind"] == "change"
                   and c["key"].get("TestCases") == "TC40"], "the odd night is no change")
        check(sum(c["kind"] == "change" for c in changes) <= 6,
              "few other changes: %d" % sum(c["kind"] == "change" for c in changes))
        with open(out["csv"], encoding="utf-8") as f:
            lines = f.read().splitlines()
        check(lines[0].startswith("change,night,kind,scope,level,Framework") and len(lines) > 60,
              "CSV: one line per series and change")
        check("Step3" in r.stdout and "in " in r.stdout, "console names the step")
        check("| Night |" in open(out["md"], encoding="utf-8").read(), "Markdown table")
        html = open(out["html"], encoding="utf-8").read()
        check(html.count("<svg") >= 2 and "line class=\"level\"" in html, "trend lines with levels")
        check(os.path.getsize(out["html"]) < 300_000, "HTML size")

        for bad in (["--changes", "--history", nights, "--current", nights],
                    ["--changes", "--history", nights, "--min-segment", "1"],
                    ["--changes", "--history", nights, "--change-p", "0"],
                    ["--changes", "--history", nights, "--change-p", "x"],
                    ["--history", nights, "--current", nights, "--min-segment", "4"],
                    ["--changes"]):
            r = subprocess.run([verdict] + bad, capture_output=True, text=True)
            check(r.returncode == 2 and r.stderr, "usage error exits 2: %s" % bad[-2:])
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
