#!/usr/bin/env python3
"""The verdict's JUnit XML on the example runs, checked against the JUnit
schema of tests/schema/junit.xsd with xmllint (exit 77 without it): one
testsuite per level, one testcase per finding with a failure for each of its
breaches, the rows without a breach
summed up in one passing testcase; a test-case name with markup, a control
character and a byte that is not UTF-8 still gives a valid file; a night
without a breach gives no failure."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from check_support import check, failures, run


def validate(xmllint, schema, path):
    r = subprocess.run([xmllint, "--noout", "--schema", schema, path], capture_output=True,
                       text=True)
    check(r.returncode == 0, f"{os.path.basename(path)}: schema: {r.stderr.strip()[-600:]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()
    xmllint = shutil.which("xmllint")
    if not xmllint:
        print("skip: no xmllint")
        return 77
    host = os.path.join(args.build_dir, "bin", "vizoduvo")
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    examples = os.path.join(args.source_dir, "examples")
    schema = os.path.join(args.source_dir, "tests", "schema", "junit.xsd")
    env = dict(os.environ, TZ="UTC")
    env.pop("XUP_LOG_NAME", None)

    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        ref, cur = os.path.join(work, "reference"), os.path.join(work, "current")
        for out, src in ((ref, "run-reference"), (cur, "run-current")):
            r = run([host, "--quiet", "--output", out, os.path.join(examples, src)], env)
            if r.returncode != 0:
                print(f"FAIL: host exit {r.returncode} on {src}\n{r.stderr}")
                return 1

        xml, js = os.path.join(work, "v.xml"), os.path.join(work, "v.json")
        r = run([verdict, "--quiet", "--current", cur, "--reference", ref, "--junit", xml,
                 "--json", js], env)
        check(r.returncode == 3, f"example runs: exit {r.returncode}")
        validate(xmllint, schema, xml)
        with open(js, encoding="utf-8") as f:
            j = json.load(f)
        root = ET.parse(xml).getroot()
        suites = root.findall("testsuite")
        levels = [(n, l) for n, l in j["levels"].items() if l["rows"]]
        check(len(suites) == len(levels), f"{len(suites)} suites for {len(levels)} levels")
        check(len(root.findall(".//failure")) == j["breach_count"],
              "one failure element per breach")
        check(len(root.findall(".//testcase[failure]")) == len(j["findings"]),
              "one testcase per finding")
        for suite, (name, level) in zip(suites, levels):
            cases = suite.findall("testcase")
            failing = [c for c in cases if c.find("failure") is not None]

            check(int(suite.get("tests")) == len(cases), f"{suite.get('name')}: tests attribute")
            check(int(suite.get("failures")) == len(failing),
                  f"{suite.get('name')}: failures attribute")
            passing = [c for c in cases if c.find("failure") is None]
            check(len(passing) <= 1, f"{suite.get('name')}: passing rows summed up in one testcase")
            rows = len(level["rows"])
            broken = {json.dumps(b["key"], sort_keys=True) for b in j["breaches"]
                      if b["level"] == name}
            if passing:
                m = re.match(r"(\d+) rows? without a breach$", passing[0].get("name"))
                check(m is not None and int(m.group(1)) + len(broken) == rows,
                      f"{suite.get('name')}: {passing[0].get('name')!r} for {rows} rows, "
                      f"{len(broken)} with a breach")
        check(int(root.get("tests")) == sum(int(s.get("tests")) for s in suites),
              "testsuites: tests adds up")
        union = [c for c in root.iter("testcase") if "TC_Union" in c.get("name")]
        messages = [f.get("message") for c in union for f in c.findall("failure")]
        check(any(m.startswith("case FwGeom.tst | TC_Union | ")
                  and m.endswith(": Elapsed_ms: reference 1520, current 1900, change +25.0%")
                  for m in messages), f"TC_Union's failure message: {messages[:2]}")
        check(all(f.get("type") in ("measure", "row") for f in root.iter("failure")),
              "failure types")

        # A hostile test-case name in copies of both runs.
        bad = {}
        for name, src in (("bad-ref", ref), ("bad-cur", cur)):
            bad[name] = os.path.join(work, name)
            shutil.copytree(src, bad[name], ignore=shutil.ignore_patterns("Cache"))
            path = os.path.join(bad[name], "ZOTOPAMeasure.CaseStudies.csv")
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data.replace(b"TC_Union", b"TC_<&'>\x01]]>\xff\xed\xa0\x80"))
        xml2 = os.path.join(work, "hostile.xml")
        r = run([verdict, "--quiet", "--current", bad["bad-cur"], "--reference", bad["bad-ref"],
                 "--junit", xml2], env)
        check(r.returncode == 3, f"hostile name: exit {r.returncode} {r.stderr}")
        validate(xmllint, schema, xml2)
        names = [c.get("name") for c in ET.parse(xml2).getroot().iter("testcase")]
        check(any("TC_<&'>]]>\ufffd" in n for n in names), f"hostile name read back: {names[:3]}")

        # No breach: no failure, and a valid file all the same.
        loose = os.path.join(work, "loose.txt")
        with open(loose, "w") as f:
            f.write("* ignore\n* level=case missing=ok new=ok\n")
        xml3 = os.path.join(work, "green.xml")
        r = run([verdict, "--quiet", "--current", cur, "--reference", ref, "--tolerance", loose,
                 "--junit", xml3], env)
        check(r.returncode == 0, f"no breach: exit {r.returncode} {r.stderr}")
        validate(xmllint, schema, xml3)
        root3 = ET.parse(xml3).getroot()
        check(root3.get("failures") == "0" and root3.find(".//failure") is None,
              "no breach: no failure")

    if not failures:
        print("ok: JUnit XML of the verdict")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
