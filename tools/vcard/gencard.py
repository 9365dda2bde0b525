#!/usr/bin/env python3
"""Writes a tachograph card download file from field values, for tests and the virtual card.

The output is the download format Korvan reads a card into: records of
  2 bytes file identifier (big-endian), 1 byte type (0 data, 1 signature; 2 data and 3
  signature of the second-generation application),
  2 bytes length N (big-endian), N bytes.
Every value comes from the options below or from a fixed, made-up pattern: no real card's or
person's data is in here. Bytes are laid out after the EU tachograph card structures
(EF Identification 0x0520 of a workshop card, EF Calibration 0x050A) and written without any
code of Korvan.

  gencard.py OUT [--kind workshop|driver] [--slots N] [--used N] [--total N] [--pointer N]
                 [--vrn-codepage C] [--vrn TEXT] [--new-time T] [--old-time T]
                 [--odometer-old V] [--vu-serial HEX16] [--cut N] [--short-identification]
                 [--gen2-slots N] [--gen2-used N] [--gen2-total N] [--gen2-pointer N]
                 [--gen2-shared N] [--gen2-zero-slot I] [--gen2-seals N] [--gen2-file-bytes N]

A workshop card with --gen2-slots N also has the second-generation application (identifier
FF 53 4D 52 44 54): its files are records of type 2 (data) and 3 (signature), its EF 0x050A a
2-byte total, a 2-byte newest-record pointer and 178-byte records (the 105 bytes of a
first-generation record, GNSS facility serial 8, remote module serial 8, VU ability 1, number
of seals 1, five seal records of 11 bytes). Second-generation slot j holds calibration
number 100 + j, except that its first --gen2-shared slots repeat the first application's
calibrations 0, 1, ... (the same calibration recorded in both). --gen2-zero-slot I writes slot
I as 178 zero bytes; --gen2-seals N writes N as every record's number of seals (default:
j % 3 + 1, at most 5 seals are written); --gen2-file-bytes N cuts the second-generation
EF 0x050A to N bytes.

Slot i (0-based) of the calibration file holds calibration number i; --new-time, --old-time,
--odometer-old and --vu-serial set slot 0 only. Times are seconds since 1970 UTC
(0xFFFFFFFF is accepted as "ffffffff"). --cut N drops the last N bytes of the whole
download, so that its last record runs past the end.
"""
import argparse
import hashlib
import struct
import sys

BASE_TIME = 1773570032  # 2026-03-15T10:20:32Z


def text(value, width, pad=b" "):
    raw = value.encode("latin-1") if isinstance(value, str) else value
    return raw[:width].ljust(width, pad)


def name(value, codepage=1, width=36, encoding="latin-1"):
    return bytes([codepage]) + text(value.encode(encoding), width - 1)


def record(fid, kind, data):
    return struct.pack(">HBH", fid, kind, len(data)) + data


def filler(fid, length):
    """Stand-in bytes for files whose content Korvan does not decode."""
    out = b""
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(b"%d-%d" % (fid, counter)).digest()
        counter += 1
    return out[:length]


def workshop_identification(short=False):
    data = bytes([0x2F])                              # issuing member state
    data += text("RUW0000000012300", 16)              # card number
    data += name("Test Issuing Authority")            # issuing authority
    data += struct.pack(">III", BASE_TIME - 86400 * 400, BASE_TIME - 86400 * 399,
                        BASE_TIME + 86400 * 330)      # issue, validity begin, expiry
    data += name("Test Workshop One")                 # workshop name
    data += name("1 Example Street, Testtown")        # workshop address
    data += name("Testmaster")                        # holder surname
    data += name("Ivan Petrovich")                    # holder first names
    data += b"ru"                                     # preferred language
    assert len(data) == 211
    return data[:150] if short else data


def calibration_record(i, args):
    old_time = BASE_TIME + i * 86400
    new_time = old_time + 3600
    odo_old = 1000 * i + 7
    serial = bytes.fromhex("%08X" % (12345600 + i)) + bytes([0x03, 0x24, 0x06, 0x4D])
    vrn = "AB%03dCD" % i
    if i == 0:
        if args.old_time is not None:
            old_time = args.old_time
        if args.new_time is not None:
            new_time = args.new_time
        if args.odometer_old is not None:
            odo_old = args.odometer_old
        if args.vu_serial:
            serial = bytes.fromhex(args.vu_serial)
        if args.vrn is not None:
            vrn = args.vrn
    encoding = "iso8859-%d" % args.vrn_codepage if 1 <= args.vrn_codepage <= 10 else "latin-1"
    data = bytes([(i % 4) + 1])                                   # purpose
    data += text("XTA%014d" % (2101000 + i), 17)                  # VIN
    data += bytes([0x2F])                                         # registration nation
    data += name(vrn, args.vrn_codepage, 14, encoding)            # registration number
    data += struct.pack(">HHH", 8000 + i, 8000 + i, 25600 + i)    # w, k, l
    data += text("315/80 R22.5", 15)                              # tyre size
    data += bytes([90])                                           # authorised speed
    data += (odo_old & 0xFFFFFF).to_bytes(3, "big")               # old odometer
    data += ((odo_old + 12) & 0xFFFFFF).to_bytes(3, "big")        # new odometer
    data += struct.pack(">III", old_time & 0xFFFFFFFF, new_time & 0xFFFFFFFF,
                        (old_time + 2 * 365 * 86400) & 0xFFFFFFFF)
    data += text("MRV-%03d-PN" % i, 16)                           # VU part number
    data += serial                                                # VU serial number
    data += bytes.fromhex("%08X" % (7654300 + i)) + bytes([0x01, 0x25, 0x02, 0x4D])
    assert len(data) == 105, len(data)
    return data


def calibration_record2(j, args):
    number = j if j < args.gen2_shared else 100 + j
    data = calibration_record(number, args)
    data += bytes.fromhex("%08X" % (5550000 + number)) + bytes([0x07, 0x25, 0x03, 0x4D])  # GNSS
    data += bytes.fromhex("%08X" % (4440000 + number)) + bytes([0x08, 0x25, 0x04, 0x4D])  # RCM
    data += bytes([0x01 if number % 2 else 0x00])                 # VU ability
    seals = (j % 3) + 1 if args.gen2_seals is None else args.gen2_seals
    data += bytes([seals & 0xFF])
    for s in range(5):
        if s < seals:
            data += bytes([s + 1]) + struct.pack(">H", 0x4D00 + s) + bytes.fromhex("%016X" % (0x5E000000 + 16 * number + s))
        else:
            data += bytes(11)
    assert len(data) == 178, len(data)
    return data


def calibrations2(args):
    used = args.gen2_slots if args.gen2_used is None else args.gen2_used
    total = used if args.gen2_total is None else args.gen2_total
    pointer = (used - 1 if used else 0) if args.gen2_pointer is None else args.gen2_pointer
    data = struct.pack(">HH", total & 0xFFFF, pointer & 0xFFFF)
    for j in range(args.gen2_slots):
        data += calibration_record2(j, args) if j < used and j != args.gen2_zero_slot else bytes(178)
    if args.gen2_file_bytes is not None:
        data = data[:args.gen2_file_bytes]
    return data


def calibrations(args):
    used = args.slots if args.used is None else args.used
    total = used if args.total is None else args.total
    pointer = (used - 1 if used else 0) if args.pointer is None else args.pointer
    data = struct.pack(">HB", total, pointer)
    for i in range(args.slots):
        data += calibration_record(i, args) if i < used else bytes(105)
    return data


def number(value):
    return int(value, 0) if not value.lower() == "ffffffff" else 0xFFFFFFFF


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--kind", choices=["workshop", "driver"], default="workshop")
    p.add_argument("--slots", type=int, default=3)
    p.add_argument("--used", type=int)
    p.add_argument("--total", type=int)
    p.add_argument("--pointer", type=int)
    p.add_argument("--vrn-codepage", type=int, default=1)
    p.add_argument("--vrn")
    p.add_argument("--new-time", type=number)
    p.add_argument("--old-time", type=number)
    p.add_argument("--odometer-old", type=number)
    p.add_argument("--vu-serial")
    p.add_argument("--cut", type=int, default=0)
    p.add_argument("--short-identification", action="store_true")
    p.add_argument("--gen2-slots", type=int, default=0)
    p.add_argument("--gen2-used", type=int)
    p.add_argument("--gen2-total", type=int)
    p.add_argument("--gen2-pointer", type=int)
    p.add_argument("--gen2-shared", type=int, default=0)
    p.add_argument("--gen2-zero-slot", type=int, default=-1)
    p.add_argument("--gen2-seals", type=int)
    p.add_argument("--gen2-file-bytes", type=int)
    args = p.parse_args()

    out = record(0x0002, 0, filler(0x0002, 25)) + record(0x0005, 0, filler(0x0005, 8))
    out += record(0xC100, 0, filler(0xC100, 194)) + record(0xC108, 0, filler(0xC108, 194))
    out += record(0x0501, 0, b"\x00\x01" + filler(0x0501, 8)) + record(0x0501, 1, filler(0x1501, 128))
    if args.kind == "workshop":
        out += record(0x0520, 0, workshop_identification(args.short_identification))
        out += record(0x0520, 1, filler(0x1520, 128))
        out += record(0x0509, 0, b"\x00\x00")
        out += record(0x050A, 0, calibrations(args))
        out += record(0x050B, 0, filler(0x050B, 16))
        if args.gen2_slots:
            out += record(0x0501, 2, b"\x00\x02" + filler(0x2501, 15)) + record(0x0501, 3, filler(0x3501, 64))
            out += record(0xC100, 2, filler(0xC100 + 2, 204)) + record(0xC108, 2, filler(0xC108 + 2, 204))
            out += record(0x0520, 2, workshop_identification()) + record(0x0520, 3, filler(0x3520, 64))
            out += record(0x050A, 2, calibrations2(args))
    else:
        out += record(0x0520, 0, filler(0x0520, 143)) + record(0x0520, 1, filler(0x1520, 128))
        out += record(0x050E, 0, struct.pack(">I", BASE_TIME)) + record(0x050E, 1, filler(0x150E, 128))
        for fid, size in ((0x0502, 1728), (0x0503, 1152), (0x0504, 2000), (0x0505, 600),
                          (0x0506, 400), (0x0507, 19), (0x0508, 46), (0x0521, 53), (0x0522, 280)):
            out += record(fid, 0, filler(fid, size))
    if args.cut:
        out = out[:-args.cut]
    with open(args.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    sys.exit(main())
