#!/usr/bin/env python3
"""A virtual tachograph card for pcscd's vsmartcard reader driver (vpcd).

It connects to vpcd's TCP port on 127.0.0.1 and speaks vpcd's protocol: every message is a
2-byte big-endian length and a payload; a 1-byte payload is a control (0 power off, 1 power
on, 2 reset, 4 ATR request: only the ATR request is answered), anything longer is an APDU,
answered with the response bytes and the status word. Standard library only; no code of
Korvan.

The card's files are the data records of a card download file (see gencard.py): records of
type 0 are the files of the first-generation application (and of the master file), records of
type 2 those of the second-generation application, which the card has only when the download
holds some. It answers:
  00 A4 04 0C 06 FF 54 41 43 48 4F   select the tachograph application
  00 A4 04 0C 06 FF 53 4D 52 44 54   select the second-generation application (6A82 when absent)
  00 A4 02 0C 02 hi lo               select an elementary file (6A82 when absent)
  00 B0 off_hi off_lo Le             read binary: 6B00 at or past the end of the file,
                                     6700 when the piece runs past the end
  00 D6 off_hi off_lo Lc data        update binary
  80 2A 90 00                        hash of the selected file
  00 2A 9E 9A 80                     signature of the hash: 128 made-up bytes
  00 2A 9E 9A 00                     in the second application: a made-up ECDSA-sized
                                     signature (--gen2-signature-bytes, 64 by default)
Other commands get 6D00.

  vcard.py --port P --download FILE [--long-limit N] [--pull-after-bytes N] [--read-delay-ms N]

--long-limit N: a read asking for more than N bytes gets 6700 (a card with a short buffer).
--pull-after-bytes N: the card leaves the reader (the connection is closed) once it has
  served N bytes of READ BINARY data.
--read-delay-ms N: each READ BINARY answer waits N ms (a slow card).
--gen2-long-limit N: as --long-limit, for the second application's files only.
--gen2-wrong-length: every READ BINARY in the second application gets 6700.
--gen2-pull-after-bytes N: as --pull-after-bytes, counting the second application's bytes.
On start it prints "READY" once connected, then one line per file command, for tests to
check what was asked: "APP AID SW" (hexadecimal), "SELECT FFFF SW", "READ FFFF OFFSET LENGTH SW" (hexadecimal identifier
and status word, decimal offset and length), and "PULLED" when it leaves the reader. It ends
when vpcd closes the connection, on SIGTERM or at the end of its stdin.
"""
import argparse
import hashlib
import socket
import struct
import sys
import threading
import time
import os

ATR = bytes.fromhex("3B80800101")  # T=0 and T=1 offered, no historical bytes; TCK = XOR of T0..TD2
AID = bytes.fromhex("FF544143484F")
AID2 = bytes.fromhex("FF534D524454")


def load_download(path):
    files = {}
    files2 = {}
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos + 5 <= len(data):
        fid, kind, length = struct.unpack(">HBH", data[pos:pos + 5])
        body = data[pos + 5:pos + 5 + length]
        pos += 5 + length
        if kind == 0:
            files[fid] = bytearray(body)
        elif kind == 2:
            files2[fid] = bytearray(body)
    return files, files2


class Card:
    def __init__(self, files, files2, long_limit, pull_after, delay_ms, args):
        self.files1 = files
        self.files2 = files2
        self.files = files
        self.gen2 = False
        self.args = args
        self.served2 = 0
        self.long_limit = long_limit
        self.pull_after = pull_after
        self.delay = delay_ms / 1000.0
        self.selected = None
        self.app_selected = False
        self.served = 0
        self.pulled = False

    def apdu(self, a):
        if len(a) < 4:
            return b"\x67\x00"
        cla, ins, p1, p2 = a[0], a[1], a[2], a[3]
        if cla == 0x00 and ins == 0xA4 and p1 == 0x04:
            aid = bytes(a[5:5 + a[4]])
            answer = b"\x6A\x82"
            if aid == AID or (aid == AID2 and self.files2):
                self.app_selected = True
                self.gen2 = aid == AID2
                self.files = self.files2 if self.gen2 else self.files1
                self.selected = None
                answer = b"\x90\x00"
            print("APP %s %s" % (aid.hex().upper(), answer.hex().upper()), flush=True)
            return answer
        if cla == 0x00 and ins == 0xA4 and p1 == 0x02 and len(a) >= 7:
            fid = (a[5] << 8) | a[6]
            answer = b"\x6A\x82"
            if fid in self.files:
                self.selected = fid
                answer = b"\x90\x00"
            print("SELECT %04X %s" % (fid, answer.hex().upper()), flush=True)
            return answer
        if cla == 0x00 and ins == 0xB0:
            answer = self.read_binary(a)
            print("READ %04X %d %d %s" % (self.selected or 0, (p1 << 8) | p2, a[4] if len(a) > 4 else 0,
                                         answer[-2:].hex().upper() if answer else "PULLED"), flush=True)
            return answer
        return self.other(a)

    def read_binary(self, a):
        p1, p2 = a[2], a[3]
        if self.selected is None:
            return b"\x69\x86"
        if self.delay:
            time.sleep(self.delay)
        offset = (p1 << 8) | p2
        le = a[4] if len(a) > 4 else 0
        le = le or 256
        body = self.files[self.selected]
        if offset >= len(body):
            return b"\x6B\x00"
        if offset + le > len(body) or (self.long_limit and le > self.long_limit):
            return b"\x67\x00"
        if self.gen2 and (self.args.gen2_wrong_length or
                          (self.args.gen2_long_limit and le > self.args.gen2_long_limit)):
            return b"\x67\x00"
        self.served += le
        if self.pull_after and self.served >= self.pull_after:
            self.pulled = True
            return None
        if self.gen2:
            self.served2 += le
            if self.args.gen2_pull_after_bytes and self.served2 >= self.args.gen2_pull_after_bytes:
                self.pulled = True
                return None
        return bytes(body[offset:offset + le]) + b"\x90\x00"

    def other(self, a):
        cla, ins, p1, p2 = a[0], a[1], a[2], a[3]
        if cla == 0x00 and ins == 0xD6:
            if self.selected is None:
                return b"\x69\x86"
            offset = (p1 << 8) | p2
            data = a[5:5 + a[4]]
            body = self.files[self.selected]
            if offset + len(data) > len(body):
                return b"\x67\x00"
            body[offset:offset + len(data)] = data
            return b"\x90\x00"
        if bytes(a[:4]) == b"\x80\x2A\x90\x00":
            return b"\x90\x00" if self.selected is not None else b"\x69\x86"
        if self.gen2 and bytes(a[:4]) == b"\x00\x2A\x9E\x9A":
            digest = hashlib.sha256(bytes(self.files.get(self.selected, b""))).digest()
            return (digest * 5)[:self.args.gen2_signature_bytes] + b"\x90\x00"
        if bytes(a[:5]) == b"\x00\x2A\x9E\x9A\x80":
            digest = hashlib.sha256(bytes(self.files.get(self.selected, b""))).digest()
            return (digest * 4)[:128] + b"\x90\x00"
        return b"\x6D\x00"


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--download", required=True)
    p.add_argument("--long-limit", type=int, default=0)
    p.add_argument("--pull-after-bytes", type=int, default=0)
    p.add_argument("--read-delay-ms", type=int, default=0)
    p.add_argument("--connect-timeout", type=float, default=10.0)
    p.add_argument("--gen2-long-limit", type=int, default=0)
    p.add_argument("--gen2-wrong-length", action="store_true")
    p.add_argument("--gen2-pull-after-bytes", type=int, default=0)
    p.add_argument("--gen2-signature-bytes", type=int, default=64)
    args = p.parse_args()

    files, files2 = load_download(args.download)
    card = Card(files, files2, args.long_limit, args.pull_after_bytes, args.read_delay_ms, args)

    # The parent going away (end of stdin) ends the card too.
    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except Exception:
            pass
        os._exit(0)
    threading.Thread(target=watch_stdin, daemon=True).start()

    deadline = time.time() + args.connect_timeout
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", args.port), timeout=2)
            break
        except OSError:
            if time.time() > deadline:
                print("ERR cannot connect to vpcd on port %d" % args.port, flush=True)
                return 1
            time.sleep(0.05)
    sock.settimeout(None)
    print("READY", flush=True)
    while True:
        head = recv_exact(sock, 2)
        if head is None:
            return 0
        length = struct.unpack(">H", head)[0]
        payload = recv_exact(sock, length)
        if payload is None:
            return 0
        if length == 1:
            if payload[0] == 4:
                sock.sendall(struct.pack(">H", len(ATR)) + ATR)
            continue
        answer = card.apdu(payload)
        if answer is None:  # pulled out of the reader
            sock.close()
            print("PULLED", flush=True)
            # Stay alive (stdin watch) so the test decides when the card process ends.
            threading.Event().wait()
        sock.sendall(struct.pack(">H", len(answer)) + answer)


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    os._exit(code or 0)  # the stdin watcher must not hold up the interpreter's shutdown
