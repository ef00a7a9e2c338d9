#!/usr/bin/env python3
"""The verdict's workbook (--xlsx) on the example runs, opened in LibreOffice
Calc (headless, a fresh profile that recalculates on load): every sheet of a
run's table shows, cell by cell, what Calc shows for the CSV file itself
with its formulas evaluated; the formulas are kept as formulas; the first
sheet holds the verdict line and one line per breach; variations are
percentages with a colour scale, header rows frozen with an auto-filter.
Exits 77 without LibreOffice."""
import argparse
import csv
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from check_support import check, failures

BASE = "ZOTOPAMeasure"
TABLES = ["CaseStudies", "Steps", "StepsDashBoard", "DashBoard", "Differential_CaseStudies",
          "Differential_StepsDashBoard", "Differential_DashBoard"]
# As tests/spreadsheet_check.py: the CSV files read with formulas evaluated.
IMPORT_FILTER = "Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,false,false,false,-1,true"
# Values, not as shown; every sheet to its own file (NAME-Sheet.csv).
EXPORT_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false,false,-1"
RECALC = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry"
 xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode"
 oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""


def run(cmd, env):
    return subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=300)


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return [row for row in csv.reader(f)]


def value(text):
    """A shown cell as a number when it is one ("25%" is 0.25), else the text."""
    t = text[:-1] if text.endswith("%") else text
    try:
        v = float(t)
    except ValueError:
        return text
    return v / 100 if text.endswith("%") else v


def same(a, b):
    va, vb = value(a), value(b)
    if isinstance(va, float) and isinstance(vb, float):
        return math.isclose(va, vb, rel_tol=1e-9, abs_tol=1e-12)
    return a == b


def convert(soffice, profile, infilter, files, outdir, env):
    cmd = [soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
           "--nologo", "--nolockcheck"]
    if infilter:
        cmd.append(f"--infilter={infilter}")
    r = run(cmd + ["--convert-to", EXPORT_FILTER, "--outdir", outdir] + files, env)
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        print("skip: no LibreOffice")
        return 77
    host = os.path.join(args.build_dir, "bin", "vizoduvo")
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    examples = os.path.join(args.source_dir, "examples")
    env = dict(os.environ, TZ="UTC")
    env.pop("XUP_LOG_NAME", None)

    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        ref, cur = os.path.join(work, "reference"), os.path.join(work, "current")
        for out, extra, src in ((ref, [], "run-reference"), (cur, ["--reference", ref],
                                                               "run-current")):
            r = run([host, "--quiet", "--output", out] + extra + [os.path.join(examples, src)],
                    env)
            if r.returncode != 0:
                print(f"FAIL: host exit {r.returncode} on {src}\n{r.stderr}")
                return 1
        book, js = os.path.join(work, "book.xlsx"), os.path.join(work, "v.json")
        r = run([verdict, "--current", cur, "--reference", ref, "--xlsx", book, "--json", js],
                env)
        check(r.returncode == 3, f"verdict exit {r.returncode}: {r.stderr}")
        verdict_line = r.stdout.rstrip().splitlines()[-1]

        profile = os.path.join(work, "profile")
        os.makedirs(os.path.join(profile, "user"))
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
            f.write(RECALC)
        ev_book, ev_csv = os.path.join(work, "ev-book"), os.path.join(work, "ev-csv")
        r1 = convert(soffice, profile, None, [book], ev_book, env)
        files = [os.path.join(cur, f"{BASE}.{t}.csv") for t in TABLES]
        r2 = convert(soffice, profile, IMPORT_FILTER, files, ev_csv, env)
        for t in TABLES:
            sheet = os.path.join(ev_book, f"book-{t}.csv")
            plain = os.path.join(ev_csv, f"{BASE}.{t}-{BASE}.{t}.csv")  # NAME-SHEET.csv
            if not check(os.path.exists(sheet) and os.path.exists(plain),
                         f"{t}: converted\n{r1.stdout[-500:]}{r2.stdout[-500:]}"):
                continue
            a, b = read_csv(sheet), read_csv(plain)
            check(len(a) == len(b), f"{t}: {len(a)} rows in the sheet, {len(b)} in the file")
            bad = [(i + 1, j + 1, x, y) for i, (ra, rb) in enumerate(zip(a, b))
                   for j, (x, y) in enumerate(zip(ra + [""] * (len(rb) - len(ra)),
                                                  rb + [""] * (len(ra) - len(rb))))
                   if not same(x, y)]
            check(not bad, f"{t}: {len(bad)} cells differ, first {bad[:3]}")

        verdict_sheet = read_csv(os.path.join(ev_book, "book-Verdict.csv"))
        with open(js, encoding="utf-8") as f:
            j = json.load(f)
        check(verdict_sheet[0][0] == verdict_line, f"first sheet: {verdict_sheet[0][0]!r}")
        head = next(i for i, row in enumerate(verdict_sheet) if row[:1] == ["level"])
        check(len(verdict_sheet) - head - 1 == j["breach_count"],
              f"first sheet: {len(verdict_sheet) - head - 1} lines for {j['breach_count']} breaches")
        union = [row for row in verdict_sheet if "TC_Union" in row[1] and row[2] == "Elapsed_ms"]
        check(union and union[0][3:6] == ["1520", "1900", "25%"], f"TC_Union line: {union[:1]}")

        # The workbook's own parts: formulas, formats, frozen panes, filters, colour scales.
        with zipfile.ZipFile(book) as z:
            wb = z.read("xl/workbook.xml").decode()
            names = re.findall(r'<sheet name="([^"]+)"', wb)
            check(names == ["Verdict"] + TABLES, f"sheets {names}")
            styles = z.read("xl/styles.xml").decode()
            check('formatCode="0.0%"' in styles, "a percent format")
            diff = z.read(f"xl/worksheets/sheet{names.index('Differential_CaseStudies') + 1}.xml")
            diff = diff.decode()
            check("<f>((2232)-(2480))/(2232)</f>" in diff, "a differential formula kept")
            check('state="frozen"' in diff and "<autoFilter" in diff, "frozen header, filter")
            check('type="colorScale"' in diff, "a colour scale on the variations")
            cases = z.read(f"xl/worksheets/sheet{names.index('CaseStudies') + 1}.xml").decode()
            check(re.search(r'<c r="K2"( s="\d+")?><v>2232</v>', cases) is not None,
                  "a figure is a number, not text")
            dash = z.read(f"xl/worksheets/sheet{names.index('DashBoard') + 1}.xml").decode()
            check('state="frozen"' not in dash, "no header to freeze on the dashboard")

    if not failures:
        print("ok: the verdict's workbook")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
