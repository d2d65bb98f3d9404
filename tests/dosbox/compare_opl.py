#!/usr/bin/env python3
"""Compares the key-ons of two OPL2 register logs: DOSBox's own capture (a .dro file) and the
port writes in a vgashow trace (JSON lines).

A key-on is a write that sets the key bit of a voice (B0h-B8h bit 5) or a drum's bit in BDh
(bits 4-0, rhythm mode) where it was clear. Each is named by its voice or drum and its block
and F-number. Times count from each log's first key-on. The music's end in each log is where
the driver makes all nine carriers' release fast, one register after the other; key-ons are
compared up to the earlier end, less two ticks.

    compare_opl.py --dro FILE.dro --trace FILE.jsonl [--tick SECONDS] [--min-key-ons N]

Prints the figures; exit 0 when every key-on before the earlier end has its counterpart in the
same order, with the same voice and pitch, within two ticks, and there are at least N of them.
"""
import argparse
import json
import struct
import sys

CARRIER_RELEASES = [0x83, 0x84, 0x85, 0x8B, 0x8C, 0x8D, 0x93, 0x94, 0x95]


def read_dro(path):
    """(seconds, register, value) of every write to the first chip of a DRO 2.0 capture."""
    data = open(path, "rb").read()
    if data[:8] != b"DBRAWOPL":
        raise ValueError(f"{path}: not a DRO capture")
    major, minor = struct.unpack_from("<HH", data, 8)
    if (major, minor) != (2, 0):
        raise ValueError(f"{path}: DRO version {major}.{minor}, not 2.0")
    pairs, _ms, _hardware, fmt, compression, short_delay, long_delay, codemap_size = (
        struct.unpack_from("<IIBBBBBB", data, 12))
    if fmt != 0 or compression != 0:
        raise ValueError(f"{path}: format {fmt}, compression {compression} not understood")
    codemap = data[26:26 + codemap_size]
    at = 26 + codemap_size
    ms = 0
    writes = []
    for i in range(pairs):
        code, value = data[at + 2 * i], data[at + 2 * i + 1]
        if code == short_delay:
            ms += value + 1
        elif code == long_delay:
            ms += (value + 1) << 8
        elif code & 0x80 == 0 and code < len(codemap):
            writes.append((ms / 1000.0, codemap[code], value))
    return writes


def read_trace(path):
    """(seconds, register, value) of every OPL2 register write in a vgashow trace."""
    writes = []
    address = 0
    with open(path) as f:
        for line in f:
            if '"out"' not in line:
                continue
            e = json.loads(line)
            if e.get("kind") != "out":
                continue
            if e["port"] == 0x388:
                address = e["value"]
            elif e["port"] == 0x389:
                writes.append((e["t"], address, e["value"]))
    return writes


def key_ons(writes):
    """The key-ons, as (seconds, name), and the time the music ended (or None)."""
    registers = [0] * 256
    found = []
    end = None
    regs = [w[1] for w in writes]
    for i, (t, reg, value) in enumerate(writes):
        if end is None and regs[i:i + 9] == CARRIER_RELEASES:
            end = t
        before = registers[reg]
        registers[reg] = value
        if 0xB0 <= reg <= 0xB8 and value & 0x20 and not before & 0x20:
            voice = reg - 0xB0
            pitch = (value & 0x1F) << 8 | registers[0xA0 + voice]
            found.append((t, f"voice {voice} pitch {pitch:04X}"))
        elif reg == 0xBD and value & 0x20:
            for bit in range(5):
                if value & (1 << bit) and not (before & 0x20 and before & (1 << bit)):
                    found.append((t, f"drum bit {bit}"))
    if not found:
        return [], end
    start = found[0][0]
    return [(t - start, name) for t, name in found], None if end is None else end - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dro", required=True)
    parser.add_argument("--trace", required=True)
    parser.add_argument("--tick", type=float, default=1 / 96)
    parser.add_argument("--min-key-ons", type=int, default=1)
    args = parser.parse_args()

    theirs, their_end = key_ons(read_dro(args.dro))
    ours, our_end = key_ons(read_trace(args.trace))
    ends = [e for e in (their_end, our_end) if e is not None]
    limit = min(ends) - 2 * args.tick if ends else float("inf")
    print(f"key-ons: DOSBox {len(theirs)}, emulated {len(ours)}; music ends at "
          f"{their_end if their_end is None else round(their_end, 3)} s and "
          f"{our_end if our_end is None else round(our_end, 3)} s after the first key-on")

    compared = matched = 0
    worst = 0.0
    differences = []
    failures = []
    for i in range(max(len(theirs), len(ours))):
        a = theirs[i] if i < len(theirs) else None
        b = ours[i] if i < len(ours) else None
        if (a is None or a[0] >= limit) and (b is None or b[0] >= limit):
            continue
        compared += 1
        if a is None or b is None or a[1] != b[1]:
            failures.append(f"key-on {i}: DOSBox {a}, emulated {b}")
            continue
        difference = a[0] - b[0]
        differences.append(difference)
        worst = max(worst, abs(difference))
        if abs(difference) <= 2 * args.tick:
            matched += 1
        else:
            failures.append(f"key-on {i} ({a[1]}): {difference * 1000:+.1f} ms")
    mean = sum(differences) / len(differences) if differences else 0.0
    print(f"compared {compared} key-ons before {limit:.3f} s: {matched} match in order, voice "
          f"and pitch within two ticks ({2 * args.tick * 1000:.1f} ms); time difference "
          f"DOSBox - emulated: mean {mean * 1000:+.2f} ms, largest {worst * 1000:.2f} ms")
    for failure in failures[:20]:
        print("  " + failure)
    if failures or matched < args.min_key_ons:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
