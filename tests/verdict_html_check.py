#!/usr/bin/env python3
"""The verdict's HTML page opened in headless Chromium: the rendered DOM holds
the breach rows and the SVG bars, a step named <script>alert(1)</script> is
text, not an element, and a screenshot is kept in the test's output folder.

Chromium is taken from $ZOT_CHROMIUM (a failure when it names no program),
else from PATH (chromium, chromium-browser); without it the test is skipped
(exit 77)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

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


def find_chromium():
    explicit = os.environ.get("ZOT_CHROMIUM")
    if explicit:
        return explicit if os.access(explicit, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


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

    with tempfile.TemporaryDirectory() as profile:
        cmd = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile, "--virtual-time-budget=2000",
               "--window-size=1200,1600", "--screenshot=" + shot, "--dump-dom",
               "file://" + os.path.abspath(page)]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
        try:
            browser = subprocess.run(cmd, capture_output=True, text=True, timeout=90)
        except subprocess.TimeoutExpired:
            print("FAIL: chromium did not finish within 90 s")
            return 1
    if browser.returncode != 0 or not browser.stdout.strip():
        print(f"FAIL: chromium exit {browser.returncode}\n{browser.stderr[-2000:]}")
        return 1
    with open(os.path.join(out_dir, "dom.html"), "w", encoding="utf-8") as f:
        f.write(browser.stdout)

    dom = Dom()
    dom.feed(browser.stdout)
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
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print(f"ok: {dom.breach_rows} breach rows, {dom.bars} bars; screenshot {shot}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
