#!/usr/bin/env python3
"""The verdict program end to end on the example runs: the host makes both
runs, then vizoduvo-verdict judges them. Checks the digest's counts, one known
breach and exit 3, a looser rule and exit 0, the JSON through the json module,
the CSV through the csv module, and the input errors (exit 2)."""
import argparse
import csv
import json
import os
import re
import sys
import tempfile

from check_support import check, failures, run


def check_report_formats(host, verdict, ref, cur, work, examples, env):
    """Every report option of the verdict's usage: written by the verdict,
    refused over an input and with --calibrate, listed by the host's help and
    passed through by the host."""
    usage = run([verdict, "--help"], env).stdout
    formats = re.findall(r"^  (--[a-z-]+) FILE +write ", usage, re.M)
    check({"--json", "--csv", "--html", "--markdown"} <= set(formats),
          f"usage: report options {formats}")
    files = {f: os.path.join(work, "all" + f[1:]) for f in formats}
    r = run([verdict, "--current", cur, "--reference", ref, "--quiet"]
            + [a for f in formats for a in (f, files[f])], env)
    check(r.returncode == 3, f"all report options: exit {r.returncode}")
    for f in formats:
        check(os.path.getsize(files[f]) > 0 if os.path.exists(files[f]) else False,
              f"{f}: file written")
        r = run([verdict, "--current", cur, "--reference", ref, f,
                 os.path.join(ref, "ZOTOPAMeasure.CaseStudies.csv")], env)
        check(r.returncode == 2 and "is an input file" in r.stderr, f"{f} over an input refused")
        r = run([verdict, "--calibrate", "--reference", ref, "--reference", cur, f, "x"], env)
        check(r.returncode == 2 and f"--calibrate takes no {f}" in r.stderr,
              f"--calibrate {f} refused")
    host_help = run([host, "--help"], env).stdout
    for f in formats:
        check(re.search(rf"^  {f} FILE ", host_help, re.M) is not None, f"host --help lists {f}")
        r = run([host, "--output", os.path.join(work, "refused"), f, "x",
                 os.path.join(examples, "run-current")], env)
        check(r.returncode == 2 and f"{f} needs --verdict" in r.stderr, f"host {f} needs --verdict")
    passed = {f: os.path.join(work, "host-all" + f[1:]) for f in formats}
    r = run([host, "--output", os.path.join(work, "current-all"), "--reference", ref, "--quiet",
             "--verdict"] + [a for f in formats for a in (f, passed[f])]
            + [os.path.join(examples, "run-current")], env)
    check(r.returncode == 3, f"host with every report option: exit {r.returncode}")
    for f in formats:
        check(os.path.exists(passed[f]), f"host passes {f} through")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()
    host = os.path.join(args.build_dir, "bin", "vizoduvo")
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    examples = os.path.join(args.source_dir, "examples")
    env = dict(os.environ, TZ="UTC")
    env.pop("XUP_LOG_NAME", None)
    env.pop("NO_COLOR", None)

    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        ref = os.path.join(work, "reference")
        cur = os.path.join(work, "current")
        for out, src in ((ref, "run-reference"), (cur, "run-current")):
            r = run([host, "--output", out, os.path.join(examples, src)], env)
            if r.returncode != 0:
                print(f"FAIL: host exit {r.returncode} on {src}\n{r.stderr}")
                return 1

        js, cs, md = (os.path.join(work, n) for n in ("v.json", "v.csv", "v.md"))
        r = run([verdict, "--current", cur, "--reference", ref, "--json", js, "--csv", cs,
                 "--markdown", md], env)
        check(r.returncode == 3, f"default rule: exit {r.returncode}, expected 3")
        digest = r.stdout
        check("\x1b" not in digest, "colour codes in a pipe")
        check(re.search(r"^test cases \(case\) +5 +1 +1 ", digest, re.M) is not None,
              "digest: case counts 5 comparable, 1 new, 1 gone")
        check(re.search(r"^steps over the run \(step\) +48 +0 +0 ", digest, re.M) is not None,
              "digest: step counts 48 comparable")
        check(re.search(r"^steps within test cases \(casestep\) +135 +27 +27 ", digest, re.M)
              is not None, "digest: casestep counts 135, 27, 27")
        check(re.search(r"BREACH +FwGeom\.tst \| TC_Union \| .* Elapsed_ms +1520 +1900 +\+25\.0%",
                        digest) is not None, "digest: the TC_Union Elapsed_ms breach")
        check(digest.rstrip().endswith(": exit 3"), "digest: last line gives exit 3")

        with open(js, encoding="utf-8") as f:
            j = json.load(f)
        check(j["exit_status"] == 3, "json: exit_status 3")
        check(j["breach_count"] == len(j["breaches"]), "json: breach_count")
        check(sum(l["counts"]["breaches"] for l in j["levels"].values()) == j["breach_count"],
              "json: per-level breaches add up")
        case = j["levels"]["case"]
        check(case["counts"]["comparable"] == 5 and case["counts"]["new"] == 1
              and case["counts"]["gone"] == 1, "json: case counts")
        union = [b for b in j["breaches"] if b["level"] == "case"
                 and b["key"]["TestCases"] == "TC_Union" and b["measure"] == "Elapsed_ms"]
        check(len(union) == 1 and union[0]["reference"] == 1520 and union[0]["current"] == 1900
              and abs(union[0]["change"] - 0.25) < 1e-12, "json: the TC_Union breach")
        check(any(g["measure"] == "Elapsed_ms" for g in case["geometric_means"]),
              "json: geometric mean of Elapsed_ms")

        with open(cs, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        header = rows[0]
        check(len(set(header)) == len(header), "csv: unique header names")
        check(all(len(r) == len(header) for r in rows), "csv: every line has the header's fields")
        expected = sum(len(r["measures"]) for l in j["levels"].values() for r in l["rows"])
        check(len(rows) - 1 == expected, f"csv: {len(rows) - 1} lines for {expected} measures")
        col = {n: i for i, n in enumerate(header)}
        check(sum(1 for r in rows[1:] if r[col["breach"]] == "measure") == j["breach_count"],
              "csv: breach lines match the JSON")
        check(not any(c.startswith("=") for r in rows[1:] for c in r[col["reference"]:col["change"] + 1]),
              "csv: no formulas")
        with open(md, encoding="utf-8") as f:
            check(f.read().startswith("### Performance verdict: "), "markdown: heading")

        loose = os.path.join(work, "loose.txt")
        with open(loose, "w") as f:
            f.write("# looser\n* +30%\n#Errors ignore\n* level=step ignore\n")
        r = run([verdict, "--current", cur, "--reference", ref, "--tolerance", loose], env)
        check(r.returncode == 0, f"looser rule: exit {r.returncode}, expected 0")
        check("Verdict: no breach: exit 0" in r.stdout, "looser rule: verdict line")

        bad = os.path.join(work, "bad.txt")
        with open(bad, "w") as f:
            f.write("# rules\n* +10%\nELPS(ms) +ten%\n")
        r = run([verdict, "--current", cur, "--reference", ref, "--tolerance", bad], env)
        check(r.returncode == 2 and "line 3: bad tolerance" in r.stderr,
              f"malformed rule: exit {r.returncode}, {r.stderr!r}")

        r = run([verdict, "--current", cur, "--reference", ref],
                dict(env, XUP_LOG_NAME="nightly"))
        check(r.returncode == 2 and "nightly.CaseStudies.csv" in r.stderr,
              f"missing file: exit {r.returncode}, {r.stderr!r}")
        r = run([verdict, "--current", cur], env)
        check(r.returncode == 2 and "Try 'vizoduvo-verdict --help'." in r.stderr,
              "usage error: exit 2 and a hint")
        r = run([verdict, "--current", cur, "--reference", ref, "--json",
                 os.path.join(cur, "ZOTOPAMeasure.Steps.csv")], env)
        check(r.returncode == 2, "an output over an input file is refused")

        # The host's --verdict: the verdict right after the run, its status the host's.
        cur2 = os.path.join(work, "current2")
        js2 = os.path.join(work, "host.json")
        r = run([host, "--output", cur2, "--reference", ref, "--verdict", "--json", js2,
                 os.path.join(examples, "run-current")], env)
        check(r.returncode == 3, f"host --verdict: exit {r.returncode}, expected 3")
        per_level = ", ".join(f"{name} {l['counts']['breaches']}" for name, l in j["levels"].items()
                              if l["counts"]["breaches"])
        check(r.stdout.rstrip().endswith(f"Verdict: {j['breach_count']} breaches ({per_level}): exit 3"),
              "host --verdict: the digest ends the standard output")
        with open(js2, encoding="utf-8") as f:
            check(json.load(f)["breach_count"] == j["breach_count"], "host --verdict: the JSON")
        r = run([host, "--output", cur2, "--reference", ref, "--verdict", "--tolerance", loose,
                 os.path.join(examples, "run-current")], env)
        check(r.returncode == 0, f"host --verdict with a looser rule: exit {r.returncode}")
        for bad_args, why in ((["--verdict"], "--verdict needs --reference"),
                              (["--reference", ref, "--csv", "x.csv"], "--csv needs --verdict"),
                              (["--reference", ref, "--verdict", "--no-dump"], "summary files")):
            out3 = os.path.join(work, "refused")
            r = run([host, "--output", out3] + bad_args + [os.path.join(examples, "run-current")],
                    env)
            check(r.returncode == 2 and why in r.stderr, f"host {bad_args}: exit {r.returncode}")

        check_report_formats(host, verdict, ref, cur, work, examples, env)

    if not failures:
        print("ok: verdict on the example runs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
