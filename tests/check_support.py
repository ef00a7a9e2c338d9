"""What the end-to-end checks share: each failed check told as it is found
and kept for the check's exit status, and a program run with its output
captured as text."""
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
