#!/usr/bin/env python3
"""How soon a program shows its first picture: the wall time from starting `vgashow --window` (or
DOSBox running our VGASHOW.EXE with VGAFM.COM) to the first pixel of the screen that is not
black, on a virtual X server with a black root window and no window manager. The screen is read
back in a loop through memory shared with the server (a read takes about a millisecond; the
figure is the moment of the read that first saw the pixel; without MIT-SHM through the socket,
several milliseconds a read). Rounds rotate the order; printed are each run and the
medians, and each contender's ratio to DOSBox in the same rounds.

    bench/first_pixel.py [--rounds 9] [--vgashow LABEL=PATH ...] [--no-dosbox] [--bare]

LABEL=PATH names a vgashow binary (default vgashow=build/vgashow), with arguments of its own
after it ('nosound=build/vgashow --no-sound'). Each is run with --window, or with --bare as a
user types it, with no arguments (it looks for a display, then opens the window).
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


class ShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int),
                ("shmaddr", ctypes.c_void_p), ("readOnly", ctypes.c_int)]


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
        self.shared = self._share_memory()

    def _share_memory(self):
        """The screen read into memory shared with the server (MIT-SHM), where it offers that: a
        read then takes a fraction of a millisecond and holds the server up for no longer, where
        one through the socket (3 MB) takes several, in which the contenders' own requests wait and
        after which a picture shown during it is seen."""
        try:
            ext = ctypes.CDLL("libXext.so.6")
            libc = ctypes.CDLL(None, use_errno=True)
        except OSError:
            return None
        ext.XShmQueryExtension.argtypes = [ctypes.c_void_p]
        if not ext.XShmQueryExtension(self.display):
            return None
        self.x.XDefaultVisual.restype = ctypes.c_void_p
        self.x.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        ext.XShmCreateImage.restype = ctypes.POINTER(XImage)
        ext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint,
                                        ctypes.c_int, ctypes.c_char_p,
                                        ctypes.POINTER(ShmSegmentInfo), ctypes.c_uint,
                                        ctypes.c_uint]
        ext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(ShmSegmentInfo)]
        ext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XImage),
                                     ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
        self.segment = ShmSegmentInfo()
        image = ext.XShmCreateImage(self.display, self.x.XDefaultVisual(self.display, 0),
                                    self.x.XDefaultDepth(self.display, 0), 2, None,
                                    ctypes.byref(self.segment), 1024, 768)
        if not image:
            return None
        size = image.contents.bytes_per_line * image.contents.height
        self.segment.shmid = libc.shmget(0, size, 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
        if self.segment.shmid < 0:
            return None
        address = libc.shmat(self.segment.shmid, None, 0)
        libc.shmctl(self.segment.shmid, 0, None)  # IPC_RMID: gone when both detach
        if address in (None, ctypes.c_void_p(-1).value):
            return None
        self.segment.shmaddr = address
        image.contents.data = address
        if not ext.XShmAttach(self.display, ctypes.byref(self.segment)):
            return None
        self.x.XSync(self.display, 0)
        self.ext, self.size = ext, size
        # Compared whole with memcmp, in place: far quicker than a copy and a scan for a byte.
        self.black = bytes(size)
        self.memcmp = libc.memcmp
        self.memcmp.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        return image

    def lit(self):
        """Whether any pixel of the screen is not black."""
        if self.shared:
            if not self.ext.XShmGetImage(self.display, self.root, self.shared, 0, 0, 0x00FFFFFF):
                return False
            return self.memcmp(self.segment.shmaddr, self.black, self.size) != 0
        image = self.x.XGetImage(self.display, self.root, 0, 0, 1024, 768, 0x00FFFFFF, 2)
        if not image:
            return False
        i = image.contents
        raw = ctypes.string_at(i.data, i.bytes_per_line * i.height)
        self.x.XFree(ctypes.c_void_p(i.data))
        self.x.XFree(ctypes.cast(image, ctypes.c_void_p))
        return raw != bytes(len(raw))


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
            time.sleep(0.0005)  # the server mostly left to the contender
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
    parser.add_argument("--bare", action="store_true", help="vgashow without --window")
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
        window = [] if args.bare else ["--window"]
        contenders = [(label, [path] + own + window) for label, path, own in builds]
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
