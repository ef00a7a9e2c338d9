#!/usr/bin/env python3
"""Slaves started through Slurm, on a one-node cluster of tools/slurm-local.

The checks, each over the example runs:
  - the reference and current runs with OutOfProcess=4 and every slave a job
    of its own (--launcher "srun ..."), and again as job steps inside one
    allocation (salloc, "srun --exact"), one log per step and three logs per
    step (--batch 3), give the files of the in-process runs byte for byte,
    every slave having run as a Slurm job;
  - a slave whose job step is cancelled (scancel) is reported like a crashed
    slave (its failure line, exit 1) and every other log is summed, also
    when the step carries a batch of logs (the logs after the cancelled one
    go to a new step);
  - a hung slave is ended by --slave-timeout through srun, its step with it;
  - a launcher that does not exist is exit 2, before any log is read;
  - on a machine without a cgroup file system (made here in a private mount
    namespace, where one can be made), tools/slurm-local refuses to start
    with status 4 and the reason, starting nothing.

Exit 77 (skipped) only when the cluster cannot be had on this machine (Slurm
is not installed and cannot be installed, or no cgroup file system is
mounted, without which slurmd does not start); a cluster that fails to start
otherwise is a failure.

Usage: slurm_check.py --build-dir BUILD --source-dir SOURCE [--keep]
"""

import argparse
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
FILES = (".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv", ".DashBoard.csv",
         ".Differential_CaseStudies.csv", ".Differential_StepsDashBoard.csv",
         ".Differential_DashBoard.csv")
SRUN = "srun --quiet --nodes=1 --ntasks=1 --kill-on-bad-exit=1"
IN_ALLOCATION = "srun --exact --ntasks=1 --quiet"
SLAVE_NAME = "dsc_ZOTOPAMeasure_EXE"
SLAVES = 4  # OutOfProcess
# No run may take the test's whole time: the cluster must still be stopped.
RUN_TIMEOUT = 120
# The log the faulty slaves pick; the other logs run as usual.
VICTIM = os.path.join("FwGeom", "TC_Union.log")

failures = []


def check(ok, what, detail=""):
    if not ok:
        failures.append(what)
        print("FAIL: %s%s" % (what, ("\n" + detail) if detail else ""))


class Cluster:
    def __init__(self, source, root):
        self.script = os.path.join(source, "tools", "slurm-local")
        self.dir = os.path.join(root, "cluster")
        self.env = None

    def start(self):
        p = subprocess.run([self.script, "start", self.dir], capture_output=True, text=True,
                           timeout=600)
        # 3: Slurm cannot be installed; 4: no cgroup file system for slurmd.
        if p.returncode in (3, 4):
            print("SKIP: no Slurm cluster can be had here: " + p.stderr.strip())
            sys.exit(SKIP)
        if p.returncode != 0 or p.stdout or p.stderr:
            print("FAIL: tools/slurm-local start (exit %d, not quiet)\n%s%s"
                  % (p.returncode, p.stdout, p.stderr))
            return False
        with open(os.path.join(self.dir, "env.sh")) as f:
            line = f.read().strip()
        prefix = "export SLURM_CONF="
        assert line.startswith(prefix), line
        self.env = dict(os.environ, SLURM_CONF=line[len(prefix):])
        return True

    def stop(self):
        p = subprocess.run([self.script, "stop", self.dir], capture_output=True, text=True,
                           timeout=120)
        check(p.returncode == 0 and not p.stdout and not p.stderr,
              "tools/slurm-local stop is quiet and succeeds", p.stdout + p.stderr)
        for name in ("munged", "slurmctld", "slurmd"):
            check(not os.path.exists(os.path.join(self.dir, "run", name + ".pid")),
                  "stop forgets the PID of " + name)

    def jobs_running_slave(self, slave):
        """How many jobs the controller knows (running or recently ended) whose
        command is `slave`."""
        p = subprocess.run(["scontrol", "-o", "show", "jobs"], capture_output=True, text=True,
                           env=self.env, timeout=60)
        return sum(1 for line in p.stdout.splitlines() if "Command=" + slave in line)

    def cpus(self):
        p = subprocess.run(["sinfo", "-h", "-o", "%c"], capture_output=True, text=True,
                           env=self.env, timeout=60)
        return int(p.stdout.split()[0])

    def steps_left(self):
        p = subprocess.run(["squeue", "-h", "-s"], capture_output=True, text=True,
                           env=self.env, timeout=60)
        return p.stdout.strip()


class Runner:
    def __init__(self, build, source, root, env):
        self.host = os.path.join(build, "bin", "vizoduvo")
        self.slave = os.path.join(build, "bin", SLAVE_NAME)
        self.examples = os.path.join(source, "examples")
        self.root = root
        # A fixed clock: the date lines are then the same in every run.
        self.env = dict(env, SOURCE_DATE_EPOCH="1798761600")
        self.env.pop("XUP_LOG_NAME", None)
        self.shared = os.path.join(root, "shared")
        os.makedirs(self.shared, exist_ok=True)

    def out(self, name):
        return os.path.join(self.root, name)

    def run(self, args, prefix=()):
        cmd = list(prefix) + [self.host, "--quiet"] + args
        start = time.monotonic()
        try:
            p = subprocess.run(cmd, capture_output=True, text=True, env=self.env,
                               timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired as e:
            return -1, e.stdout or "", "timed out after %d s: %s" % (RUN_TIMEOUT, cmd), \
                time.monotonic() - start
        return p.returncode, p.stdout, p.stderr, time.monotonic() - start

    def example(self, name, run, reference=None, launcher=None, prefix=(), extra=()):
        args = ["--output", self.out(name)]
        if reference:
            args += ["--reference", self.out(reference)]
        if launcher:
            args += ["--options", "OutOfProcess=%d" % SLAVES, "--launcher", launcher,
                     "--shared-temp", self.shared]
        args += list(extra) + [os.path.join(self.examples, run)]
        return self.run(args, prefix)

    def faulty_slave(self, name, action):
        """A slave that does `action` (shell) when its stream names the victim
        log, or, given a batch, when the victim is the batch's first log (the
        third NUL-ended field of the list), and is the real slave otherwise."""
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$1\" in\n"
                    "  --batch) tr '\\000' '\\n' < \"$2\" | sed -n 3p | grep -q '%s' ;;\n"
                    "  *) grep -q '%s' \"$1\" ;;\n"
                    "esac && { %s; }\n"
                    "exec '%s' \"$@\"\n" % (VICTIM, VICTIM, action, self.slave))
        os.chmod(path, 0o700)
        return path


def same_files(a, b, names):
    """The names whose bytes differ (or that are missing) between a and b."""
    return [n for n in names
            if not (os.path.isfile(os.path.join(a, n)) and os.path.isfile(os.path.join(b, n))
                    and filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False))]


def same_tree(a, b, files):
    differ = same_files(a, b, ["ZOTOPAMeasure" + s for s in files])
    cache_a = sorted(os.listdir(os.path.join(a, "Cache")))
    cache_b = sorted(os.listdir(os.path.join(b, "Cache")))
    if cache_a != cache_b:
        differ.append("Cache/ listing")
    else:
        differ += ["Cache/" + n for n in same_files(os.path.join(a, "Cache"),
                                                    os.path.join(b, "Cache"), cache_a)]
    return differ


def check_examples_byte_for_byte(r, cluster):
    rc, _, err, _ = r.example("ref-local", "run-reference")
    rc2, _, err2, _ = r.example("cur-local", "run-current", reference="ref-local")
    if rc or rc2:
        check(False, "the in-process example runs succeed", err + err2)
        return
    logs = sum(len(files) for _, _, files in os.walk(os.path.join(r.examples, "run-current")))
    # An allocation larger than the node would wait for ever; a smaller one
    # than OutOfProcess has its extra steps wait for a CPU.
    tasks = min(SLAVES, cluster.cpus())
    allocation = ("salloc", "--quiet", "--immediate=60", "-n%d" % tasks)
    ways = (
        ("one job per slave", SRUN, (), ()),
        ("job steps inside one allocation", IN_ALLOCATION, allocation, ()),
        ("batches of job steps inside one allocation", IN_ALLOCATION, allocation,
         ("--batch", "3")),
    )
    for what, launcher, prefix, extra in ways:
        before = cluster.jobs_running_slave(r.slave)
        ref, cur = "ref-" + what.split()[0], "cur-" + what.split()[0]
        rc, out, err, _ = r.example(ref, "run-reference", launcher=launcher, prefix=prefix,
                                    extra=extra)
        check(rc == 0, what + ": the reference run succeeds", out + err)
        # The differential dashboard names its reference by the files' date:
        # the same date for both references, so that all seven files compare.
        for n in os.listdir(r.out(ref)):
            st = os.stat(os.path.join(r.out("ref-local"), n))
            os.utime(os.path.join(r.out(ref), n), ns=(st.st_atime_ns, st.st_mtime_ns))
        rc, out, err, _ = r.example(cur, "run-current", reference=ref, launcher=launcher,
                                    prefix=prefix, extra=extra)
        check(rc == 0 and "<* " not in out, what + ": the current run succeeds", out + err)
        differ = same_tree(r.out("ref-local"), r.out(ref), FILES[:4])
        differ += same_tree(r.out("cur-local"), r.out(cur), FILES)
        check(not differ, what + ": the files are the in-process ones byte for byte",
              "differ: " + ", ".join(differ))
        # srun alone makes a job per slave; inside an allocation, the one
        # job runs salloc's command and the slaves are its steps.
        if prefix == ():
            made = cluster.jobs_running_slave(r.slave) - before
            check(made >= logs, what + ": every slave ran as a Slurm job",
                  "%d jobs for %d logs" % (made, logs))
    check(os.listdir(r.shared) == [], "the shared run directories are removed",
          str(os.listdir(r.shared)))


def check_cancelled_step(r, batch=()):
    # The slave cancels its own job step, as an operator's scancel would,
    # then waits in the step's own process for the signal. With --batch 2
    # the victim is the first of its step's two logs.
    slave = r.faulty_slave("cancelled-slave",
                           'scancel --quiet "$SLURM_JOB_ID.$SLURM_STEP_ID"; exec sleep 60')
    victim = os.path.join(r.examples, "run-current", VICTIM)
    name = "cancelled" + "".join(batch).replace("-", "")
    rc, out, err, _ = r.example(name, "run-current", launcher=SRUN,
                                extra=("--slave", slave) + tuple(batch))
    check(rc == 1, "a cancelled step fails the run with exit 1", "exit %d\n%s" % (rc, err))
    # srun passes the step's SIGKILL on as 137; now and then, when it gives
    # up waiting for the cancelled step, it exits 0: the stream without a
    # result then tells.
    line = '<* %s failed on "%s": ' % (SLAVE_NAME, victim)
    reasons = ("ended by signal 9 (launcher exit status 137)", "no result in its stream")
    check(any(line + reason in out for reason in reasons),
          "a cancelled step gives the crashed slave's failure line", out)
    check("1 failed; exit 1" in err, "the host counts one failed log", err)
    # Every other log is summed: the tables are those of an in-process run
    # over the other logs.
    others = os.path.join(r.root, "others")
    if not os.path.isdir(others):
        shutil.copytree(os.path.join(r.examples, "run-current"), others)
        os.remove(os.path.join(others, VICTIM))
        rc, _, err, _ = r.run(["--output", r.out("others-local"), others])
        check(rc == 0, "the in-process run over the other logs succeeds", err)
    local = r.out("others-local")
    # The other logs' paths differ between the two runs' inputs; compare the
    # rows with the directory names made equal.
    def rows(d, name, base):
        with open(os.path.join(d, "ZOTOPAMeasure" + name)) as f:
            return f.read().replace(base, "RUN")
    for table in (".CaseStudies.csv", ".Steps.csv", ".StepsDashBoard.csv"):
        check(rows(r.out(name), table, os.path.join(r.examples, "run-current"))
              == rows(local, table, others), "every other log is summed: " + table)


def check_timeout(r, cluster):
    slave = r.faulty_slave("hung-slave", "exec sleep 300")
    victim = os.path.join(r.examples, "run-current", VICTIM)
    rc, out, err, seconds = r.example("hung", "run-current", launcher=SRUN,
                                      extra=("--slave", slave, "--slave-timeout", "2"))
    check(rc == 1, "a hung slave fails the run with exit 1", "exit %d\n%s" % (rc, err))
    check(seconds < 20, "--slave-timeout ends the hung slave through srun",
          "the run took %.1f s" % seconds)
    # As for a cancelled step, srun may exit 0 once its step is ended.
    line = '<* %s failed on "%s": ' % (SLAVE_NAME, victim)
    reasons = ("killed after the time limit", "no result in its stream")
    check(any(line + reason in out for reason in reasons), "the hung slave's failure line", out)
    # srun was told to end its step: nothing of it stays on the node.
    deadline = time.monotonic() + 15
    while cluster.steps_left() and time.monotonic() < deadline:
        time.sleep(0.2)
    check(not cluster.steps_left(), "no job step is left running", cluster.steps_left())


def check_missing_launcher(r):
    for launcher in ("srun-not-installed-here --exact", "/nonexistent/bin/srun --exact"):
        rc, out, err, _ = r.example("nolauncher", "run-current", launcher=launcher)
        word = launcher.split()[0]
        check(rc == 2 and out == "" and ('"%s"' % word) in err,
              "a launcher that does not exist is exit 2, naming it: " + word,
              "exit %d\n%s%s" % (rc, out, err))
        check(not os.path.exists(r.out("nolauncher")), "no output directory is made")


def check_no_cgroup_is_refused(source, root):
    """tools/slurm-local start where /sys/fs/cgroup holds no cgroup file
    system: status 4 naming it, before anything is made or started. Needs a
    private mount namespace (root); left out where none can be made."""
    script = os.path.join(source, "tools", "slurm-local")
    cluster = os.path.join(root, "no-cgroup")
    unmount = "mount --make-rprivate / && umount -l /sys/fs/cgroup"
    probe = subprocess.run(["unshare", "-m", "sh", "-c", unmount], capture_output=True,
                           timeout=60)
    if probe.returncode != 0:
        print("note: no private mount namespace here; the check without cgroups is left out")
        return
    p = subprocess.run(["unshare", "-m", "sh", "-c", unmount + ' && exec "$0" start "$1"',
                        script, cluster], capture_output=True, text=True, timeout=120)
    check(p.returncode == 4 and "no cgroup file system is mounted on /sys/fs/cgroup" in p.stderr,
          "without cgroups slurm-local start is status 4 with the reason",
          "exit %d\n%s%s" % (p.returncode, p.stdout, p.stderr))
    check(not os.path.exists(cluster), "without cgroups nothing of a cluster is made")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    # Stopped from outside (a test time limit), the cluster is still stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # A short directory: munge's socket path must stay within 107 bytes.
    root = tempfile.mkdtemp(prefix="slurm.")
    cluster = Cluster(os.path.abspath(a.source_dir), root)
    check_no_cgroup_is_refused(os.path.abspath(a.source_dir), root)
    if not cluster.start():
        shutil.rmtree(root, ignore_errors=True)
        return 1
    try:
        r = Runner(os.path.abspath(a.build_dir), os.path.abspath(a.source_dir), root,
                   cluster.env)
        check_missing_launcher(r)
        check_examples_byte_for_byte(r, cluster)
        check_cancelled_step(r)
        check_cancelled_step(r, ("--batch", "2"))
        check_timeout(r, cluster)
    finally:
        cluster.stop()
        if a.keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all Slurm checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
