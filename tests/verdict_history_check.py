#!/usr/bin/env python3
"""The verdict against earlier nights, end to end: five nights made by the host
from the example reference logs, with one step of TC_Union that stays within a
millisecond (quiet) and one step of TC_Fillet that moves by up to 35% from
night to night (noisy). The current run has the quiet step 30% slower (a
breach, its band in the digest and the JSON) and the noisy step 40% slower,
within its band (noise); against the newest night alone the noisy step breaks.
Also: --history and several --reference agree, the current run kept in the
history is left out, --calibrate writes a tolerance file the verdict reads, the
CSV's band columns, and the usage errors (exit 2)."""
import argparse
import csv
import json
import os
import re
import shutil
import sys
import tempfile

from check_support import check, failures, run


QUIET_JITTER = [0, 1, -1, 0, 1]           # milliseconds added, night by night
NOISY_FACTORS = [1.0, 1.35, 0.8, 1.2, 0.9]
ELPS = 7  # field of ELPS(ms) in a CSI line: Step, Category, Type, Name, #Measures, ...


def csi_rows(text):
    """(line index, fields) of the CSI lines of a log."""
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("@CSI,")) + 1
    end = next(i for i in range(start, len(lines)) if lines[i].startswith("@"))
    return [(i, lines[i].split(",")) for i in range(start, end)]


def slowest_step(text, avoid=None):
    """The step key of the log's slowest step other than the session's and `avoid`."""
    rows = [f for _, f in csi_rows(text) if f[1] != "Session" and tuple(f[1:4]) != avoid]
    best = max(rows, key=lambda f: int(f[ELPS]))
    return tuple(best[1:4]), int(best[ELPS])


def with_elps(text, step, ms):
    lines = text.split("\n")
    for i, f in csi_rows(text):
        if tuple(f[1:4]) == step:
            f[ELPS] = str(ms)
            lines[i] = ",".join(f)
    return "\n".join(lines)


def make_logs(src, dst, edits):
    """A copy of the log tree `src` in `dst`, with {log name: [(step, ms)]} applied."""
    shutil.copytree(src, dst)
    for root, _, files in os.walk(dst):
        for name in files:
            for step, ms in edits.get(name, []):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                with open(path, "w", encoding="utf-8", newline="\n") as f:
                    f.write(with_elps(text, step, ms))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()
    host = os.path.join(args.build_dir, "bin", "vizoduvo")
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    logs = os.path.join(args.source_dir, "examples", "run-reference")
    env = dict(os.environ, TZ="UTC")
    env.pop("XUP_LOG_NAME", None)

    with open(os.path.join(logs, "FwGeom", "TC_Union.log"), encoding="utf-8") as f:
        quiet, quiet_ms = slowest_step(f.read())
    with open(os.path.join(logs, "FwGeom", "TC_Fillet.log"), encoding="utf-8") as f:
        noisy, noisy_ms = slowest_step(f.read(), avoid=quiet)

    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        history = os.path.join(work, "history")
        nights = []
        for n in range(5):
            edits = {"TC_Union.log": [(quiet, quiet_ms + QUIET_JITTER[n])],
                     "TC_Fillet.log": [(noisy, round(noisy_ms * NOISY_FACTORS[n]))]}
            make_logs(logs, os.path.join(work, "logs", f"night{n}"), edits)
            out = os.path.join(history, f"2026-12-{20 + n:02d}")
            r = run([host, "--output", out, os.path.join(work, "logs", f"night{n}")], env)
            if r.returncode != 0:
                print(f"FAIL: host exit {r.returncode} on night {n}\n{r.stderr}")
                return 1
            nights.append(out)
        edits = {"TC_Union.log": [(quiet, round(quiet_ms * 1.3))],
                 "TC_Fillet.log": [(noisy, round(noisy_ms * 1.4))]}
        make_logs(logs, os.path.join(work, "logs", "current"), edits)
        cur = os.path.join(work, "current")
        r = run([host, "--output", cur, os.path.join(work, "logs", "current")], env)
        if r.returncode != 0:
            print(f"FAIL: host exit {r.returncode} on the current run\n{r.stderr}")
            return 1

        js, cs = os.path.join(work, "v.json"), os.path.join(work, "v.csv")
        r = run([verdict, "--current", cur, "--history", history, "--json", js, "--csv", cs], env)
        digest = r.stdout
        check(r.returncode == 3, f"against the history: exit {r.returncode}, expected 3\n{r.stderr}")
        check(f'against the median of 5 nights, "{nights[0]}" to "{nights[-1]}"' in digest,
              "digest: the nights named")
        with open(js, encoding="utf-8") as f:
            j = json.load(f)
        quiet_name = " | ".join(quiet)
        casestep = [b for b in j["breaches"] if b["level"] == "casestep"]
        check(len(casestep) >= 1 and all(b["key"]["TestCases"] == "TC_Union"
                                         and b["key"]["Name"] == quiet[2] for b in casestep),
              "json: the casestep breaches are the quiet step of TC_Union")
        elps = [b for b in casestep if b["measure"] == "ELPS(ms)"]
        check(len(elps) == 1, "json: the quiet step's ELPS(ms) breaks")
        if elps:
            band = elps[0]["band"]
            check(band["state"] == "outside" and band["nights"] == 5
                  and band["median"] == quiet_ms and band["mad"] == 1
                  and band["min"] == quiet_ms - 1 and band["max"] == quiet_ms + 1,
                  f"json: the breach's band {band}")
            check(abs(elps[0]["change"] - (round(quiet_ms * 1.3) - quiet_ms) / quiet_ms) < 1e-12,
                  "json: the change is against the median")
        check(not any(b["key"].get("Name") == noisy[2] for b in j["breaches"]),
              "json: the noisy step breaks at no level")
        check(re.search(r"^ +casestep +" + re.escape(quiet_name) + r" @ FwGeom\.tst \| TC_Union .*"
                        r"ELPS\(ms\) +%d +\+30\.\d%% +%d +1 +%d\.\.%d +5 +outside"
                        % (round(quiet_ms * 1.3), quiet_ms, quiet_ms - 1, quiet_ms + 1),
                        digest, re.M) is not None, "digest: the breach with its band\n" + digest)
        rows = [r for r in j["levels"]["casestep"]["rows"]
                if r["key"]["TestCases"] == "TC_Fillet" and r["key"]["Name"] == noisy[2]]
        check(len(rows) == 1 and rows[0]["nights"] == 5, "json: the noisy step's row, 5 nights")
        if rows:
            m = rows[0]["measures"]["ELPS(ms)"]
            check(m["state"] == "noise" and m["band"]["state"] == "inside"
                  and abs(m["change"] - 0.4) < 0.01, f"json: the noisy step is noise: {m}")

        with open(cs, newline="", encoding="utf-8") as f:
            table = list(csv.reader(f))
        header = table[0]
        check(header[-8:] == ["nights", "median", "mad", "min", "max", "band_low", "band_high",
                              "band"], f"csv: band columns {header[-8:]}")
        check(all(len(r) == len(header) for r in table), "csv: every line has the header's fields")
        col = {n: i for i, n in enumerate(header)}
        noisy_lines = [r for r in table[1:] if r[col["level"]] == "casestep"
                       and r[col["TestCases"]] == "TC_Fillet" and r[col["Name"]] == noisy[2]
                       and r[col["measure"]] == "ELPS(ms)"]
        check(len(noisy_lines) == 1 and noisy_lines[0][col["band"]] == "inside"
              and noisy_lines[0][col["nights"]] == "5"
              and float(noisy_lines[0][col["band_low"]]) < noisy_ms * 1.4
              < float(noisy_lines[0][col["band_high"]]), "csv: the noisy step's band")

        # The night's findings written as accepted changes and read back on the
        # same history and night: every breach is an accepted change, the night
        # passes.
        wa = os.path.join(work, "accepted.txt")
        r = run([verdict, "--current", cur, "--history", history, "--quiet",
                 "--write-accept", wa], env)
        with open(wa, encoding="utf-8") as f:
            lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
        check(r.returncode == 3 and lines and all(l[0] == "current" for l in lines)
              and any(l[1] == "ELPS(ms)" and "level=casestep" in l and "Name=" + quiet[2] in l
                      for l in lines), f"--write-accept: exit {r.returncode}, lines {lines}")
        ja = os.path.join(work, "accepted.json")
        r = run([verdict, "--current", cur, "--history", history, "--quiet", "--accept", wa,
                 "--json", ja], env)
        with open(ja, encoding="utf-8") as f:
            check(r.returncode == 0 and json.load(f)["breaches"] == [],
                  f"--accept of the written file: exit {r.returncode}, expected 0\n{r.stderr}")

        # The same nights one by one, oldest first: the same breaches.
        refs = [a for n in nights for a in ("--reference", n)]
        js2 = os.path.join(work, "v2.json")
        r = run([verdict, "--current", cur, "--json", js2, "--quiet"] + refs, env)
        with open(js2, encoding="utf-8") as f:
            check(r.returncode == 3 and json.load(f)["breaches"] == j["breaches"],
                  "several --reference: the breaches of --history")
        # Against the newest night alone the noisy step breaks.
        r = run([verdict, "--current", cur, "--reference", nights[-1], "--json", js2, "--quiet"],
                env)
        with open(js2, encoding="utf-8") as f:
            one = json.load(f)
        check(any(b["key"].get("Name") == noisy[2] and b["measure"] == "ELPS(ms)"
                  for b in one["breaches"]) and "band" not in one["breaches"][0],
              "one reference: the noisy step breaks, no band")
        # The current run kept in the history is not its own night.
        kept = os.path.join(history, "2026-12-25")
        shutil.copytree(cur, kept)
        r = run([verdict, "--current", kept, "--history", history, "--top", "0"], env)
        check(r.returncode == 3 and "against the median of 5 nights" in r.stdout,
              "the current run among the history's runs is left out")
        shutil.rmtree(kept)

        # A site of the history with the current run kept as its newest night:
        # --write-accept writes that night's findings from its name on; with
        # them accepted, that night passes and the nights before it are judged
        # as they were.
        shutil.copytree(cur, kept)
        site, sa = os.path.join(work, "site"), os.path.join(work, "site-accept.txt")
        r = run([verdict, "--site", site, "--history", history, "--quiet", "--write-accept", sa],
                env)
        with open(sa, encoding="utf-8") as f:
            lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
        check(r.returncode == 0 and lines and all(l[0] == "2026-12-25" for l in lines)
              and any(l[1] == "ELPS(ms)" and "Name=" + quiet[2] in l for l in lines),
              f"--site --write-accept: exit {r.returncode}, lines {lines}\n{r.stderr}")

        def night_verdicts():
            with open(os.path.join(site, "index.html"), encoding="utf-8") as f:
                return dict(re.findall(r'">([^<]*)</a></td><td( class="\w+")?', f.read()))
        plain = night_verdicts()
        r = run([verdict, "--site", site, "--history", history, "--quiet", "--accept", sa], env)
        accepted = night_verdicts()
        check(r.returncode == 0 and plain.get("2026-12-25") == ' class="fail"'
              and accepted.get("2026-12-25") == ' class="pass"'
              and {n: v for n, v in accepted.items() if n != "2026-12-25"}
              == {n: v for n, v in plain.items() if n != "2026-12-25"} and len(plain) == 6,
              f"--site --accept: exit {r.returncode}, {plain} then {accepted}\n{r.stderr}")
        for out in (sa, os.path.join(kept, "ZOTOPAMeasure.Steps.csv")):
            r = run([verdict, "--site", site, "--history", history, "--accept", sa,
                     "--write-accept", out], env)
            check(r.returncode == 2 and "is an input file" in r.stderr,
                  f"--site --write-accept {out}: exit {r.returncode}, {r.stderr!r}")
        shutil.rmtree(kept)
        # A band off for the time steps gates them on the limit alone.
        tol = os.path.join(work, "off.tol")
        with open(tol, "w") as f:
            f.write("*(ms) band=off\n")
        r = run([verdict, "--current", cur, "--history", history, "--tolerance", tol,
                 "--json", js2, "--quiet"], env)
        with open(js2, encoding="utf-8") as f:
            off = json.load(f)
        check(any(b["key"].get("Name") == noisy[2] and b["band"]["state"] == "off"
                  for b in off["breaches"]), "band=off: the noisy step breaks")

        # Calibration: a tolerance file on standard output and in a file, that
        # the verdict reads.
        r = run([verdict, "--calibrate", "--history", history], env)
        check(r.returncode == 0 and r.stdout.startswith(
            "# Tolerance rules suggested by vizoduvo-verdict --calibrate from 5 nights"),
            f"calibrate: exit {r.returncode}\n{r.stderr}")
        check(re.search(r"^ELPS\(ms\) +\+\d+% level=casestep +# \d+ pairs", r.stdout, re.M)
              is not None, "calibrate: a casestep ELPS(ms) rule")
        suggested = os.path.join(work, "suggested.tol")
        r2 = run([verdict, "--calibrate", "--history", history, "--tolerance-out", suggested],
                 env)
        with open(suggested, encoding="utf-8") as f:
            check(r2.returncode == 0 and r2.stdout == "" and f.read() == r.stdout,
                  "calibrate: --tolerance-out holds the same file")
        r = run([verdict, "--current", cur, "--history", history, "--tolerance", suggested,
                 "--quiet"], env)
        check(r.returncode in (0, 3) and r.stderr == "",
              f"the suggested file is read back: exit {r.returncode}, {r.stderr!r}")

        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        for bad, why in (
                (["--calibrate", "--reference", nights[0]], "two or more nights"),
                (["--calibrate", "--history", history, "--current", cur], "takes no --current"),
                (["--current", cur, "--history", history, "--noise-k", "-1"], "--noise-k needs"),
                (["--current", cur, "--reference", nights[0], "--tolerance-out", suggested],
                 "--tolerance-out needs --calibrate"),
                (["--changes", "--history", history, "--write-accept",
                  os.path.join(work, "changes-accept.txt")], "--changes takes no --write-accept"),
                (["--calibrate", "--history", history, "--tolerance-out",
                  os.path.join(nights[0], "ZOTOPAMeasure.Steps.csv")], "is an input file")):
            r = run([verdict] + bad, env)
            check(r.returncode == 2 and why in r.stderr, f"{bad}: exit {r.returncode}, {r.stderr!r}")

        # An empty history warms up: nothing to judge against, exit 0, said so.
        r = run([verdict, "--current", cur, "--history", empty], env)
        check(r.returncode == 0 and "warming up" in r.stdout,
              f"empty history: exit {r.returncode}, {r.stdout!r}")
        r = run([verdict, "--changes", "--history", empty], env)
        check(r.returncode == 2 and "holds no run" in r.stderr, "--changes over an empty history")

    if not failures:
        print(f"ok: quiet step {quiet_name} ({quiet_ms} ms) breaks, noisy step "
              f"{' | '.join(noisy)} ({noisy_ms} ms) is noise")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
