#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: make_seeds.py OUT_FOLDER

One folder per target under OUT_FOLDER (emptied first), each file one valid input. The
inputs come from this project's own test tools and data: the VU simulator's answers
(tools/vusim), the virtual card's downloads (tools/vcard/gencard.py), the code-page tables and
the language files, and files written here after their byte layouts (calibration files,
the web service's blobs, config.cfg, the servers' replies). Nothing here uses Korvan's code.

Where a target reads control bytes before its payload (see the target's source), the seed
carries them in the same order.
"""
import base64
import collections
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "vusim"))

import simbytes  # noqa: E402
import simvu  # noqa: E402


class Corpus:
    def __init__(self, folder):
        self.folder = folder

    def add(self, target, name, data):
        path = os.path.join(self.folder, target)
        os.makedirs(path, exist_ok=True)
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(path, name), "wb") as f:
            f.write(bytes(data))


# --- the device link ------------------------------------------------------------------------

def tunnel_write(seq, cmd, data=b""):
    inner = bytes([seq, cmd]) + data
    body = (len(inner) + 1).to_bytes(2, "little") + inner
    return bytes([0x2E, 0x01, 0x06, 0xC0]) + body + bytes([simbytes.tunnel_crc8(body)])


def vu_conversation(family, path):
    """(request, [answers]) of one simulated VU over a typical session."""
    config = simvu.Config()
    config.family = family
    config.clock = 1773570032
    vu = simvu.Vu(config, collections.Counter(), lambda *_: None)
    requests = [bytes([0x81]), bytes([0x10, 0x85])]
    if family == 1:
        ids = [0x2001, 0x6901, 0x0202, 0x0602, 0x1702, 0x1300, 0x1600, 0x1200, 0x0BF9, 0x0205]
    else:
        ids = [0xF192, 0xF18C, 0xFD5B]
    ids += [ident for ident, _, _ in simvu.PARAMETERS[:12]] + [0x0999]
    low_first = family == 1 and path != simvu.PATH_K12
    for ident in ids:
        wire = bytes([ident & 0xFF, ident >> 8]) if low_first else bytes([ident >> 8, ident & 0xFF])
        requests.append(bytes([0x22]) + wire)
    requests.append(bytes([0x2E, 0x01, 0x04] if low_first else [0x2E, 0x04, 0x01]) + bytes([0x40, 0x1F]))
    requests += [tunnel_write(1, 0x11), bytes([0x22, 0x01, 0x06]),
                 tunnel_write(2, 0x20, b"data"), bytes([0x3E]), bytes([0x99]), bytes([0x82])]
    return [(r, vu.handle(r, path)) for r in requests]


def seeds_link(corpus):
    for family in (1, 2, 3, 4):
        for path in (simvu.PATH_K11, simvu.PATH_K12):
            talk = vu_conversation(family, path)
            answers = [a for _, answers in talk for a in answers]
            frames = b"".join(simbytes.answer_frame(a) for a in answers)
            name = "family%d-%s" % (family, path)
            channel = 0x11 if path == simvu.PATH_K11 else 0x12
            # Asynchronous parser: flags, the outstanding requests, a split, the channel bytes.
            flags = (family - 1) | (0x10 if channel == 0x12 else 0)
            ids = [a[1] << 8 | a[2] for a in answers if len(a) >= 3 and a[0] in (0x62, 0x6E)][:7]
            head = bytes([flags, len(ids)]) + b"".join(i.to_bytes(2, "big") for i in ids)
            corpus.add("link_async", name, head + bytes([min(len(frames), 200) // 2]) + frames)
            corpus.add("link_async", name + "-damaged",
                       head + bytes([0]) + frames[:40] + simbytes.answer_frame(answers[-1], corrupt=True))
            # Synchronous reader: the answers in envelopes (adapter) or raw (direct line).
            mode_channel = {0x11: 1, 0x12: 2}[channel] << 2
            enveloped = b"".join(simbytes.envelope(channel, simbytes.answer_frame(a)) for a in answers)
            corpus.add("link_sync", name + "-adapter", bytes([mode_channel]) + enveloped)
            corpus.add("link_sync", name + "-fallback", bytes([mode_channel | 0x02]) + enveloped)
            # The same bytes from a slow line: at most 1 (or 3) bytes a read.
            corpus.add("link_sync", name + "-slow", bytes([mode_channel | 1 << 5]) + enveloped)
            if path == simvu.PATH_K11:
                corpus.add("link_sync", name + "-direct", bytes([0x01 | mode_channel]) + frames)
                corpus.add("link_sync", name + "-direct-slow", bytes([0x01 | mode_channel | 3 << 5]) + frames)
            # The tunnel read-backs the VU gave.
            for i, (request, replies) in enumerate(talk):
                for a in replies:
                    if a[:3] == bytes([0x62, 0x01, 0x06]):
                        corpus.add("tunnel", "%s-%d" % (name, i), bytes([0x00, 0x11, i]) + a)
    # Adapter channels besides the K-line: control, module, impulse, and one interleaving.
    answer = simbytes.answer_frame(bytes([0x62, 0xF1, 0x90]) + b"WDB9634031L123456")
    mixed = (simbytes.envelope(0x13, bytes([1, 2, 3, 4, 5])) + simbytes.envelope(0x15, bytes(9))
             + simbytes.envelope(0x11, answer[:6]) + simbytes.envelope(0x14, b"module")
             + simbytes.envelope(0x11, answer[6:]))
    corpus.add("link_sync", "mixed-channels", bytes([1 << 2]) + mixed)
    corpus.add("link_sync", "impulse", bytes([5 << 2]) + simbytes.envelope(0x15, bytes(range(9))))
    corpus.add("link_sync", "adapter-hello", bytes([1 << 2]) + simbytes.adapter_hello_frame())


def seeds_values(corpus):
    samples = {
        1: [(1234567).to_bytes(4, "little")], 2: [(8000).to_bytes(2, "little")], 3: [bytes([90])],
        4: [bytes.fromhex("00BC614E0324064D")],
        5: [b"WDB9634031L123456", b"internet\x00\x00\x00", b"ABC   ", b"internet" + bytes(9),
            bytes.fromhex("C0C1C2") + b" 12" + bytes(11)],
        6: [b"\x01AB 123 CD     ", b"\x05\xc0\xc1\xc2 123", b"\x0bxyz"],
        7: [bytes(range(16)), bytes([0, 1, 0, 1] * 25)],
        8: [(1773570032).to_bytes(4, "little")],
        9: [simbytes.vu_clock_bytes(1773570032) + bytes([125, 128]),
            simbytes.vu_clock_bytes(1773570032) + bytes([0, 3])],
        10: [bytes([0x20, 0x26, 0x03, 0x15, 0x00, 0x00]), bytes(6)],
        11: [bytes([0x20, 0x26, 0x03, 0x15]), bytes([0xFF, 0xFF, 0xFF, 0xFF])],
    }
    for kind, raws in samples.items():
        for i, raw in enumerate(raws):
            for flags in (0x00, 0x01, 0x02, 0x03):
                corpus.add("values", "type%d-%d-%d" % (kind, i, flags), bytes([kind, flags]) + raw)


def seeds_dataparsers(corpus):
    nkm = bytearray(106)
    nkm[0:8] = bytes.fromhex("00BC614E0324064D")
    nkm[32:38] = bytes.fromhex("190315102030")
    nkm[38:44] = b"\x01Maker"
    thermo = bytearray(40)
    thermo[20:23] = bytes.fromhex("C0C1C2")
    card = bytearray(80)
    card[56:60] = bytes.fromhex("C8C2C0CD")
    samples = [
        (0, bytes(nkm)), (1, bytes.fromhex("01020304190315102030")),
        (2, bytes.fromhex("07FEFF01020304053412" "00FF0809FF7F")), (3, bytes.fromhex("0A0B0CFF")),
        (4, bytes(thermo)), (5, bytes.fromhex("F6E80318FC7F0100FFFF")), (6, bytes.fromhex("0100FFFF2800280A")),
        (7, bytes(card)), (8, b"$GPRMC,123519,A,5545.1234,N,03723.1187,E,022.4,084.4,230319,003.1,W,A"),
        (9, bytes.fromhex("260315102032")),
        (10, bytes.fromhex("03000C00")), (14, b"1234" + bytes(60)), (15, b"host" + bytes(124) + bytes.fromhex("901F")),
        (16, b"\x02net" + bytes(62) + b"key" + bytes(62)), (17, bytes.fromhex("01000000020000000300000004")),
        (18, bytes.fromhex("01021000000" "0FFFFFFFF")), (19, bytes.fromhex("01000203000400050600")),
        (20, bytes.fromhex("016100026263")), (21, bytes.fromhex("0100020003")),
    ]
    for i, (selector, raw) in enumerate(samples):
        corpus.add("dataparsers", "%02d-%d" % (i, selector), bytes([selector]) + raw)


# --- files ----------------------------------------------------------------------------------

def clb_image(records):
    out = b""
    for key in sorted(records, key=lambda k: k.encode("utf-8")):
        value, text = records[key]
        units = text.encode("utf-16-le")
        out += key.encode("utf-8") + b"\x00" + struct.pack("<qI", value, len(units) // 2) + units
    return out + b"\x00"


def seeds_files(corpus):
    calibration = {
        "VehicleIdentificationNumber": (0, "WDB9634031L123456"),
        "VehicleRegistrationNumber": (0, "А 123 ВС 77"),
        "wVehicleCharacteristicConstant": (8000, "8000"),
        "NextCalibrationDate": (1798761600, "2027-01-01"),
        "CurrentDateTime": (1773570032, "15.03.2026 10:20"),
        "OrderDate": (1773570032, "15.03.2026 10:20"),
        "VUSerNo": (0, "00123456/12 34/56/FA"),
        "iscalibration": (1, ""),
        "OrderNo": (0, "42"),
    }
    image = clb_image(calibration)
    corpus.add("clb", "calibration.clb", image)
    corpus.add("clb", "cut.clb", image[:len(image) // 2])
    corpus.add("clb", "empty.clb", b"\x00")

    def cfg(pairs):
        return b"".join(k.encode() + b"\t" + base64.b64encode(v.encode("utf-8")) + b"\n" for k, v in pairs)

    settings = [("owner_name", "ООО Мастерская"), ("owner_address", "Testtown, 1 Example Street"),
                ("owner_code", "RUS0042"), ("owner_fbunumber", "0042"), ("printer_cert", "PDF"),
                ("printer_nakleika", "Brother PT-2430PC"), ("calibration_folder", "/tmp/korvan-cal"),
                ("master", "Testmaster"), ("master", "Second Master"), ("language", "ru"),
                ("checkallcomports", "1"), ("disablebluetoothonexit", "0"),
                ("accessemail", "master@example.test"), ("accesstoken", "KVS1" + "x" * 40),
                ("autosync", "1"), ("emulationmode", "0"), ("saveddistanse", "200"),
                ("checkforupdates", "1"), ("ResultLabel", "OK"), ("emulation_socket_type", "7")]
    corpus.add("settings", "config.cfg", cfg(settings))
    corpus.add("settings", "crlf.cfg", cfg(settings[:6]).replace(b"\n", b"\r\n"))

    for code in ("en", "ru"):
        with open(os.path.join(ROOT, "resources", "languages", "language_%s.txt" % code), "rb") as f:
            lines = f.read().split(b"\n")
        # Pieces of the real files: small inputs keep the fuzzer fast.
        for start in range(0, min(len(lines), 400), 100):
            corpus.add("language", "language_%s-%d.txt" % (code, start), b"\n".join(lines[start:start + 100]))
    corpus.add("language", "bom.txt", b"\xef\xbb\xbfKEY\tText\\nsecond line\r\nOTHER\t\tx\n")

    for sub, name in [("ISO8859", "8859-1.TXT"), ("ISO8859", "8859-5.TXT"), ("ISO8859", "8859-7.TXT"),
                      ("MICSFT", "CP1251.TXT")]:
        with open(os.path.join(ROOT, "data", sub, name), "rb") as f:
            corpus.add("codepages", name, f.read())
    # A character listed for two bytes, the higher first (the first encodes it), a byte listed
    # twice (the last decodes it) and a byte mapped to U+0000.
    corpus.add("codepages", "doubles.TXT", b"0x80\t0x0410\n0x41\t0x0410\n0x42\t0x0042\n0x42\t0x0043 # again\n"
               b"0x43\t0x0000\n")


def put_string(text):
    raw = text.encode("utf-8")
    return struct.pack("<i", len(raw)) + raw


def section(name, data):
    return put_string(name) + struct.pack("<i", len(data)) + data


def seeds_blobs(corpus):
    customers = [("ООО Перевозчик", "Testtown", "MAN", "TGX"), ("Second Fleet", "", "Volvo", "FH")]
    data = struct.pack("<i", len(customers)) + b"".join(b"".join(put_string(f) for f in c) for c in customers)
    misc = struct.pack("<ii", 1773570032, 1) + section("lastorderno", b"42") + section("customers", data)
    corpus.add("miscdb", "miscdb", misc + section("eof", b""))
    corpus.add("miscdb", "no-eof", misc)

    cards = [("RUW0000000012300", "Test Workshop One", "1 Example Street", "Testmaster", "Ivan")]
    data = struct.pack("<i", len(cards)) + b"".join(b"".join(put_string(f) for f in c) for c in cards)
    calibrations = struct.pack("<i", 2)
    for i in range(2):
        calibrations += (put_string("RUW0000000012300") + struct.pack("<i", i + 1)
                         + put_string("XTA%014d" % i) + put_string("AB%03dCD" % i)
                         + struct.pack("<iii", 8000, 8000, 3200) + put_string("315/80 R22.5")
                         + struct.pack("<iiiiii", 90, 1000, 1012, 1773570032, 1773573632, 1836642032)
                         + put_string("MRV-000-PN") + put_string("00BC614E0324064D"))
    card = (struct.pack("<ii", 1773570032, 1) + section("cards", data)
            + section("cardcalibrations", calibrations) + section("eof", b""))
    corpus.add("carddb", "carddb", card)


def seeds_card(corpus):
    gencard = os.path.join(ROOT, "tools", "vcard", "gencard.py")
    variants = {
        "workshop": [], "one-slot": ["--slots", "1"], "wrapped": ["--slots", "4", "--pointer", "1"],
        "part-used": ["--slots", "5", "--used", "2"], "codepage5": ["--vrn-codepage", "5", "--vrn", "АВ123"],
        "invalid-times": ["--new-time", "ffffffff", "--old-time", "0"], "driver": ["--kind", "driver"],
        "cut": ["--cut", "7"], "short-identification": ["--short-identification"],
        # Second-generation application: both applications, one calibration in both, and its
        # damaged forms.
        "gen2": ["--gen2-slots", "3", "--gen2-shared", "1"],
        "gen2-pointer-past-end": ["--gen2-slots", "2", "--gen2-pointer", "300"],
        "gen2-total-above-255": ["--slots", "1", "--gen2-slots", "2", "--gen2-total", "1000"],
        "gen2-slot-cut": ["--gen2-slots", "2", "--gen2-file-bytes", "300"],
        "gen2-zero-slot": ["--gen2-slots", "3", "--gen2-zero-slot", "1"],
        "gen2-seals-above-5": ["--gen2-slots", "2", "--gen2-seals", "200"],
        "gen2-head-cut": ["--gen2-slots", "1", "--gen2-file-bytes", "3"],
    }
    with tempfile.TemporaryDirectory() as tmp:
        for name, args in variants.items():
            out = os.path.join(tmp, name)
            subprocess.run([sys.executable, gencard, out] + args, check=True)
            with open(out, "rb") as f:
                corpus.add("card", name, f.read())


def seeds_replies(corpus):
    compact = {"separators": (",", ":")}
    corpus.add("sync", "token", json.dumps({"access_token": "abc.def", "token_type": "bearer", "expires_in": 86400}, **compact))
    rows = [{"id": 10 + i, "FileName": "2026_03/2026_03_15/cal%d.clb" % i, "Modified": 1773570032 + i,
             "VehicleRegistrationNumber": "А 123 ВС 77", "Deleted": 0} for i in range(3)]
    corpus.add("sync", "listing", json.dumps(rows, **compact))
    corpus.add("sync", "listing-escaped", json.dumps(rows, separators=(",", ":"), ensure_ascii=True))
    corpus.add("sync", "upload", json.dumps({"id": 11, "Modified": 1773570099}, **compact))
    corpus.add("sync", "flat", '{"id":"12","FileName":"a,b.clb","Note":"x:y"}')
    corpus.add("sync", "flat-list", '[{"id":1,"a":"b"},{"id":2,"a":"c"}]')
    corpus.add("sync", "empty", "[]")

    corpus.add("update", "version", "3.4.121\r\nhttp://127.0.0.1/GetKorvan.php?getfile=1\r\n")
    corpus.add("update", "version-old", "3.4.120\n")
    listing = ("TachoFirmware:\n120\thardware2mid/MV_2_120.tcf\n121\thardware3mid/MV_3_121.tcf\n"
               "5\tbluetooth/btupdate0005.btf\n7\tres_7.tcr\n0\tbad.tcf\n3\t../escape.tcf\n")
    corpus.add("update", "firmware-list", listing)
    resources = bytearray(1200)
    resources[1188:1192] = (7).to_bytes(4, "little")
    corpus.add("update", "resources.tcr", bytes(resources))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    corpus = Corpus(out)
    seeds_link(corpus)
    seeds_values(corpus)
    seeds_dataparsers(corpus)
    seeds_files(corpus)
    seeds_blobs(corpus)
    seeds_card(corpus)
    seeds_replies(corpus)


if __name__ == "__main__":
    main()
