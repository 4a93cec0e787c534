#!/usr/bin/env python3
"""Runs the set-load and load-by-key benchmarks of several Release builds in one
run, interleaved, and prints one table with each build's median and spread.

    bench/compare_builds.py --build base=/path/to/base/build/rel \
                            --build main=/path/to/main/build/rel \
                            --build branch=build/rel [--rounds 7]

Each build folder holds bench/core_bench and bench/setload_bench (a folder that
holds the two programs directly works too). Every round runs every build once,
each round starting with another build, so that none always runs first on a
cold cache or right after another's disk writes. One throwaway PostgreSQL
server (scripts/pg-server.sh) serves every build, unless $OM_PG_URI names one.

Rows: core_bench's SQLite set load of 100,000 rows and load by key, its
PostgreSQL set load of 100,000 rows and load by key (each engine side only),
and setload_bench's set loads (--rows, warm, and fresh process with
--fresh-reps), memory held per row, load by key and sort of --sort-objects
objects by an integer property, each with the engine against the C API (or
std::sort) as setload_bench measured it. A build whose setload_bench lacks a
row shows "-" there. --no-core runs setload_bench alone.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PG_SERVER = os.path.join(os.path.dirname(HERE), "scripts", "pg-server.sh")

# core_bench cases: (row label, benchmark name prefix, unit divisor to the shown unit)
CORE_CASES = [
    ("SQLite set load 100k (core_bench)", "BM_a_SetLoad_Engine", "ms"),
    ("SQLite load by key (core_bench)", "BM_b_LoadByKey_Engine", "us"),
    ("PostgreSQL set load 100k (core_bench)", "BM_Pg_a_SetLoad", "ms"),
    ("PostgreSQL load by key (core_bench)", "BM_Pg_b_LoadByKey", "us"),
]
CORE_FILTER = "BM_a_SetLoad_Engine|BM_b_LoadByKey_Engine|BM_Pg_a_SetLoad|BM_Pg_b_LoadByKey"
SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def program(aFolder, aName):
    for candidate in (os.path.join(aFolder, "bench", aName), os.path.join(aFolder, aName)):
        if os.access(candidate, os.X_OK):
            return candidate
    sys.exit("no %s in %s" % (aName, aFolder))


def run_core(aFolder, aFigures):
    out = subprocess.run(
        [program(aFolder, "core_bench"), "--benchmark_filter=" + CORE_FILTER,
         "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    for case in json.loads(out)["benchmarks"]:
        for label, prefix, unit in CORE_CASES:
            if case["name"].split("/")[0] != prefix:
                continue
            if "engine" in case:
                # A PostgreSQL case times rounds of both sides; its counters hold
                # the engine's median (in the row's unit) and engine/libpq.
                aFigures.setdefault(label, []).append(case["engine"])
                aFigures.setdefault(label + ", engine/libpq", []).append(case["ratio"])
            else:
                seconds = case["real_time"] * SCALE[case["time_unit"]]
                aFigures.setdefault(label, []).append(seconds / SCALE[unit])


# Units of the rows taken from setload_bench, by label.
SETLOAD_UNITS = {}

# setload_bench rows taken, by the start of their work cell.
SETLOAD_WORK = ("set load", "memory held", "sort by", "load by key")


def run_setload(aFolder, aFigures, aArgs):
    setload = program(aFolder, "setload_bench")
    command = [setload, "--rows", aArgs.rows, "--reps", "3", "--fresh-reps",
               str(aArgs.fresh_reps), "--key-ops", "20000", "--write-ops", "5"]
    with open(setload, "rb") as binary:
        # Older builds have no sort row and refuse the option.
        if b"--sort-objects" in binary.read():
            command += ["--sort-objects", str(aArgs.sort_objects)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 7 or not cells[0].startswith(SETLOAD_WORK):
            continue
        try:
            engine = float(cells[1])
        except ValueError:
            continue
        label = cells[0] + " (setload_bench)"
        SETLOAD_UNITS[label] = cells[6]
        aFigures.setdefault(label, []).append(engine)
        try:
            aFigures.setdefault(cells[0] + ", engine/C API once", []).append(float(cells[5]))
        except ValueError:
            pass


def unit_of(aLabel):
    if "/" in aLabel.split(",")[-1]:
        return "ratio"
    if aLabel in SETLOAD_UNITS:
        return SETLOAD_UNITS[aLabel]
    for label, _, unit in CORE_CASES:
        if aLabel.startswith(label):
            return unit
    return "us"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append", required=True, help="NAME=FOLDER")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--rows", default="100000", help="setload_bench's --rows")
    parser.add_argument("--fresh-reps", type=int, default=0, help="setload_bench's --fresh-reps")
    parser.add_argument("--sort-objects", type=int, default=1000000,
                        help="setload_bench's --sort-objects (0: no sort)")
    parser.add_argument("--no-core", action="store_true", help="skip core_bench")
    args = parser.parse_args()
    builds = [b.split("=", 1) for b in args.build]
    figures = {name: {} for name, _ in builds}

    state = None
    if not os.environ.get("OM_PG_URI") and not args.no_core:
        state = tempfile.mktemp(prefix="om-compare-pg-")
        uri = subprocess.run([PG_SERVER, "start", state], check=True, capture_output=True,
                             text=True).stdout.strip().splitlines()[-1]
        os.environ["OM_PG_URI"] = uri
    try:
        for round_ in range(args.rounds):
            for turn in range(len(builds)):
                name, folder = builds[(turn + round_) % len(builds)]
                if not args.no_core:
                    run_core(folder, figures[name])
                run_setload(folder, figures[name], args)
            print("round %d of %d done" % (round_ + 1, args.rounds), file=sys.stderr)
    finally:
        if state is not None:
            subprocess.run([PG_SERVER, "stop", state], check=False)

    labels = []
    for name, _ in builds:
        for label in figures[name]:
            if label not in labels:
                labels.append(label)
    first = builds[0][0]
    header = "| work | unit | " + " | ".join(
        "%s median (min-max)" % name for name, _ in builds) + " | " + " | ".join(
        "%s/%s" % (name, first) for name, _ in builds[1:]) + " |"
    print("Medians of %d interleaved rounds." % args.rounds)
    print(header)
    print("|" + "---|" * (2 + 2 * len(builds) - 1))
    for label in labels:
        cells, medians = [], []
        for name, _ in builds:
            values = figures[name].get(label, [])
            if not values:
                cells.append("-")
                medians.append(None)
                continue
            m = statistics.median(values)
            medians.append(m)
            cells.append("%.3f (%.3f-%.3f)" % (m, min(values), max(values)))
        ratios = ["%.2f" % (m / medians[0]) if m and medians[0] else "-" for m in medians[1:]]
        print("| %s | %s | %s | %s |" % (label, unit_of(label), " | ".join(cells),
                                         " | ".join(ratios)))


if __name__ == "__main__":
    main()
