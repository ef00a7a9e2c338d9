#!/usr/bin/env python3
"""The verdict's HTML page opened in headless Chromium: the rendered DOM holds
the breach rows and the SVG bars, a step named <script>alert(1)</script> is
text, not an element, and a screenshot is kept in the test's output folder.
Then a verdict against five generated nights: a probe script added to a copy
of its page measures the rendered trend lines (the band shaded, the current
figure marked outside it for a breach, a gap for a night without the row).

Chromium is taken from $ZOT_CHROMIUM (a failure when it names no program),
else from PATH (chromium, chromium-browser); without it the test is skipped
(exit 77)."""
import argparse
import html
import json
import os
import re
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

from check_support import find_chromium

SKIP = 77


class Dom(HTMLParser):
    """Counts the elements and classes of interest and gathers the text."""

    def __init__(self):
        super().__init__()
        self.breach_rows = 0
        self.bars = 0
        self.scripts = 0
        self.text = []

    def handle_starttag(self, tag, attrs):
        classes = (dict(attrs).get("class") or "").split()
        if tag == "tr" and "breach" in classes:
            self.breach_rows += 1
        if tag == "rect" and "bar" in classes:
            self.bars += 1
        if tag == "script":
            self.scripts += 1

    def handle_data(self, data):
        self.text.append(data)


def render(chromium, page, shot, size="1200,1600"):
    """The page's DOM after Chromium rendered it, and a screenshot; or the failure."""
    with tempfile.TemporaryDirectory() as profile:
        cmd = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile, "--virtual-time-budget=2000",
               "--window-size=" + size, "--screenshot=" + shot, "--dump-dom",
               "file://" + os.path.abspath(page)]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
        try:
            browser = subprocess.run(cmd, capture_output=True, text=True, timeout=90)
        except subprocess.TimeoutExpired:
            return None, "chromium did not finish within 90 s"
    if browser.returncode != 0 or not browser.stdout.strip():
        return None, f"chromium exit {browser.returncode}\n{browser.stderr[-2000:]}"
    return browser.stdout, None


# Added to a copy of the page: the rendered box of each trend line's parts.
PROBE = """<script>
const out = [];
for (const svg of document.querySelectorAll("svg.trend")) {
  const box = e => { const r = e.getBoundingClientRect(); return [r.top, r.bottom, r.height]; };
  const band = svg.querySelector("rect.band");
  const current = svg.querySelector("circle.current");
  out.push({breach: svg.closest("tr").classList.contains("breach"),
            band: band ? box(band) : null,
            fill: band ? getComputedStyle(band).fill : null,
            current: box(current),
            segments: [...svg.querySelectorAll("polyline.series")].map(p => p.points.numberOfItems),
            nights: svg.querySelectorAll("circle.night").length});
}
const pre = document.createElement("pre");
pre.id = "probe";
pre.textContent = JSON.stringify(out);
document.body.appendChild(pre);
</script>"""

CASE_HEADER = "Framework,TestCases,DataURL,With,Elapsed_ms,\n"
STEP_HEADER = "Framework,TestCases,DataURL,With,Category,Type,Name,ELPS(ms),\n"
# Test case: its Elapsed_ms over five nights (None: not in that night), then now.
SERIES = {
    "TC_Quiet": ([200, 201, 199, 200, 202], 260),   # breach, far outside its band
    "TC_Noisy": ([100, 140, 80, 125, 95], 150),     # noise: not in the top lists
    "TC_Drift": ([1000, 1002, 998, 1001, 999], 1050),  # outside the band, under the limit
    "TC_Gap": ([500, None, 505, 495, 500], 540),    # a night without the row
    "TC_Faster": ([300, 302, 298, 300, 301], 250),  # an improvement
}


def write_run(path, figures):
    os.makedirs(path)
    files = {"CaseStudies": CASE_HEADER + "".join(
                 f"Fw.tst,{tc},d/{tc}.model,w,{ms},\n" for tc, ms in figures.items()
                 if ms is not None),
             "Steps": STEP_HEADER, "StepsDashBoard": "Category,Type,Name,ELPS(ms),\n",
             "DashBoard": "Duration(ms),1000,\n"}
    for name, text in files.items():
        with open(os.path.join(path, f"ZOTOPAMeasure.{name}.csv"), "w") as f:
            f.write(text)


def check_trends(chromium, verdict, out_dir, work):
    """The trend lines of a verdict against generated nights, as rendered."""
    history = os.path.join(work, "nights")
    for n in range(5):
        write_run(os.path.join(history, f"night{n}"),
                  {tc: s[0][n] for tc, s in SERIES.items()})
    write_run(os.path.join(work, "now"), {tc: s[1] for tc, s in SERIES.items()})
    page = os.path.join(out_dir, "history.html")
    r = subprocess.run([verdict, "--current", os.path.join(work, "now"), "--history", history,
                        "--html", page, "--quiet"], capture_output=True, text=True)
    if r.returncode != 3:
        return [f"history verdict exit {r.returncode}, expected 3\n{r.stderr}"]
    with open(page, encoding="utf-8") as f:
        text = f.read()
    if "<script" in text:
        return ["the history page holds a script"]
    probed = os.path.join(out_dir, "history-probed.html")
    with open(probed, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", PROBE + "</body>"))
    dom_text, why = render(chromium, probed, os.path.join(out_dir, "history.png"))
    if why:
        return [why]
    m = re.search(r'<pre id="probe">(.*?)</pre>', dom_text, re.S)
    if not m:
        return ["the probe wrote nothing"]
    trends = json.loads(html.unescape(m.group(1)))
    failures = []
    # Top regressions: TC_Quiet (breach), TC_Gap, TC_Drift; improvements: TC_Faster.
    if len(trends) != 4:
        failures.append(f"{len(trends)} trend lines, expected 4: {trends}")
    for t in trends:
        top, bottom, height = t["band"] or (0, 0, 0)
        cy = (t["current"][0] + t["current"][1]) / 2
        if not t["band"] or height <= 0:
            failures.append(f"a trend line without a shaded band: {t}")
        elif t["fill"] in (None, "none", "rgba(0, 0, 0, 0)"):
            failures.append(f"the band is not filled: {t}")
        elif top <= cy <= bottom:
            failures.append(f"the current figure drawn inside the band: {t}")
        if t["current"][2] <= 0:
            failures.append(f"the current figure is not drawn: {t}")
    if sum(1 for t in trends if t["breach"]) != 1:
        failures.append("one trend line should be in a breach row")
    if sorted(t["segments"] for t in trends).count([1, 3]) != 1:
        failures.append(f"no line broken at the missing night: {[t['segments'] for t in trends]}")
    if sorted(t["nights"] for t in trends) != [4, 5, 5, 5]:
        failures.append(f"nights marked: {[t['nights'] for t in trends]}")
    return failures


# Added to a copy of the morning page: where the verdict and the findings end,
# the bars with their changes, the folded lists.
MORNING_PROBE = """<script>
const bottom = s => { const e = document.querySelector(s); return e ? e.getBoundingClientRect().bottom : null; };
const bars = [...document.querySelectorAll("td.bar span")].map(s => {
  const tr = s.closest("tr"), table = s.closest("table");
  let h = table.previousElementSibling; while (h && h.tagName !== "H2") h = h.previousElementSibling;
  return {width: s.getBoundingClientRect().width, change: tr.cells[5].textContent,
          level: h ? h.textContent.replace(/^.*: /, "") : "", cls: s.className,
          breach: tr.classList.contains("breach")};
});
const pre = document.createElement("pre");
pre.id = "probe";
pre.textContent = JSON.stringify({height: window.innerHeight, verdict: bottom("#verdict"),
  findings: bottom("#findings"), items: document.querySelectorAll("#findings li").length,
  details: [...document.querySelectorAll("details")].map(d => d.open),
  breachRules: [...document.querySelectorAll("#breaches td.rule")].map(td => td.textContent),
  bars: bars.filter(b => b.level !== "")});
document.body.appendChild(pre);
</script>"""


def check_morning(chromium, host, verdict, examples, out_dir, work):
    """The example runs' page at 1400 px: the first screen holds the verdict
    and the findings; one number form; bars on one scale per level; rule
    text beside its line; the full breach list folded."""
    ref, cur = os.path.join(work, "ref"), os.path.join(work, "cur")
    for out, extra, src in ((ref, [], "run-reference"), (cur, ["--reference", ref], "run-current")):
        r = subprocess.run([host, "--quiet", "--output", out] + extra
                           + [os.path.join(examples, src)], capture_output=True, text=True)
        if r.returncode != 0:
            return [f"host exit {r.returncode} on {src}"]
    page = os.path.join(out_dir, "morning.html")
    r = subprocess.run([verdict, "--current", cur, "--reference", ref, "--html", page, "--quiet"],
                       capture_output=True, text=True)
    if r.returncode != 3:
        return [f"morning verdict exit {r.returncode}\n{r.stderr}"]
    with open(page, encoding="utf-8") as f:
        text = f.read()
    failures = []
    if re.search(r'<td class="num">[^<]*\d[eE][+-]?\d', text):
        failures.append("a figure in exponent form")
    if re.search(r'<td class="num">[-+]?\d{4,}(\.\d+)?</td>', text):
        failures.append("a figure of four digits or more without separators")
    if "<script" in text:
        failures.append("the morning page holds a script")
    # The screenshot of the page itself, as a reader sees it first.
    shown, why = render(chromium, page, os.path.join(out_dir, "morning.png"), "1400,900")
    if why:
        return failures + [why]
    probed = os.path.join(out_dir, "morning-probed.html")
    with open(probed, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", MORNING_PROBE + "</body>"))
    dom_text, why = render(chromium, probed, os.path.join(out_dir, "morning-probed.png"), "1400,900")
    if why:
        return failures + [why]
    m = re.search(r'<pre id="probe">(.*?)</pre>', dom_text, re.S)
    if not m:
        return failures + ["the morning probe wrote nothing"]
    p = json.loads(html.unescape(m.group(1)))
    if not (p["items"] > 0 and p["findings"] is not None and p["findings"] <= p["height"]):
        failures.append(f"the findings do not fit the first screen: {p['findings']} of "
                        f"{p['height']} px, {p['items']} items")
    if p["details"] and any(p["details"]):
        failures.append("a folded list is open")
    if not p["breachRules"] or not all(": " in t for t in p["breachRules"]):
        failures.append(f"rule text beside its line: {p['breachRules'][:3]}")
    # One scale per level: width / |change| the same for every finite bar of a level.
    per_level = {}
    for b in p["bars"]:
        c = b["change"].rstrip("%")
        try:
            change = abs(float(c))
        except ValueError:
            continue
        if change > 0 and b["width"] > 2:
            per_level.setdefault(b["level"], []).append(b["width"] / change)
    if len(per_level) < 2:
        failures.append(f"bars of {len(per_level)} levels")
    for level, ratios in per_level.items():
        if max(ratios) > 1.05 * min(ratios) + 0.5:
            failures.append(f"{level}: bars on different scales {min(ratios):.2f}..{max(ratios):.2f}")
    if not any("breach" in b["cls"] for b in p["bars"]) or not any(
            "better" in b["cls"] for b in p["bars"]):
        failures.append("bars coloured by direction and state")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()

    chromium = find_chromium()
    if not chromium and os.environ.get("ZOT_CHROMIUM"):
        print("FAIL: ZOT_CHROMIUM=%s is not an executable" % os.environ["ZOT_CHROMIUM"])
        return 1
    if not chromium:
        print("SKIP: no chromium (set ZOT_CHROMIUM or put chromium on PATH)")
        return SKIP

    out_dir = os.path.join(args.build_dir, "test-output", "verdict_html")
    os.makedirs(out_dir, exist_ok=True)
    page = os.path.join(out_dir, "verdict.html")
    shot = os.path.join(out_dir, "verdict.png")
    for f in (page, shot):
        if os.path.exists(f):
            os.remove(f)
    data = os.path.join(args.source_dir, "verdict", "testdata")
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    run = subprocess.run([verdict, "--current", os.path.join(data, "current"),
                          "--reference", os.path.join(data, "reference"),
                          "--html", page, "--quiet"], capture_output=True, text=True)
    if run.returncode != 3:
        print(f"FAIL: verdict exit {run.returncode}, expected 3\n{run.stderr}")
        return 1

    dom_text, why = render(chromium, page, shot)
    if why:
        print("FAIL: " + why)
        return 1
    with open(os.path.join(out_dir, "dom.html"), "w", encoding="utf-8") as f:
        f.write(dom_text)

    dom = Dom()
    dom.feed(dom_text)
    text = "".join(dom.text)
    failures = []
    if dom.breach_rows < 3:
        failures.append(f"{dom.breach_rows} breach rows, expected at least 3")
    if dom.bars < 3:
        failures.append(f"{dom.bars} SVG bars, expected at least 3")
    if dom.scripts:
        failures.append("the page holds a script element")
    if "<script>alert(1)</script>" not in text:
        failures.append("the step <script>alert(1)</script> is not shown as text")
    if not os.path.exists(shot) or os.path.getsize(shot) < 1000:
        failures.append("no screenshot " + shot)
    else:
        with open(shot, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                failures.append("the screenshot is not a PNG")
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        failures += check_trends(chromium, verdict, out_dir, work)
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        host = os.path.join(args.build_dir, "bin", "vizoduvo")
        failures += check_morning(chromium, host, verdict,
                                  os.path.join(args.source_dir, "examples"), out_dir, work)
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print(f"ok: {dom.breach_rows} breach rows, {dom.bars} bars, trend lines; screenshot {shot}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
