"""What the end-to-end checks share: each failed check told as it is found
and kept for the check's exit status, and a program run with its output
captured as text; where Chromium is, for the checks that open pages in it."""
import os
import shutil
import subprocess

# What failed, in order; the check exits non-zero unless it is empty.
failures = []


# Keeps and prints `what` when `cond` is false; returns `cond`.
def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)
    return cond


def run(cmd, env=None, cwd=None):
    return subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=cwd)


# Chromium: $ZOT_CHROMIUM when set (None unless it is an executable), else
# chromium or chromium-browser on PATH; None when there is none.
def find_chromium():
    explicit = os.environ.get("ZOT_CHROMIUM")
    if explicit:
        return explicit if os.access(explicit, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None
