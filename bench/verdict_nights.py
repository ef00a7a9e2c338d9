"""Nights of summary files with a known truth, for the verdict's accuracy
benchmark (bench/verdict-accuracy).

A farm of test cases, each with its own steps and its own noise, run night
after night: every figure of a night is its base figure times a jitter
drawn for that night. One night may carry planted changes, each with the
rows it touches (its footprint) and the rows that show it was found.

Jitter kinds (figure-wise log-normal, with night and test-case factors,
heavy-tailed) and sizes (quiet and noisy test cases) are parameters, not
fitted to the verdict.
"""

import math
import os
import random

TIME_CASE = ["Elapsed_ms", "CPU_ms", "Ticks"]
MEM_CASE = ["HeapBytesPEAK", "WorkingSetGlobalPEAK"]
CASE_COLUMNS = ["Framework", "TestCases", "DataURL", "With"] + TIME_CASE + MEM_CASE + [
    "#Errors", "Modules"]
STEP_MEASURES = ["#Measures", "ELPS(ms)", "CPU(ms)", "Ticks", "HeapBytes", "#Errors", "ObjCreated"]
TIME_STEP = ["ELPS(ms)", "CPU(ms)", "Ticks"]
STEP_KEY = ["Category", "Type", "Name"]
CASE_KEY = ["Framework", "TestCases", "DataURL", "With"]

KINDS = ("lognormal", "correlated", "heavy")


class Planted:
    """One planted change: what it is, the rows it touches (breaches there
    are true), and the rows where a breach means it was found."""

    def __init__(self, name, footprint, found, improvement=False):
        self.name = name
        self.footprint = footprint  # breach -> bool
        self.found = found          # breach -> bool
        self.improvement = improvement


class Farm:
    def __init__(self, seed, cases=200, steps=30, noisy_share=0.10, quiet=0.03, noisy=0.15,
                 memory=0.01, kind="lognormal"):
        self.rng = random.Random(seed)
        self.kind = kind
        self.quiet, self.noisy, self.memory = quiet, noisy, memory
        rng = self.rng
        self.steps = []
        for s in range(steps):
            self.steps.append({
                "key": (f"Cat{s % 6}", f"Type{s % 4}", f"Step{s:02d}"),
                "share": rng.uniform(0.3, 1.0),
            })
        # Three steps that almost every test case has: the planted step-wide
        # change, the small shift and the improvement.
        for s in (0, 1, 2):
            self.steps[s]["share"] = 0.97
        self.cases = []
        noisy_ids = set(rng.sample(range(cases), max(1, round(cases * noisy_share))))
        for c in range(cases + 1):  # the last one exists only on the planted night
            case = {
                "key": (f"Fw{c % 5}.tst", f"TC_{c:03d}", f"data/m{c:03d}.model", f"opt={c % 3}"),
                "sigma": noisy if c in noisy_ids else quiet,
                "noisy": c in noisy_ids,
                "overhead": rng.uniform(20, 200),
                "heap": math.exp(rng.uniform(math.log(1e7), math.log(1e9))),
                "ws": math.exp(rng.uniform(math.log(1e8), math.log(2e9))),
                "modules": rng.randint(20, 200),
                "rows": [],
            }
            for s, step in enumerate(self.steps):
                if rng.random() >= step["share"]:
                    continue
                elps = math.exp(rng.uniform(math.log(2), math.log(3000)))
                case["rows"].append({
                    "step": s,
                    "elps": elps,
                    "cpu": elps * rng.uniform(0.5, 1.0),
                    "heap": math.exp(rng.uniform(math.log(1e5), math.log(1e8))),
                    "measures": rng.randint(1, 5),
                    "errors": 1 if rng.random() < 0.05 else 0,
                    "obj": rng.randint(10, 5000),
                })
            self.cases.append(case)
        self.extra = self.cases.pop()  # the new test case of the planted night

    # One jitter draw of relative size `sigma`, of the farm's kind.
    def _eps(self, sigma):
        if self.kind == "heavy":  # Student t with 5 degrees of freedom, same spread
            z = self.rng.gauss(0, 1)
            chi = sum(self.rng.gauss(0, 1) ** 2 for _ in range(5))
            return sigma * z / math.sqrt(chi / 5) * math.sqrt(3 / 5)
        return self.rng.gauss(0, sigma)

    def night(self, planted=False):
        """The night's four tables as lists of rows; with `planted`, also the
        planted changes."""
        rng = self.rng
        machine = rng.gauss(0, 0.005) if self.kind == "correlated" else 0.0
        cases = list(enumerate(self.cases))
        truth = []
        scale = {}  # (case index, step index or None, measure group) -> factor
        extra_rows = []
        if planted:
            cases, truth, scale = self._plant(cases)
        case_rows, step_rows = [], []
        for ci, case in cases:
            sigma = case["sigma"]
            own = rng.gauss(0, sigma * 0.5) if self.kind == "correlated" else 0.0
            figure_sigma = sigma * (math.sqrt(0.75) if self.kind == "correlated" else 1.0)
            sums = {"Elapsed_ms": case["overhead"] * math.exp(self._eps(sigma)),
                    "CPU_ms": case["overhead"] * 0.8 * math.exp(self._eps(sigma)),
                    "Ticks": 0.0, "#Errors": 0}
            for row in case["rows"]:
                s = row["step"]
                t = scale.get((ci, s, "time"), 1.0)
                e = self._eps(figure_sigma)
                elps = row["elps"] * math.exp(machine + own + e) * t
                cpu = row["cpu"] * math.exp(machine + own + 0.7 * e
                                            + self._eps(figure_sigma) * math.sqrt(0.51)) * t
                ticks = elps * 3 * math.exp(self._eps(figure_sigma / 3))
                heap = row["heap"] * math.exp(self._eps(self.memory)) * scale.get((ci, s, "mem"), 1.0)
                errors = row["errors"] + scale.get((ci, s, "errors"), 0)
                figures = {"#Measures": row["measures"], "ELPS(ms)": round(elps),
                           "CPU(ms)": round(cpu), "Ticks": round(ticks), "HeapBytes": round(heap),
                           "#Errors": errors, "ObjCreated": row["obj"]}
                step_rows.append((case["key"], self.steps[s]["key"], figures))
                sums["Elapsed_ms"] += figures["ELPS(ms)"]
                sums["CPU_ms"] += figures["CPU(ms)"]
                sums["Ticks"] += figures["Ticks"]
                sums["#Errors"] += errors
            mem = scale.get((ci, None, "mem"), 1.0)
            case_rows.append((case["key"], {
                "Elapsed_ms": round(sums["Elapsed_ms"]), "CPU_ms": round(sums["CPU_ms"]),
                "Ticks": round(sums["Ticks"]),
                "HeapBytesPEAK": round(case["heap"] * math.exp(self._eps(self.memory)) * mem),
                "WorkingSetGlobalPEAK": round(case["ws"] * math.exp(self._eps(self.memory))),
                "#Errors": sums["#Errors"], "Modules": case["modules"]}))
        return case_rows, step_rows, truth

    def _plant(self, cases):
        rng = self.rng
        quiet = [i for i, c in enumerate(self.cases) if not c["noisy"]]
        noisy = [i for i, c in enumerate(self.cases) if c["noisy"]]
        a, b, c_err, d, gone = rng.sample(quiet, 5)
        g = rng.choice(noisy)
        scale = {}
        key = lambda i: self.cases[i]["key"]
        step_key = lambda s: self.steps[s]["key"]
        truth = []

        def case_is(i):
            return lambda br: br["level"] in ("case", "casestep") and tuple(
                br["key"].get(k) for k in CASE_KEY) == key(i)

        def step_is(s):
            def f(br):
                return br["level"] in ("step", "casestep") and tuple(
                    br["key"].get(k) for k in STEP_KEY) == step_key(s)
            return f

        def steps_of(i, measures):
            names = {self.steps[r["step"]]["key"] for r in self.cases[i]["rows"]}
            return lambda br: br["level"] == "step" and br["measure"] in measures and tuple(
                br["key"].get(k) for k in STEP_KEY) in names

        def either(*fs):
            return lambda br: any(f(br) for f in fs)

        def case_time(br):
            return br["level"] == "case" and br["measure"] in TIME_CASE

        # One test case 25% slower in every time measure of every step.
        for r in self.cases[a]["rows"]:
            scale[(a, r["step"], "time")] = 1.25
        truth.append(Planted("one test case +25%", either(case_is(a), steps_of(a, TIME_STEP)),
                             case_is(a)))
        # One step 20% slower in every test case that has it.
        for i, case in enumerate(self.cases):
            for r in case["rows"]:
                if r["step"] == 0:
                    scale[(i, 0, "time")] = 1.20
        truth.append(Planted("one step everywhere +20%",
                             lambda br: step_is(0)(br) or case_time(br), step_is(0)))
        # One step of one test case 50% slower (a step of at least 50 ms).
        rows = [r for r in self.cases[b]["rows"] if r["elps"] >= 50 and r["step"] > 2] or \
            self.cases[b]["rows"]
        sb = rng.choice(rows)["step"]
        scale[(b, sb, "time")] = 1.5
        one = lambda br: (case_is(b)(br) and (br["level"] == "case" or step_is(sb)(br))) or (
            br["level"] == "step" and step_is(sb)(br) and br["measure"] in TIME_STEP)
        truth.append(Planted("one step in one test case +50%", one,
                             lambda br: case_is(b)(br) and step_is(sb)(br)))
        # A small shift of one step in every test case: +8%, under the 10%
        # limit of each row, over the 5% of the step's total.
        for i, case in enumerate(self.cases):
            for r in case["rows"]:
                if r["step"] == 1:
                    scale[(i, 1, "time")] = 1.08
        truth.append(Planted("small step-wide shift +8%",
                             lambda br: step_is(1)(br) or case_time(br),
                             lambda br: br["level"] == "step" and step_is(1)(br)))
        # Errors from 0 in one step of one test case.
        rows = [r for r in self.cases[c_err]["rows"] if r["errors"] == 0]
        se = rows[0]["step"] if rows else self.cases[c_err]["rows"][0]["step"]
        scale[(c_err, se, "errors")] = 2
        errs = lambda br: br["measure"] == "#Errors" and (
            case_is(c_err)(br) or (br["level"] == "step" and step_is(se)(br)))
        truth.append(Planted("errors from 0", errs, errs))
        # Memory 20% higher in one test case.
        scale[(d, None, "mem")] = 1.2
        for r in self.cases[d]["rows"]:
            scale[(d, r["step"], "mem")] = 1.2
        mem = lambda br: br["measure"] in ("HeapBytesPEAK", "HeapBytes") and (
            case_is(d)(br) or steps_of(d, ["HeapBytes"])(br))
        truth.append(Planted("memory +20%", mem, lambda br: case_is(d)(br) and mem(br)))
        # One test case gone, one new.
        truth.append(Planted("test case gone", case_is(gone),
                             lambda br: case_is(gone)(br) and br["measure"] is None))
        extra = len(self.cases)
        is_new = lambda br: tuple(br["key"].get(k) for k in CASE_KEY) == self.extra["key"]
        truth.append(Planted("test case new", is_new,
                             lambda br: is_new(br) and br["measure"] is None))
        # An improvement: one step 30% faster everywhere (must not break).
        for i, case in enumerate(self.cases):
            for r in case["rows"]:
                if r["step"] == 2:
                    scale[(i, 2, "time")] = 0.7
        # Flagged: its own step total breaks on a time measure.
        truth.append(Planted("improvement -30%", step_is(2),
                             lambda br: br["level"] == "step" and step_is(2)(br)
                             and br["measure"] in TIME_STEP, improvement=True))
        # A noisy test case 60% slower.
        for r in self.cases[g]["rows"]:
            scale[(g, r["step"], "time")] = 1.6
        truth.append(Planted("noisy test case +60%", either(case_is(g), steps_of(g, TIME_STEP)),
                             case_is(g)))

        kept = [(i, c) for i, c in enumerate(self.cases) if i != gone]
        kept.append((extra, self.extra))
        return kept, truth, scale


def _cells(values):
    return "".join(f"{v}," for v in values) + "\n"


def write_night(directory, tables, base="ZOTOPAMeasure"):
    """Writes a night's four summary files the way the module writes them."""
    case_rows, step_rows, _ = tables
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, base + ".CaseStudies.csv"), "w") as f:
        f.write(_cells(CASE_COLUMNS))
        for key, fig in case_rows:
            f.write(_cells(list(key) + [fig[m] for m in CASE_COLUMNS[4:]]))
    with open(os.path.join(directory, base + ".Steps.csv"), "w") as f:
        f.write(_cells(STEP_KEY + STEP_MEASURES + CASE_KEY))
        for ckey, skey, fig in step_rows:
            f.write(_cells(list(skey) + [fig[m] for m in STEP_MEASURES] + list(ckey)))
    totals = {}
    for _, skey, fig in step_rows:
        t = totals.setdefault(skey, {m: 0 for m in STEP_MEASURES})
        for m in STEP_MEASURES:
            t[m] += fig[m]
    whole = sum(t["ELPS(ms)"] for t in totals.values()) or 1
    with open(os.path.join(directory, base + ".StepsDashBoard.csv"), "w") as f:
        f.write(_cells(STEP_KEY + ["%ELPS"] + STEP_MEASURES))
        for skey in sorted(totals):
            t = totals[skey]
            f.write(_cells(list(skey) + [f"={t['ELPS(ms)']}/{whole}"] +
                           [t[m] for m in STEP_MEASURES]))
    duration = sum(fig["Elapsed_ms"] for _, fig in case_rows)
    with open(os.path.join(directory, base + ".DashBoard.csv"), "w") as f:
        f.write(f"\"Duration(ms)\",{duration},\n\"#CaseStudies\",{len(case_rows)},\n")
