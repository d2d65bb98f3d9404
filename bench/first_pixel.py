#!/usr/bin/env python3
"""How soon a program shows its first picture: the wall time from starting `vgashow --window` (or
DOSBox running our VGASHOW.EXE with VGAFM.COM) to the first pixel of the screen that is not
black, on a virtual X server with a black root window and no window manager. The screen is read
back with XGetImage in a loop (each read takes a few milliseconds; the figure is the moment of
the read that first saw the pixel). Rounds rotate the order; printed are each run and the
medians, and each contender's ratio to DOSBox in the same rounds.

    bench/first_pixel.py [--rounds 9] [--vgashow LABEL=PATH ...] [--no-dosbox]

LABEL=PATH names a vgashow binary (default vgashow=build/vgashow), with arguments of its own
after it ('nosound=build/vgashow --no-sound').
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_cpu  # noqa: E402  (its DOSBox set-up)

HERE = os.path.dirname(os.path.abspath(__file__))


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads the root window of display `name` back."""

    def __init__(self, name):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(name.encode())
        if not self.display:
            sys.exit(f"first_pixel: cannot open display {name}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def lit(self):
        """Whether any pixel of the screen is not black."""
        image = self.x.XGetImage(self.display, self.root, 0, 0, 1024, 768, 0x00FFFFFF, 2)
        if not image:
            return False
        i = image.contents
        raw = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        self.x.XFree(ctypes.c_void_p(i.data))
        self.x.XFree(ctypes.cast(image, ctypes.c_void_p))
        return bool(raw.strip(b"\0"))


def first_pixel(argv, env, cwd, screen, timeout=10.0):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    seen = None
    try:
        while time.monotonic() - start < timeout:
            if screen.lit():
                seen = time.monotonic() - start
                break
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    # Until the screen is black again, the next run would see this one's window.
    deadline = time.monotonic() + 5
    while screen.lit() and time.monotonic() < deadline:
        time.sleep(0.01)
    return seen


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--vgashow", action="append", default=[], metavar="LABEL=PATH")
    parser.add_argument("--no-dosbox", action="store_true")
    args = parser.parse_args()
    builds = []
    for contender in args.vgashow or ["vgashow=" + os.path.join(HERE, "..", "build", "vgashow")]:
        label, _, command = contender.partition("=")
        path, *own = command.split()
        builds.append((label, os.path.abspath(path), own))
    work = tempfile.mkdtemp(prefix="first_pixel.")
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-br", "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    try:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        env.pop("WAYLAND_DISPLAY", None)
        screen = Screen(display)
        os.makedirs(os.path.join(work, "c"))
        subprocess.run([builds[0][1], "--export-exe", os.path.join(work, "c", "VGASHOW.EXE")],
                       check=True)
        contenders = [(label, [path] + own + ["--window"]) for label, path, own in builds]
        if not args.no_dosbox:
            conf = window_cpu.dosbox_config(work, "fixed 20000")
            contenders.append(("DOSBox", ["dosbox", "-conf", conf, "-noconsole"]))
        results = {name: [] for name, _ in contenders}
        for round_number in range(args.rounds):
            shift = round_number % len(contenders)
            for name, argv in contenders[shift:] + contenders[:shift]:
                seen = first_pixel(argv, env, work, screen)
                results[name].append(seen)
                print(f"  round {round_number + 1}  {name:16} "
                      f"{'never' if seen is None else f'{1000 * seen:.1f} ms'}", flush=True)
        print("medians:")
        dosbox = results.get("DOSBox")
        for name, runs in results.items():
            seen = [r for r in runs if r is not None]
            line = f"  {name:16} {1000 * statistics.median(seen):.1f} ms" if seen else \
                f"  {name:16} never"
            if dosbox and name != "DOSBox":
                ratios = [r / d for r, d in zip(runs, dosbox) if r and d]
                if ratios:
                    line += f"  vs DOSBox {statistics.median(ratios):.2f} (median of the rounds' ratios)"
            print(line)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
