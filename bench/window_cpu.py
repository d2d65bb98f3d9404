#!/usr/bin/env python3
"""What watching the built-in show costs: `vgashow --window` beside DOSBox running our DOS build
of the same show (VGASHOW.EXE with VGAFM.COM resident), on one virtual X server.

Each round runs every contender for the same wall-clock seconds, one after the other (the order
rotating from round to round), and takes the whole process's CPU seconds (user and system, every
thread) from the kernel's resource usage of the child when it has ended. Printed per run: CPU
seconds per second over the whole run, and over the run after its first WARMUP seconds (from
/proc, so start-up is left out: the scheduler's nanoseconds of each thread where the kernel
keeps them, else clock ticks); then the medians, and each contender's ratio to DOSBox in the
same rounds. With --threads, where the CPU went, thread by thread (/proc/PID/task/*/stat).

Both play sound through SDL's dummy audio driver (there is no sound card here): the chip is
synthesised and mixed, and nothing is heard. DOSBox runs the program with a Sound Blaster 16
(--sbtype), whose OPL2 at 388h plays the music, at fixed 30000 cycles: of the settings measured
with --calibrate, the one at which the closing takes as long as in vgashow's default 486
profile (its fade runs as fast as the processor allows, and its closing line paces each frame
by the retrace, which a fast processor can reach twice within one retrace). --calibrate times Enter to the program's end with and without the fade, against
vgashow's own run of the same in virtual time, for the cycles settings it is given.

    bench/window_cpu.py [--seconds 15] [--rounds 5] [--vgashow LABEL=PATH ...] [--scales 0,2]
                        [--cycles 'fixed 30000' ...] [--sbtype sb16|none] [--no-dosbox]
                        [--threads] [--calibrate CYCLES...]

LABEL=PATH names a vgashow binary (default vgashow=build/vgashow), with arguments of its own after
it ('nosound=build/vgashow --no-sound'); several compare builds or options in the same rounds,
each at every scale (0: the default size). Extra arguments after `--` go to every vgashow run.
"""

import argparse
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")


def proc_cpu(pid):
    """CPU seconds of process `pid` so far (all threads), or None once it is gone: the
    scheduler's nanoseconds of each thread where the kernel keeps them (a process at a hundredth
    of a core runs a few clock ticks a second, which the tick counts of /proc/PID/stat would
    round to), else those tick counts."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    if os.path.exists(f"/proc/{pid}/task/{tids[0]}/schedstat"):
        total = 0
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except FileNotFoundError:
                pass  # a thread that has just ended
        return total / 1e9
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except OSError:
        return None


def thread_cpu(pid):
    """{thread name: CPU seconds} of process `pid`, threads of one name summed."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1 : text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        threads[name] = threads.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICKS
    return threads


def wait_child(proc):
    """Waits for `proc`; returns its CPU seconds and peak resident MiB from wait4."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def run_for(argv, env, seconds, warmup, cwd=None):
    """Runs `argv` for `seconds` of wall-clock time, then SIGTERM. Returns a dict of figures."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(max(0, start + warmup - time.monotonic()))
    warm_cpu = proc_cpu(proc.pid)
    warm_at = time.monotonic()
    time.sleep(max(0, start + seconds - time.monotonic()))
    end_cpu = proc_cpu(proc.pid)
    end_at = time.monotonic()
    threads = thread_cpu(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        cpu, rss = wait_child(proc)
    except KeyboardInterrupt:
        proc.kill()
        raise
    wall = time.monotonic() - start
    steady = None
    if warm_cpu is not None and end_cpu is not None:
        steady = (end_cpu - warm_cpu) / (end_at - warm_at)
    return {"whole": cpu / wall, "steady": steady, "rss": rss, "threads": threads,
            "code": proc.returncode}


class Xvfb:
    def __init__(self, work):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            sys.exit("window_cpu: Xvfb did not start")
        self.display = ":" + number

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def dosbox_config(work, cycles, program="VGASHOW", sbtype="sb16"):
    """A DOSBox set-up that runs VGAFM.COM, then the show, with sound through the mixer: the
    sound card `sbtype` (its OPL2 at 388h plays the music; none leaves the bare OPL2)."""
    path = os.path.join(work, f"dosbox-{program}-{cycles.replace(' ', '-')}-{sbtype}.conf")
    with open(path, "w") as f:
        f.write(f"""[sdl]
output=surface
autolock=false
[dosbox]
machine=vgaonly
[cpu]
core=normal
cputype=386
cycles={cycles}
[mixer]
nosound=false
[midi]
mpu401=none
[sblaster]
sbtype={sbtype}
oplmode=opl2
[gus]
gus=false
[speaker]
pcspeaker=true
tandy=off
disney=false
[autoexec]
mount c {work}/c
c:
VGAFM
{program}
echo done >DONE.TXT
exit
""")
    return path


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def calibrate(args, vgashow, work, env):
    """How long the closing takes, in DOSBox at each cycles setting and in vgashow's headless run
    (virtual time): from Enter to the program's end, once with the built-in closing fade, which
    runs as fast as the processor allows, and once with no closing effect, which leaves what the
    retrace paces (the closing line). Their difference is the fade."""
    enter = 10.0
    # The built-in show with no closing effect, as a DOS program and as a preview.
    subprocess.run([vgashow, "make", "--closing-effect", "none", "-o",
                    os.path.join(work, "c", "NOFADE.EXE")], check=True)

    def ours(settings):
        out = subprocess.run([vgashow, "--headless", "--press-enter-at", str(enter)] + settings,
                             capture_output=True, text=True, check=True).stderr
        return float(out.split("ran ")[1].split(" virtual")[0]) - enter

    total, rest = ours([]), ours(["--settings", "03,03,00,17,01"])
    print(f"vgashow, 486 profile (virtual time): Enter to end {total:.3f} s, "
          f"without the fade {rest:.3f} s, fade {total - rest:.3f} s")

    def dosbox(conf):
        done = os.path.join(work, "c", "DONE.TXT")
        if os.path.exists(done):
            os.remove(done)
        proc = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = None
        for _ in range(100):
            found = subprocess.run(["xdotool", "search", "--name", "DOSBox"], env=env,
                                   capture_output=True, text=True).stdout.split()
            if found:
                window = found[0]
                break
            time.sleep(0.1)
        time.sleep(enter)  # well inside the prompt
        subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env,
                       stderr=subprocess.DEVNULL)
        pressed = time.monotonic()
        while not os.path.exists(done) and time.monotonic() - pressed < 60:
            time.sleep(0.005)
        seconds = time.monotonic() - pressed
        proc.wait()
        return seconds

    for cycles in args.calibrate:
        with_fade, without = [], []
        for _ in range(args.rounds):
            with_fade.append(dosbox(dosbox_config(work, cycles)))
            without.append(dosbox(dosbox_config(work, cycles, "NOFADE")))
        t, r = median(with_fade), median(without)
        print(f"DOSBox cycles={cycles}: Enter to end {t:.3f} s, without the fade {r:.3f} s, "
              f"fade {t - r:.3f} s ({args.rounds} rounds, medians)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--warmup", type=float, default=3)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--vgashow", action="append", default=[], metavar="LABEL=PATH")
    parser.add_argument("--scales", default="0,2")
    parser.add_argument("--cycles", action="append", default=[], metavar="CYCLES",
                        help="DOSBox's cycles setting (repeatable; the first is the yardstick)")
    parser.add_argument("--sbtype", default="sb16",
                        help="DOSBox's sound card (sb16, the default, as a user has it; none)")
    parser.add_argument("--no-dosbox", action="store_true")
    parser.add_argument("--threads", action="store_true")
    parser.add_argument("--calibrate", nargs="+", metavar="CYCLES")
    parser.add_argument("extra", nargs="*", help="arguments for every vgashow run")
    args = parser.parse_args()
    builds = []
    for contender in args.vgashow or ["vgashow=" + os.path.join(HERE, "..", "build", "vgashow")]:
        label, _, command = contender.partition("=")
        path, *own = command.split()
        if not os.access(path, os.X_OK):
            sys.exit(f"window_cpu: {path} is not a program")
        builds.append((label, os.path.abspath(path), own))
    for tool in ["Xvfb"] + ([] if args.no_dosbox else ["dosbox", "xdotool"]):
        if shutil.which(tool) is None:
            sys.exit(f"window_cpu: {tool} is not installed")

    work = tempfile.mkdtemp(prefix="window_cpu.")
    xvfb = Xvfb(work)
    try:
        env = dict(os.environ, DISPLAY=xvfb.display, SDL_AUDIODRIVER="dummy")
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(os.path.join(work, "c"))
        subprocess.run([builds[0][1], "--export-exe", os.path.join(work, "c", "VGASHOW.EXE")],
                       check=True)
        if args.calibrate:
            calibrate(args, builds[0][1], work, env)
            return
        contenders = []
        for label, path, own in builds:
            for scale in [int(s) for s in args.scales.split(",")]:
                argv = ([path, "--window"] + (["--scale", str(scale)] if scale else []) + own +
                        args.extra)
                contenders.append((f"{label} scale {scale or 'default'}", argv, work))
        args.cycles = args.cycles or ["fixed 30000"]
        if not args.no_dosbox:
            for cycles in args.cycles:
                conf = dosbox_config(work, cycles, sbtype=args.sbtype)
                contenders.append((f"DOSBox {cycles}", ["dosbox", "-conf", conf, "-noconsole"],
                                   work))
        print(f"Xvfb {xvfb.display} 1024x768x24, {args.seconds:g} s a run, {args.rounds} rounds, "
              f"steady = after the first {args.warmup:g} s; CPU-s per s, peak RSS")
        results = {name: [] for name, _, _ in contenders}
        for round_number in range(args.rounds):
            shift = round_number % len(contenders)
            for name, argv, cwd in contenders[shift:] + contenders[:shift]:
                r = run_for(argv, env, args.seconds, args.warmup, cwd)
                results[name].append(r)
                print(f"  round {round_number + 1}  {name:32} whole {r['whole']:.4f}  steady "
                      f"{r['steady'] if r['steady'] is not None else float('nan'):.4f}  "
                      f"{r['rss']:.1f} MiB", flush=True)
        dosbox = results.get(f"DOSBox {args.cycles[0]}")
        print("medians:")
        for name, runs in results.items():
            whole = median(r["whole"] for r in runs)
            steady = median(r["steady"] for r in runs)
            line = (f"  {name:32} whole {whole:.4f}  steady {steady:.4f}  "
                    f"{median(r['rss'] for r in runs):.1f} MiB")
            if dosbox is not None and not name.startswith("DOSBox"):
                ratios = [r["whole"] / d["whole"] for r, d in zip(runs, dosbox)]
                steady_ratios = [r["steady"] / d["steady"] for r, d in zip(runs, dosbox)
                                 if r["steady"] and d["steady"]]
                line += (f"  vs DOSBox: whole {median(ratios):.3f}  "
                         f"steady {median(steady_ratios):.3f} (medians of the rounds' ratios)")
            print(line)
        if len(builds) > 1:
            first = builds[0][0]
            print(f"against {first} in the same rounds (median of the rounds' ratios):")
            for name, runs in results.items():
                if not name.startswith(first + " scale"):
                    continue
                for label, _, _ in builds[1:]:
                    other = results[label + name[len(first):]]
                    whole = median(o["whole"] / r["whole"] for o, r in zip(other, runs))
                    steady = median(o["steady"] / r["steady"] for o, r in zip(other, runs)
                                    if o["steady"] and r["steady"])
                    print(f"  {label + name[len(first):]:32} whole {whole:.3f}  steady {steady:.3f}")
        if args.threads:
            print("CPU-s per s by thread (median over the rounds):")
            for name, runs in results.items():
                names = sorted({t for r in runs for t in r["threads"]})
                parts = [f"{t} {median(r['threads'].get(t, 0) / args.seconds for r in runs):.4f}"
                         for t in names]
                print(f"  {name:32} " + ", ".join(parts))
    finally:
        xvfb.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
