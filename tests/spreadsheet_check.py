#!/usr/bin/env python3
"""Opens the run's CSV files in a real spreadsheet and checks the figures.

The summary and differential files hold spreadsheet formulas (ratios and
relative variations) instead of computed numbers. This check runs the host
on the two example runs (the earlier one as reference), has LibreOffice Calc,
headless and with a fresh user profile, load the files with formulas
evaluated and export the values, and checks them:

  * every formula cell shows what its own text computes, or an error where
    it divides by zero or names a placeholder ("NoRef", "NoData", ...);
  * identical non-zero figures give a variation of 0;
  * a changed figure gives (current - reference) / current in the
    case-studies and steps files, and (current - reference) / reference in
    the dashboard file, with current and reference taken from the two runs'
    own summary files;
  * ratios such as =40/80 evaluate to 0.5, and the step shares of a column
    add up to 1.

Exits 77 (ctest: skipped) when neither soffice nor libreoffice is installed.
"""

import argparse
import csv
import math
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
BASE = "ZOTOPAMeasure"

# Import: comma separator, double quote as text delimiter, UTF-8, from line
# 1, no column formats, English (US) numbers, quoted fields not forced to
# text, no detection of dates and other special numbers, no scientific
# notation detection, (export-only tokens 10-12), evaluate formulas: true.
IMPORT_FILTER = "Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,false,false,false,-1,true"
# Export: comma separator, double quote, UTF-8, values (not as shown, not
# formulas), so numbers keep their full precision.
EXPORT_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,false,false"
SOFFICE_TIMEOUT = 240


class Failures:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL: {what}")
        return ok


# ---------------------------------------------------------------------------
# A small evaluator for the formulas the files hold: numbers, names, + - * /
# and parentheses. It says what a spreadsheet must show: a number, or an
# error (division by zero, unknown name).

class FormulaError(Exception):
    pass


def evaluate(text):
    """The value of a formula text (without its "="), or FormulaError."""
    tokens = []
    i = 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c in "+-*/()":
            tokens.append(c)
            i += 1
        elif c.isdigit() or c == ".":
            j = i
            while j < len(text) and (text[j].isdigit() or text[j] == "."):
                j += 1
            tokens.append(float(text[i:j]))
            i = j
        else:
            j = i
            while j < len(text) and text[j] not in "+-*/() ":
                j += 1
            tokens.append(("name", text[i:j]))
            i = j
    pos = [0]

    def peek():
        return tokens[pos[0]] if pos[0] < len(tokens) else None

    def take():
        t = peek()
        pos[0] += 1
        return t

    def primary():
        t = take()
        if t == "(":
            v = expr()
            if take() != ")":
                raise FormulaError("unbalanced")
            return v
        if t == "-":
            return -primary()
        if t == "+":
            return primary()
        if isinstance(t, float):
            return t
        if isinstance(t, tuple):
            raise FormulaError(f"unknown name {t[1]}")
        raise FormulaError(f"syntax at {t!r}")

    def term():
        v = primary()
        while peek() in ("*", "/"):
            op = take()
            w = primary()
            if op == "*":
                v *= w
            elif w == 0:
                raise FormulaError("division by zero")
            else:
                v /= w
        return v

    def expr():
        v = term()
        while peek() in ("+", "-"):
            v = v + term() if take() == "+" else v - term()
        return v

    v = expr()
    if pos[0] != len(tokens):
        raise FormulaError("trailing tokens")
    return v


def is_error(cell):
    return cell.startswith("#") or cell.startswith("Err:")


def as_number(cell):
    try:
        return float(cell)
    except ValueError:
        return None


def close(a, b):
    return a is not None and b is not None and math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


# ---------------------------------------------------------------------------
# Files

def read_raw(path):
    """The file as the module wrote it: lines of cells, each cell ended by a
    comma (the text after the last comma is not a cell)."""
    rows = []
    with open(path, encoding="utf-8", newline="") as f:
        for line in f.read().split("\n"):
            if line == "":
                continue
            rows.append(line.split(",")[:-1] if line.endswith(",") else line.split(","))
    return rows


def read_evaluated(path):
    with open(path, encoding="utf-8", newline="") as f:
        return [row for row in csv.reader(f)]


def cell(rows, r, c):
    if r < len(rows) and c < len(rows[r]):
        return rows[r][c]
    return ""


def unquote(text):
    return text[1:-1] if len(text) >= 2 and text[0] == '"' and text[-1] == '"' else text


def run_host(host, args, log):
    proc = subprocess.run([host] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=600)
    with open(log, "w") as f:
        f.write(proc.stdout)
    if proc.returncode != 0:
        print(proc.stdout[-4000:])
        raise SystemExit(f"FAIL: {' '.join([host] + args)} exited {proc.returncode}")


def convert(soffice, files, outdir, profile):
    """Has Calc load every file (formulas evaluated) and export its values."""
    cmd = [soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
           "--nologo", "--nolockcheck", f"--infilter={IMPORT_FILTER}",
           "--convert-to", EXPORT_FILTER, "--outdir", outdir] + files
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=SOFFICE_TIMEOUT)
    for f in files:
        if not os.path.exists(os.path.join(outdir, os.path.basename(f))):
            print(proc.stdout)
            raise SystemExit(f"FAIL: the spreadsheet did not convert {f}")


class Table:
    """One file, as written and as the spreadsheet evaluated it."""

    def __init__(self, raw_path, evaluated_path):
        self.name = os.path.basename(raw_path)
        self.raw = read_raw(raw_path)
        self.ev = read_evaluated(evaluated_path)

    def header(self):
        return self.raw[0] if self.raw else []

    def column(self, name):
        h = self.header()
        return h.index(name) if name in h else None

    def rows_by_key(self, key_names):
        cols = [self.column(k) for k in key_names]
        out = {}
        for r in range(1, len(self.raw)):
            key = tuple(cell(self.raw, r, c) for c in cols)
            out.setdefault(key, r)
        return out


# ---------------------------------------------------------------------------
# Checks

def check_every_formula(t, fails, counts):
    """Every formula shows what its text computes, or an error."""
    for r, row in enumerate(t.raw):
        for c, text in enumerate(row):
            if not text.startswith("="):
                continue
            shown = cell(t.ev, r, c)
            try:
                want = evaluate(text[1:])
            except FormulaError:
                fails.check(is_error(shown),
                            f"{t.name} row {r + 1} col {c + 1}: {text} shows {shown!r}, not an error")
                counts["errors"] += 1
                continue
            fails.check(close(as_number(shown), want),
                        f"{t.name} row {r + 1} col {c + 1}: {text} shows {shown!r}, expected {want}")
            counts["formulas"] += 1


def numeric(table, r, c):
    """The evaluated number of a cell, or None (empty, text or error)."""
    if c is None or r is None:
        return None
    return as_number(cell(table.ev, r, c))


def check_variation(fails, where, shown, cur, ref, relative_to, counts):
    """A variation cell against the two runs' own figures."""
    if cur is None or ref is None:
        return
    base = cur if relative_to == "current" else ref
    if base == 0:
        ok = fails.check(is_error(shown), f"{where}: a zero {relative_to} value shows {shown!r}")
        counts["zero"] += ok
        return
    want = (cur - ref) / base
    ok = fails.check(close(as_number(shown), want),
                     f"{where}: cur {cur} ref {ref} shows {shown!r}, expected {want}")
    if ok and cur == ref:
        counts["identical"] += 1
    elif ok:
        counts["changed"] += 1


def check_case_studies(diff, cur, ref, fails):
    keys = ["Framework", "TestCases", "DataURL", "With"]
    counts = dict(identical=0, changed=0, zero=0, placeholder=0)
    cur_rows, ref_rows = cur.rows_by_key(keys), ref.rows_by_key(keys)
    h = diff.header()
    values = h[1 + len(keys):]
    statuses = set()
    for r in range(1, len(diff.raw)):
        status = cell(diff.raw, r, 0)
        statuses.add(status)
        key = tuple(cell(diff.raw, r, 1 + i) for i in range(len(keys)))
        for j, name in enumerate(values):
            c = 1 + len(keys) + j
            text, shown = cell(diff.raw, r, c), cell(diff.ev, r, c)
            where = f"{diff.name} {status} {key[1]} {name}"
            placeholders = [p for p in ("NoRef", "NoData", "InvalidData") if p in text]
            if placeholders:
                ok = fails.check(is_error(shown), f"{where}: {text} shows {shown!r}, not an error")
                counts["placeholder"] += ok
                continue
            if status == "Comparable":
                cr, rr = cur_rows.get(key), ref_rows.get(key)
                fails.check(cr is not None and rr is not None, f"{where}: row not in both runs")
                check_variation(fails, where, shown, numeric(cur, cr, cur.column(name)),
                                numeric(ref, rr, ref.column(name)), "current", counts)
    fails.check({"Comparable", "REG NO DATA", "NEW Referential"} <= statuses,
                f"{diff.name}: statuses {sorted(statuses)}")
    return counts


def check_steps(diff, ref, fails):
    keys = ["Category", "Type", "Name"]
    counts = dict(identical=0, changed=0, zero=0, placeholder=0)
    ref_rows = ref.rows_by_key(keys)
    h = diff.header()
    computed = h.index("Computed")
    measures = h[5:computed]
    for r in range(1, len(diff.raw)):
        if cell(diff.raw, r, 0) != "Comparable":
            continue
        key = tuple(cell(diff.raw, r, 1 + i) for i in range(3))
        rr = ref_rows.get(key)
        fails.check(rr is not None, f"{diff.name}: {key} not in the reference steps")
        for j, name in enumerate(measures):
            c = 5 + j
            where = f"{diff.name} {'/'.join(key)} {name}"
            cur_v = numeric(diff, r, computed + 1 + j)
            ref_v = numeric(ref, rr, ref.column(name))
            if cur_v is None or ref_v is None:
                fails.check(cell(diff.raw, r, c) == "",
                            f"{where}: a figure is missing on one side, yet the cell holds "
                            f"{cell(diff.raw, r, c)!r}")
                continue
            check_variation(fails, where, cell(diff.ev, r, c), cur_v, ref_v, "current", counts)
    return counts


def dashboard_values(t):
    """label -> evaluated value of a summary dashboard file."""
    out = {}
    for r, row in enumerate(t.raw):
        if len(row) >= 2 and row[0]:
            out[unquote(row[0])] = (row[1], as_number(cell(t.ev, r, 1)))
    return out


def check_dashboard(diff, cur, ref, fails):
    counts = dict(identical=0, changed=0, zero=0, placeholder=0)
    cur_v, ref_v = dashboard_values(cur), dashboard_values(ref)
    fails.check(cell(diff.raw, 1, 1) == "Referential" and cell(diff.raw, 1, 2) == "Current",
                f"{diff.name}: second header line is {diff.raw[1] if len(diff.raw) > 1 else None}")
    for r in range(2, len(diff.raw)):
        name = cell(diff.raw, r, 0)
        text = cell(diff.raw, r, 3)
        if not text.startswith("="):
            continue
        rv, cv = numeric(diff, r, 1), numeric(diff, r, 2)
        check_variation(fails, f"{diff.name} {name}", cell(diff.ev, r, 3), cv, rv, "reference",
                        counts)
        # Integer figures stand in the two runs' dashboards as they are.
        for label, table_values, v in (("current", cur_v, cv), ("reference", ref_v, rv)):
            raw, val = table_values.get(name, ("", None))
            if raw.lstrip("-").isdigit():
                fails.check(close(val, v), f"{diff.name} {name}: {label} {v} but the {label} "
                                           f"dashboard holds {raw}")
    return counts


def check_shares(t, fails):
    """The share columns of the steps dashboard add up to 1."""
    for name in ("%ELPS", "%CPU", "%NbMeasures"):
        c = t.column(name)
        if c is None:
            fails.check(False, f"{t.name}: no column {name}")
            continue
        values = [numeric(t, r, c) for r in range(1, len(t.raw)) if cell(t.raw, r, c)]
        fails.check(values and close(sum(values), 1.0),
                    f"{t.name}: the {name} shares add up to {sum(v or 0 for v in values)}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.environ.get("ZOT_BUILD_DIR", "build"))
    ap.add_argument("--source-dir", default=os.environ.get("ZOT_SOURCE_DIR", "."))
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()

    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        print("SKIPPED: neither soffice nor libreoffice is installed "
              "(tools/setup.sh installs libreoffice-calc-nogui)")
        return SKIP

    host = os.path.join(args.build_dir, "bin", "vizoduvo")
    examples = os.path.join(args.source_dir, "examples")
    work = tempfile.mkdtemp(prefix="vizoduvo-sheet.")
    try:
        refdir, curdir = os.path.join(work, "reference"), os.path.join(work, "current")
        run_host(host, ["--output", refdir, os.path.join(examples, "run-reference")],
                 os.path.join(work, "reference.log"))
        run_host(host, ["--output", curdir, "--reference", refdir,
                        os.path.join(examples, "run-current")], os.path.join(work, "current.log"))

        suffixes = ["CaseStudies", "StepsDashBoard", "DashBoard", "Differential_CaseStudies",
                    "Differential_StepsDashBoard", "Differential_DashBoard"]
        cur_files = [os.path.join(curdir, f"{BASE}.{s}.csv") for s in suffixes]
        ref_files = [os.path.join(refdir, f"{BASE}.{s}.csv") for s in suffixes[:3]]
        profile = os.path.join(work, "profile")
        convert(soffice, cur_files, os.path.join(work, "ev-current"), profile)
        convert(soffice, ref_files, os.path.join(work, "ev-reference"), profile)

        def table(d, run, s):
            p = os.path.join(d, f"{BASE}.{s}.csv")
            return Table(p, os.path.join(work, f"ev-{run}", os.path.basename(p)))

        cur = {s: table(curdir, "current", s) for s in suffixes}
        ref = {s: table(refdir, "reference", s) for s in suffixes[:3]}

        fails = Failures()
        formula_counts = dict(formulas=0, errors=0)
        for t in list(cur.values()) + list(ref.values()):
            check_every_formula(t, fails, formula_counts)

        cs = check_case_studies(cur["Differential_CaseStudies"], cur["CaseStudies"],
                                ref["CaseStudies"], fails)
        st = check_steps(cur["Differential_StepsDashBoard"], ref["StepsDashBoard"], fails)
        db = check_dashboard(cur["Differential_DashBoard"], cur["DashBoard"], ref["DashBoard"],
                             fails)
        check_shares(cur["StepsDashBoard"], fails)
        check_shares(ref["StepsDashBoard"], fails)

        # The examples are made so that every case occurs.
        ratio_cells = sum(1 for t in (cur["StepsDashBoard"], cur["DashBoard"])
                          for row in t.raw for x in row
                          if x.startswith("=") and "(" not in x and "/" in x)
        fails.check(ratio_cells > 0, "no =a/b ratio cell in the summary files")
        fails.check(cs["identical"] > 0, "case studies: no identical non-zero figure")
        fails.check(cs["changed"] > 0, "case studies: no changed figure")
        fails.check(cs["zero"] > 0, "case studies: no zero current value")
        fails.check(cs["placeholder"] > 0, "case studies: no placeholder")
        fails.check(st["identical"] > 0, "steps: no identical non-zero figure")
        fails.check(st["changed"] > 0, "steps: no changed figure")
        fails.check(db["changed"] > 0, "dashboard: no changed figure")

        print(f"formulas evaluated: {formula_counts['formulas']} numbers, "
              f"{formula_counts['errors']} errors; ratio cells: {ratio_cells}")
        for name, c in (("case studies", cs), ("steps", st), ("dashboard", db)):
            print(f"{name}: {c['identical']} unchanged, {c['changed']} changed, "
                  f"{c['zero']} zero current, {c['placeholder']} placeholders")
        print(f"{fails.passed} passed, {fails.failed} failed")
        return 0 if fails.failed == 0 else 1
    finally:
        if args.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
