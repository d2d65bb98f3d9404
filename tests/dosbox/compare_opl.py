#!/usr/bin/env python3
"""Compares two OPL2 register logs: DOSBox's own capture (a .dro file) and the port writes in a
vgashow trace (JSON lines).

A key-on is a write that sets the key bit of a voice (B0h-B8h bit 5) or a drum's bit in BDh
(bits 4-0, rhythm mode) where it was clear. Each is named by its voice or drum and its block
and F-number. Times count from each log's first key-on. The music's end in each log is where
the driver writes 13h to register 83h (six times in a row; DOSBox keeps the first) and then
BDh and the key-offs (DOSBox leaves out those that change nothing); an instrument's load
writes E0h after 83h. Key-ons are compared up to the earlier end,
less two ticks, and so are the register writes themselves, from each log's first key-on (the
capture starts there, after the registers' values as they stood): the same registers with the
same values in the same order. DOSBox captures only the writes that change a register, so
both logs are compared in those; a register that the trace never wrote holds, for that, what it
held in DOSBox when the capture started (the state of a chip that other programs wrote).

    compare_opl.py --dro FILE.dro --trace FILE.jsonl [--tick SECONDS] [--min-key-ons N]

Prints the figures; exit 0 when every key-on before the earlier end has its counterpart in the
same order, with the same voice and pitch, within two ticks, there are at least N of them, and
the writes before the earlier end are the same in both logs.
"""
import argparse
import json
import struct
import sys

END_REGISTER, END_VALUE = 0x83, 0x13


def is_end(writes, i):
    """Whether the music's end begins at write i."""
    if writes[i][1:] != (END_REGISTER, END_VALUE):
        return False
    while i < len(writes) and writes[i][1] == END_REGISTER:
        i += 1
    return i < len(writes) and (writes[i][1] == 0xBD or 0xA0 <= writes[i][1] <= 0xB8)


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


def key_ons(writes, initial=None):
    """The key-ons, as (seconds, name), the time the music ended (or None), and the writes from
    the first key-on that change a register, as (seconds, register, value), with the same
    times. `initial` gives registers that `writes` never wrote before a write a value."""
    registers = [0] * 256
    known = [None] * 256
    changes = []
    found = []
    end = None
    first = None
    for i, (t, reg, value) in enumerate(writes):
        if end is None and first is not None and is_end(writes, i):
            end = t
        before = registers[reg]
        registers[reg] = value
        held = known[reg] if known[reg] is not None else (initial or {}).get(reg, 0)
        known[reg] = value
        count = len(found)
        if 0xB0 <= reg <= 0xB8 and value & 0x20 and not before & 0x20:
            voice = reg - 0xB0
            pitch = (value & 0x1F) << 8 | registers[0xA0 + voice]
            found.append((t, f"voice {voice} pitch {pitch:04X}"))
        elif reg == 0xBD and value & 0x20:
            for bit in range(5):
                if value & (1 << bit) and not (before & 0x20 and before & (1 << bit)):
                    found.append((t, f"drum bit {bit}"))
        if first is None and len(found) > count:
            first = i
        if first is not None and value != held:
            changes.append((t, reg, value))
    if not found:
        return [], end, []
    start = found[0][0]
    return ([(t - start, name) for t, name in found], None if end is None else end - start,
            [(t - start, reg, value) for t, reg, value in changes])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dro", required=True)
    parser.add_argument("--trace", required=True)
    parser.add_argument("--tick", type=float, default=1 / 96)
    parser.add_argument("--min-key-ons", type=int, default=1)
    args = parser.parse_args()

    dro = read_dro(args.dro)
    theirs, their_end, their_writes = key_ons(dro)
    # The capture opens with the values of all registers that are not 0, then the key-on
    # that started it.
    opening = next(i for i, (_, reg, value) in enumerate(dro) if 0xB0 <= reg <= 0xB8 and
                   value & 0x20 or reg == 0xBD and value & 0x3F > 0x20) if theirs else 0
    at_start = {reg: value for _, reg, value in dro[:opening]}
    ours, our_end, our_writes = key_ons(read_trace(args.trace), at_start)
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

    # The writes before the earlier end, less two ticks: one sequence in both, but for writes
    # so near that limit that one log has them before it and the other not.
    a = [(reg, value) for t, reg, value in their_writes if t < limit]
    b = [(reg, value) for t, reg, value in our_writes if t < limit]
    n = min(len(a), len(b))
    differ = next((i for i in range(n) if a[i] != b[i]), None)
    longer = their_writes if len(a) > len(b) else our_writes
    tail_ok = all(t >= limit - 2 * args.tick for t, _, _ in longer[n:max(len(a), len(b))])
    print(f"register writes before {limit:.3f} s: DOSBox {len(a)}, emulated {len(b)}; "
          + ("the same in order" if differ is None and tail_ok else "they differ"))
    if differ is not None:
        print(f"  write {differ}: DOSBox {a[differ][0]:02X}={a[differ][1]:02X}, emulated "
              f"{b[differ][0]:02X}={b[differ][1]:02X}")
        failures.append("writes differ")
    elif not tail_ok:
        print(f"  {abs(len(a) - len(b))} writes more in one log, not only at the end")
        failures.append("writes differ")
    if failures or matched < args.min_key_ons:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
