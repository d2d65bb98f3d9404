#!/usr/bin/env python3
"""How fast the command writes the built-in show's pictures: `--record` to MKV, MP4 and GIF, and
`--frames DIR` (every frame as a PNG) of the same run, Enter 8 s after the prompt as a recording
presses it. Each round runs every contender once, the order rotating from round to round; printed
are the wall seconds, the show seconds per wall second ("x real time") and the CPU seconds of the
run with its children (ffmpeg), then the medians, and with several builds each one's time
against the first's in the same rounds.

    bench/record_speed.py [--rounds 5] [--vgashow LABEL=PATH ...] [--only mkv,mp4,gif,frames]
                          [--cores N]

--cores N runs everything on the first N cores the process may use (taskset), as on a smaller
machine.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHOW_SECONDS = 15.9  # the built-in show recorded: Enter 8 s after the prompt
ENTER_AT = 13.86     # the same Enter for a headless run (the prompt starts at 5.86 s)


def run(argv, work):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(argv, cwd=work, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"record_speed: {' '.join(argv)} failed:\n{done.stderr}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--vgashow", action="append", default=[], metavar="LABEL=PATH")
    parser.add_argument("--only", default="mkv,mp4,gif,frames")
    parser.add_argument("--cores", type=int, default=0)
    args = parser.parse_args()
    builds = []
    for contender in args.vgashow or ["vgashow=" + os.path.join(HERE, "..", "build", "vgashow")]:
        label, _, path = contender.partition("=")
        if not os.access(path, os.X_OK):
            sys.exit(f"record_speed: {path} is not a program")
        builds.append((label, os.path.abspath(path)))
    prefix = []
    if args.cores:
        cores = sorted(os.sched_getaffinity(0))[: args.cores]
        prefix = ["taskset", "-c", ",".join(map(str, cores))]
    work = tempfile.mkdtemp(prefix="record_speed.")
    try:
        contenders = []
        for label, path in builds:
            for kind in args.only.split(","):
                if kind == "frames":
                    argv = [path, "--headless", "--press-enter-at", str(ENTER_AT), "--frames",
                            os.path.join(work, "frames")]
                else:
                    argv = [path, "--record", os.path.join(work, "show." + kind)]
                contenders.append((f"{label} {kind}", prefix + argv + ["--quiet"]))
        results = {name: [] for name, _ in contenders}
        for round_number in range(args.rounds):
            shift = round_number % len(contenders)
            for name, argv in contenders[shift:] + contenders[:shift]:
                shutil.rmtree(os.path.join(work, "frames"), ignore_errors=True)
                wall, cpu = run(argv, work)
                results[name].append((wall, cpu))
                print(f"  round {round_number + 1}  {name:24} {wall:6.2f} s wall  "
                      f"{SHOW_SECONDS / wall:6.1f}x real time  CPU {cpu:5.2f} s", flush=True)
        print("medians:")
        for name, runs in results.items():
            wall = statistics.median(r[0] for r in runs)
            cpu = statistics.median(r[1] for r in runs)
            print(f"  {name:24} {wall:6.2f} s wall  {SHOW_SECONDS / wall:6.1f}x real time  "
                  f"CPU {cpu:5.2f} s")
        first = builds[0][0]
        for label, _ in builds[1:]:
            print(f"{label} against {first} in the same rounds (wall time, median of ratios):")
            for kind in args.only.split(","):
                ratios = [o[0] / r[0] for o, r in
                          zip(results[f"{label} {kind}"], results[f"{first} {kind}"])]
                print(f"  {kind:8} {statistics.median(ratios):.3f}")
        for label, _ in builds:
            if "frames" in args.only.split(",") and "mkv" in args.only.split(","):
                ratios = [f[0] / m[0] for f, m in
                          zip(results[f"{label} frames"], results[f"{label} mkv"])]
                print(f"{label}: --frames against the MKV in the same rounds: "
                      f"{statistics.median(ratios):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
