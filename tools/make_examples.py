#!/usr/bin/env python3
"""Writes the example measurement logs under examples/.

Two runs of the same test cases of two frameworks:

  examples/run-reference/  the earlier run
  examples/run-current/    the later run: changed figures, one test case
                           dropped (FwMesh TC_Smooth) and one added
                           (FwMesh TC_Decimate)

The figures are chosen so that a comparison of the two runs shows every kind
of cell the differential files can hold: unchanged non-zero figures
(variation 0), changed figures, figures that are 0 in the current run (a
division by zero in the spreadsheet), measures missing on one side
("NoRef", "NoData") and step shares such as =40/80.

The output is deterministic: running the script again rewrites the same
bytes. The logs are committed; run this script only to change them.
"""

import os
import random
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")

CSI_COLUMNS = [
    "Category", "Type", "Name", "#Measures", "MeanDepth", "MinimalHistory",
    "ELPS(ms)", "CPU(ms)", "MeanDisk(Bytes)", "MaxDisk(Bytes)", "#Errors", "Ticks",
    "WorkingSetDelta", "ObjCreated", "ObjDeleted", "DLL(Delta)", "HeapBytes",
    # Columns that are not CSI roles: the reader leaves them out.
    "Thread", "Comment",
]

# Steps every test case runs: same figures in both runs, so their variation
# is 0 in the differential steps table.
COMMON_STEPS = [
    ("Session", "Init", "Startup", 1, 40, 36),
    ("Session", "Init", "LoadSettings", 1, 40, 20),
    ("Session", "Exit", "Shutdown", 1, 12, 10),
]

GEOM_STEPS = [
    ("Geometry", "Boolean", "Union"), ("Geometry", "Boolean", "Subtract"),
    ("Geometry", "Boolean", "Intersect"), ("Geometry", "Fillet", "EdgeFillet"),
    ("Geometry", "Fillet", "VariableFillet"), ("Geometry", "Offset", "ShellOffset"),
    ("Geometry", "Offset", "FaceOffset"), ("Geometry", "Heal", "SewFaces"),
    ("Geometry", "Heal", "FixGaps"), ("Topology", "Build", "Faces"),
    ("Topology", "Build", "Edges"), ("Topology", "Query", "Adjacency"),
    ("Topology", "Query", "Bounds"), ("IO", "Read", "Model"), ("IO", "Write", "Model"),
    ("Display", "Tessellate", "Faces"), ("Display", "Tessellate", "Edges"),
    ("Kernel", "Update", "Features"), ("Kernel", "Update", "Constraints"),
    ("Kernel", "Solve", "Sketch"), ("Kernel", "Undo", "Record"),
    ("Kernel", "Undo", "Replay"), ("Memory", "Pool", "Compact"),
    ("Memory", "Pool", "Release"), ("Check", "Validity", "Solid"),
    ("Check", "Validity", "Shell"), ("Check", "Mass", "Properties"),
]

MESH_STEPS = [
    ("Mesh", "Generate", "Tetra"), ("Mesh", "Generate", "Surface"),
    ("Mesh", "Refine", "Adaptive"), ("Mesh", "Refine", "Uniform"),
    ("Mesh", "Smooth", "Laplace"), ("Mesh", "Smooth", "Taubin"),
    ("Mesh", "Decimate", "QuadricEdge"), ("Mesh", "Quality", "AspectRatio"),
    ("Mesh", "Quality", "Jacobian"), ("Mesh", "Remesh", "Isotropic"),
    ("Topology", "Build", "Faces"), ("Topology", "Build", "Edges"),
    ("Topology", "Query", "Adjacency"), ("IO", "Read", "Model"),
    ("IO", "Write", "Mesh"), ("Display", "Tessellate", "Faces"),
    ("Kernel", "Update", "Features"), ("Memory", "Pool", "Compact"),
    ("Memory", "Pool", "Release"), ("Check", "Validity", "Mesh"),
    ("Partition", "Graph", "Split"), ("Partition", "Graph", "Balance"),
    ("Solver", "Assemble", "Stiffness"), ("Solver", "Factor", "Cholesky"),
    ("Solver", "Solve", "Backsubst"), ("Solver", "Export", "Results"),
    ("Check", "Mass", "Properties"),
]

# (framework, test case, data, option, elapsed ms of the reference run,
#  elapsed scale of the current run or None when the case is only in one run)
CASES = [
    ("FwGeom.tst", "TC_Union", "data/geom/union_two_blocks.model", "Tolerance=1e-6", 1520, 1.25),
    ("FwGeom.tst", "TC_Fillet", "data/geom/fillet_bracket.model", "Tolerance=1e-6", 2480, 0.90),
    # Identical figures in both runs: every variation of this case is 0.
    ("FwGeom.tst", "TC_Offset", "data/geom/offset_housing.model", "Tolerance=1e-5", 3110, 1.0),
    ("FwMesh.tst", "TC_Tetra", "data/mesh/tetra_pump.model", "MaxEdge=2.5", 4200, 1.10),
    ("FwMesh.tst", "TC_Remesh", "data/mesh/remesh_blade.model", "Iterations=3", 2950, 0.80),
]
DROPPED = ("FwMesh.tst", "TC_Smooth", "data/mesh/smooth_hull.model", "Passes=5", 1880)
ADDED = ("FwMesh.tst", "TC_Decimate", "data/mesh/decimate_terrain.model", "Ratio=0.25", 2210)


def fmt_pairs(pairs, per_line):
    """Key/value lines, `per_line` pairs each, every field ended by a comma."""
    lines = []
    for i in range(0, len(pairs), per_line):
        lines.append("".join(f"{k},{v}," for k, v in pairs[i:i + per_line]))
    return lines


def case_log(fw, tc, data, option, elapsed, scale, run, seed):
    """One log. `scale` multiplies the time figures of the current run."""
    rng = random.Random(seed)
    fw_short = fw.replace(".tst", "")
    steps = GEOM_STEPS if fw_short == "FwGeom" else MESH_STEPS
    cpu = int(elapsed * 0.9)
    if run == "current":
        elapsed = int(round(elapsed * scale))
        cpu = int(round(cpu * scale))
    changed = run == "current" and scale != 1.0

    tags = [
        ("Framework", fw), ("TestCases", tc), ("DataURL", data),
        ("Where", "perf-lab-07"), ("How", "batch"),
        ("What", f'"{tc[3:]} on {os.path.basename(data)}"'),
        ("With", option), ("When", "nightly" if run == "current" else "weekly"),
        ("Why", "regression"), ("Who", "perfbot"),
    ]
    lucid_elapsed = int(elapsed * 0.78)
    lucid_cpu = int(cpu * 0.81)
    ticks = elapsed * 3
    lucid_ticks = int(ticks * 0.77)
    measures = 30 + len(tc)
    # #Errors: 1 in the reference run, 0 in the current one for changed cases,
    # so that the variation divides by a current value of 0.
    errors = 0 if changed else (1 if fw_short == "FwMesh" else 0)
    if run == "reference" and tc in ("TC_Union", "TC_Fillet"):
        errors = 1
    feedbacks = [
        ("Elapsed_ms", elapsed), ("CPU_ms", cpu),
        ("Modules", 84), ("GetPLXLevel", 3),
        ("ElucidationRoots", 6), ("ElucidationMeasures", measures),
        ("ElucidationELPS", f"={lucid_elapsed}/{elapsed}"),
        ("ElucidationCPU", f"={lucid_cpu}/{cpu}"),
        ("ElucidationTicks", f"={lucid_ticks}/{ticks}"),
        ("Lucid_Elapsed", lucid_elapsed), ("Lucid_CPU", lucid_cpu),
        ("Lucid_Ticks", lucid_ticks),
        ("WorkingSetGlobalPEAK", 412000000 + rng.randrange(0, 9000000) * (2 if changed else 1)),
        ("DataURLBytes", 1800000 + len(data) * 1000),
        ("HeapBytesPEAK", 268000000 + rng.randrange(0, 5000000)),
        ("HeapLeakBytesPEAK", 0 if changed else 4096),
        ("HeapLeakNbBlocksPEAK", 0 if changed else 3),
        ("HeapLeakNbPEAK", 0 if changed else 2),
        ("Ticks", ticks), ("#Errors", errors),
        ("ObjectBytes", 52000000 + rng.randrange(0, 900000)),
        ("ModulesBytes", 96000000),
    ]

    out = []
    out.append("@RunInfo,written by the measurement harness")
    out.extend(fmt_pairs([("Host", "perf-lab-07"), ("OS", "Debian 12"), ("Cores", 8),
                          ("Build", "2026.12" if run == "current" else "2026.11")], 2))
    out.append("@ElucidationTags,")
    out.extend(fmt_pairs(tags, 2))
    out.append("@ElucidationFeedbacks,")
    out.extend(fmt_pairs(feedbacks, 3))
    out.append("@DLL,")
    for mod in ("libgeomkernel.so", "libtopology.so", "libmesher.so"):
        out.append(f"{mod},0x7f3a{rng.randrange(0x1000, 0xffff):04x}0000,")
    out.append("@GMLeaks,")
    if changed:
        out.append("Blocks,0,Bytes,0,")
    else:
        out.append("Block,1,Bytes,2048,Where,PoolAllocator::Grow,")
        out.append("Block,2,Bytes,2048,Where,FaceCache::Insert,")
    out.append("@CSI," + "".join(c + "," for c in CSI_COLUMNS))

    rows = list(COMMON_STEPS)
    picked = rng.sample(steps, 24)
    for cat, typ, name in picked:
        n = rng.randrange(1, 40)
        e = rng.randrange(5, 400)
        rows.append((cat, typ, name, n, e, int(e * rng.uniform(0.6, 0.98))))
    for i, (cat, typ, name, n, e, c) in enumerate(rows, start=1):
        if changed and (cat, typ, name) not in [s[:3] for s in COMMON_STEPS]:
            e = int(round(e * scale))
            c = int(round(c * scale))
        depth = rng.randrange(1, 6)
        hist = rng.randrange(0, 3)
        mean_disk = rng.randrange(0, 200) * 512
        max_disk = mean_disk * 2
        step_errors = 1 if (i % 11 == 0 and not changed) else 0
        ticks_s = e * 3
        ws = rng.randrange(-200, 800) * 1024
        created = rng.randrange(0, 3000)
        deleted = created - rng.randrange(0, 50) if created > 50 else created
        dll = 1 if i == 1 else 0
        heap = rng.randrange(0, 4000) * 256
        thread = "main" if i % 4 else "worker-1"
        comment = "" if i % 5 else "cold cache"
        fields = [f"Step{i:02d}", cat, typ, name, n, depth, hist, e, c, mean_disk, max_disk,
                  step_errors, ticks_s, ws, created, deleted, dll, heap, thread, comment]
        out.append("".join(f"{f}," for f in fields))
    out.append("@Operations,")
    out.append("Op,Open,Count,1,")
    out.append("Op,Close,Count,1,")
    return "\n".join(out) + "\n"


def write(run, fw, tc, text):
    d = os.path.join(ROOT, f"run-{run}", fw.replace(".tst", ""))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"{tc}.log"), "w", newline="\n") as f:
        f.write(text)


def main():
    for seed, (fw, tc, data, option, elapsed, scale) in enumerate(CASES, start=1):
        for run in ("reference", "current"):
            write(run, fw, tc, case_log(fw, tc, data, option, elapsed, scale, run, seed))
    fw, tc, data, option, elapsed = DROPPED
    write("reference", fw, tc, case_log(fw, tc, data, option, elapsed, 1.0, "reference", 41))
    fw, tc, data, option, elapsed = ADDED
    write("current", fw, tc, case_log(fw, tc, data, option, elapsed, 1.0, "current", 42))
    return 0


if __name__ == "__main__":
    sys.exit(main())
