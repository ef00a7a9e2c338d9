#!/usr/bin/env python3
"""The verdict's history site (--site) over seven nights made by the host (four
of the reference examples, three of the current ones), one night's directory
and one test case named with markup: every page is plain files with no
outside resource; in headless Chromium from file:// the index lists the
nights newest first, each red or green as the verdict over a history of the
nights before it says; the search box (the site's only script) finds a test
case by part of its name and shows the name as text; a test case's page
draws each measure's trend with its points linked to the nights' reports
and the change point of the planted step marked. Screenshots are kept in the test's output folder. A directory that
is not such a site is refused, a site is replaced whole. Exits 77 without
Chromium."""
import argparse
import html
import json
import os
import re
import subprocess
import sys
import tempfile

from check_support import check, failures, find_chromium

HOSTILE = "TC_<script>alert(1)</script>&amp;"


def render(chromium, page, shot):
    with tempfile.TemporaryDirectory() as profile:
        cmd = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--virtual-time-budget=2000",
               "--window-size=1400,900", "--screenshot=" + shot, "--dump-dom",
               "file://" + os.path.abspath(page)]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=90)
    return r.stdout if r.returncode == 0 else ""


SEARCH_PROBE = """<script>
const box = document.getElementById("search");
box.value = "alert(1)";
box.dispatchEvent(new Event("input"));
const pre = document.createElement("pre");
pre.id = "probe";
pre.textContent = JSON.stringify({hidden: box.hidden,
  results: [...document.querySelectorAll("#results a")].map(a => [a.textContent, a.getAttribute("href")]),
  injected: document.querySelectorAll("#results script").length});
document.body.appendChild(pre);
</script>"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()
    chromium = find_chromium()
    if not chromium:
        print("skip: no chromium")
        return 77
    host = os.path.join(args.build_dir, "bin", "vizoduvo")
    verdict = os.path.join(args.build_dir, "bin", "vizoduvo-verdict")
    examples = os.path.join(args.source_dir, "examples")
    out_dir = os.path.join(args.build_dir, "test-output", "verdict_site")
    os.makedirs(out_dir, exist_ok=True)
    env = dict(os.environ, TZ="UTC")
    env.pop("XUP_LOG_NAME", None)

    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as work:
        hist = os.path.join(work, "nights")
        names = ["2027-01-0%d" % d for d in range(1, 8)]
        names[5] = "2027-01-06 <b>&"  # a night's name with markup
        for i, name in enumerate(names):
            out = os.path.join(hist, name)
            src = "run-reference" if i < 4 else "run-current"
            r = subprocess.run([host, "--quiet", "--output", out, os.path.join(examples, src)],
                               capture_output=True, text=True, env=env)
            if r.returncode != 0:
                print(f"FAIL: host exit {r.returncode}")
                return 1
            path = os.path.join(out, "ZOTOPAMeasure.CaseStudies.csv")
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace("TC_Fillet", HOSTILE))

        site = os.path.join(work, "site")
        r = subprocess.run([verdict, "--site", site, "--history", hist], capture_output=True,
                           text=True, env=env)
        check(r.returncode == 0, f"--site: exit {r.returncode} {r.stderr}")
        for f in ("index.html", "cases.html", "steps.html", "search.js", "style.css"):
            check(os.path.exists(os.path.join(site, f)), f"{f} written")
        outside = []
        for root, _, files in os.walk(site):
            for f in files:
                with open(os.path.join(root, f), encoding="utf-8") as fh:
                    text = fh.read()
                outside += re.findall(r'(?:src|href)="(?:[a-z]+:|//)[^"]*"', text)
                if f.endswith(".html"):
                    check("<script>alert" not in text, f"{f}: the hostile name is markup")
                    scripts = re.findall(r"<script[^>]*>", text)
                    check(scripts in ([], ['<script src="search.js">']),
                          f"{f}: scripts {scripts}")
        check(not outside, f"outside resources: {outside[:3]}")

        dom = render(chromium, os.path.join(site, "index.html"), os.path.join(out_dir, "index.png"))
        rows = re.findall(r'<tr><td><a href="nights/(\d+)\.html">([^<]*)</a>', dom)
        check([int(n) for n, _ in rows] == list(range(6, -1, -1)), f"nights newest first: {rows}")
        check(html.unescape(rows[1][1]) == names[5] if len(rows) > 1 else False,
              "a night's name with markup shown as text")
        # Each night red or green as the verdict with --history said that night,
        # over a history of the nights before it.
        shown = dict(re.findall(r'<tr><td><a href="nights/(\d+)\.html">[^<]*</a></td>'
                                r'<td(?: class="(?:pass|fail)")?>([^<]*)</td>', dom))
        said = {}
        for n in range(1, len(names)):
            before = os.path.join(work, "before-%d" % n)
            os.makedirs(before)
            for name in names[:n]:
                os.symlink(os.path.join(hist, name), os.path.join(before, name))
            r = subprocess.run([verdict, "--current", os.path.join(hist, names[n]),
                                "--history", before], capture_output=True, text=True, env=env)
            said[str(n)] = r.stdout.strip().splitlines()[-1].removeprefix("Verdict: ")
        check(all(shown.get(n) == line for n, line in said.items()) and
              shown.get("0") == "first night" and "exit 3" in said["4"],
              f"each night's verdict as with its history: {shown} against {said}")
        check(dom.count('class="fail"') == sum("exit 3" in line for line in said.values()),
              "the nights that broke are red")

        probed = os.path.join(site, "index-probed.html")
        with open(os.path.join(site, "index.html"), encoding="utf-8") as f:
            text = f.read()
        with open(probed, "w", encoding="utf-8") as f:
            f.write(text.replace("</body>", SEARCH_PROBE + "</body>"))
        dom = render(chromium, probed, os.path.join(out_dir, "search.png"))
        m = re.search(r'<pre id="probe">(.*?)</pre>', dom, re.S)
        if check(m is not None, "the search probe ran"):
            p = json.loads(html.unescape(m.group(1)))
            check(not p["hidden"], "the search box is shown when the script runs")
            check(len(p["results"]) == 1 and HOSTILE in p["results"][0][0]
                  and p["results"][0][1].startswith("case/") and p["injected"] == 0,
                  f"search results: {p}")
            case_page = p["results"][0][1] if p["results"] else "case/0.html"

        # TC_Union: Elapsed_ms +25% from night 4 on, its change point marked.
        with open(os.path.join(site, "cases.html"), encoding="utf-8") as f:
            union = re.search(r'href="(case/\d+\.html)">[^<]*TC_Union', f.read())
        if check(union is not None, "cases.html lists TC_Union"):
            dom = render(chromium, os.path.join(site, union.group(1)),
                         os.path.join(out_dir, "case.png"))
            row = re.search(r"<tr><td>Elapsed_ms</td>(.*?)</tr>", dom, re.S)
            if check(row is not None, "TC_Union: an Elapsed_ms row"):
                links = re.findall(r'<a href="../nights/(\d)\.html"><circle', row.group(1))
                check(links == [str(i) for i in range(7)], f"points linked: {links}")
                check('class="change"' in row.group(1) and "../nights/4.html" in row.group(1),
                      "the change point at night 4 marked")

        # A directory that is not a site is left alone; a site is replaced whole.
        other = os.path.join(work, "other")
        os.makedirs(other)
        with open(os.path.join(other, "keep.txt"), "w") as f:
            f.write("mine\n")
        r = subprocess.run([verdict, "--site", other, "--history", hist], capture_output=True,
                           text=True, env=env)
        check(r.returncode == 2 and os.listdir(other) == ["keep.txt"],
              f"a directory that is no site: exit {r.returncode}, {os.listdir(other)}")
        stale = os.path.join(site, "case", "999.html")
        with open(stale, "w") as f:
            f.write("stale\n")
        r = subprocess.run([verdict, "--site", site, "--history", hist, "--quiet"],
                           capture_output=True, text=True, env=env)
        check(r.returncode == 0 and not os.path.exists(stale) and r.stdout == "",
              f"a site rebuilt: exit {r.returncode}, stale page left: {os.path.exists(stale)}")
        check(not [n for n in os.listdir(work) if n.startswith(".")], "nothing left beside")

    if not failures:
        print(f"ok: the history site; screenshots in {out_dir}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
