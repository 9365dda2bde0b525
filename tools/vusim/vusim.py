#!/usr/bin/env python3
"""vusim: a tachograph (VU) and interface-adapter simulator on a pseudo-terminal.

Prints "PTY <slave path>" as its first line on stdout, then serves the master side until it
is told to quit (control command "quit", end of stdin, SIGTERM or SIGINT). Control commands
are lines on stdin (replies on stdout) and, with --control PATH, on a Unix stream socket.
See README.md beside this file for the modes, options and commands.

Everything runs on one thread: a select() loop over the pty master, stdin, the control
socket and its clients, with timers for paced output, answer latency and impulse reports.
"""

import argparse
import collections
import configparser
import heapq
import itertools
import os
import pty
import select
import signal
import socket
import sys
import termios
import time
import traceback
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import simbytes  # noqa: E402
import simfront  # noqa: E402
import simvu  # noqa: E402

MODES = ("adapter", "direct", "family2", "family3", "family4")
SPEEDS = {getattr(termios, "B%d" % r): r for r in
          (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400) if hasattr(termios, "B%d" % r)}


def default_conf_path():
    return os.path.normpath(os.path.join(HERE, "..", "..", "data", "korvan.conf"))


def read_auth(path):
    """mask, key1, key2, key3 of the [auth] section, 8 bytes each; zeros when absent."""
    parser = configparser.ConfigParser(comment_prefixes=(";", "#"), inline_comment_prefixes=None)
    try:
        with open(path, encoding="utf-8") as f:
            parser.read_file(f)
    except OSError:
        return bytes(8), (bytes(8), bytes(8), bytes(8))

    def value(key):
        text = parser.get("auth", key, fallback="")
        try:
            data = bytes.fromhex(text.strip())
        except ValueError:
            data = b""
        return data if len(data) == 8 else bytes(8)

    return value("mask"), (value("key1"), value("key2"), value("key3"))


def parse_args(argv):
    p = argparse.ArgumentParser(description="VU and interface-adapter simulator")
    p.add_argument("--mode", choices=MODES, default="adapter")
    p.add_argument("--device", help="serve an existing tty instead of a new pseudo-terminal")
    p.add_argument("--control", help="Unix socket path for control commands")
    p.add_argument("--no-stdin", action="store_true", help="no commands on stdin (EOF does not quit)")
    p.add_argument("--verbose", "-v", action="store_true", help="log frames on stderr")
    p.add_argument("--hw-version", type=int, default=5, help="-1: the VU refuses to tell it")
    p.add_argument("--sw-version", type=int, default=340)
    p.add_argument("--ident0202", type=int, default=999)
    p.add_argument("--ident0602", type=int, default=999)
    p.add_argument("--ident1702", type=int, default=9999)
    p.add_argument("--composition", type=int, default=138)
    p.add_argument("--serial", help="family 1: 'NNNNNNNN/BB BB/BB/HH'; others: the text")
    p.add_argument("--version-text")
    p.add_argument("--clock", type=int, help="VU clock at start, seconds since 1970 (default: host)")
    p.add_argument("--adapter-version", type=lambda s: int(s, 0), default=0x0105)
    p.add_argument("--adapter-hwid", type=lambda s: int(s, 0), default=0x0002)
    p.add_argument("--id-order", choices=("low", "high"), default="low",
                   help="family-1 identifier order on channel 0x11 and on a direct K-line")
    p.add_argument("--latency", type=int, default=0, help="answer latency, ms")
    p.add_argument("--no-session-check", action="store_true",
                   help="accept parameter writes outside session 1 or 2")
    p.add_argument("--require-auth", action="store_true",
                   help="refuse parameter writes until the family-1 authentication succeeded")
    p.add_argument("--accept-unknown", action="store_true",
                   help="unknown identifiers read as 4 zero bytes; writes create them")
    p.add_argument("--fallback-only", action="store_true",
                   help="the VU does not answer on adapter channel 0x12")
    p.add_argument("--session-timeout", type=int, default=0, help="ms without requests, 0: never")
    p.add_argument("--impulse-rate", type=float, default=8000.0, help="impulses per second")
    p.add_argument("--impulse-period", type=int, default=1000, help="impulse report period, ms")
    p.add_argument("--array-samples", type=int, default=1000)
    p.add_argument("--no-baud-check", action="store_true",
                   help="direct mode: answer even when the port rate differs from the VU's")
    p.add_argument("--conf", default=default_conf_path(),
                   help="korvan.conf with the [auth] mask and keys")
    return p.parse_args(argv)


class Core:
    """The simulator: owns the pty, the front (adapter or direct VU), timers and control."""

    def __init__(self, args):
        self.args = args
        self.counters = collections.defaultdict(int)
        self.faults = simfront.Faults()
        self.faults.latency_ms = args.latency
        self.timers = []
        self.seq = itertools.count()
        self.out_heap = []
        self.current = None  # [data, pos, start, rate]
        self.line_free = 0.0
        self.running = True
        self.master = None
        self.slave = None
        self.adapter_version = args.adapter_version
        self.adapter_hwid = args.adapter_hwid
        self.baud_check = not args.no_baud_check and not args.device
        self.open_line()
        self.set_mode(args.mode)

    # --- set-up ---------------------------------------------------------------------------

    def open_line(self):
        if self.args.device:
            self.master = os.open(self.args.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(self.master)
            self.path = self.args.device
            return
        self.master, self.slave = pty.openpty()
        # The slave stays open here: the master never sees EIO while the tester reopens the
        # port, and its settings (rate) stay readable. Raw at 9600 until the tester sets it.
        tty.setraw(self.slave)
        attrs = termios.tcgetattr(self.slave)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)

    def make_config(self, mode):
        a = self.args
        cfg = simvu.Config()
        cfg.family = {"family2": 2, "family3": 3, "family4": 4}.get(mode, 1)
        cfg.hw_version = a.hw_version
        cfg.sw_version = a.sw_version
        cfg.ident0202, cfg.ident0602, cfg.ident1702 = a.ident0202, a.ident0602, a.ident1702
        cfg.composition = a.composition
        cfg.version_text = a.version_text
        cfg.serial_text = a.serial
        cfg.clock = a.clock
        cfg.id_order = a.id_order
        cfg.session_check = not a.no_session_check
        cfg.require_auth = a.require_auth
        cfg.accept_unknown = a.accept_unknown
        cfg.fallback_only = a.fallback_only
        cfg.session_timeout_ms = a.session_timeout
        cfg.impulse_rate = a.impulse_rate
        cfg.array_samples = a.array_samples
        cfg.auth_mask, cfg.auth_keys = read_auth(a.conf)
        return cfg

    def set_mode(self, mode):
        old = getattr(self, "front", None)
        if isinstance(old, simfront.AdapterFront):
            old.impulses.measuring = False  # its report timer ends with it
        self.mode = mode
        self.vu = simvu.Vu(self.make_config(mode), self.counters, self.log)
        if mode == "direct":
            self.front = simfront.DirectFront(self)
        else:
            self.front = simfront.AdapterFront(self)
            self.front.impulses.period_s = self.args.impulse_period / 1000.0

    def log(self, text):
        if self.args.verbose:
            sys.stderr.write("vusim: %s\n" % text)
            sys.stderr.flush()

    # --- output ---------------------------------------------------------------------------

    def send(self, data, at=None, rate=None):
        """Queues bytes for the PC side, leaving at time `at` (monotonic; None: now), paced at
        `rate` baud (None: at once). Transmissions never overlap."""
        if at is None:
            at = time.monotonic()
        heapq.heappush(self.out_heap, (at, next(self.seq), bytes(data), rate))

    def send_now(self, data):
        self.send(data)

    def send_envelope(self, channel, payload, at=None):
        self.send(simbytes.envelope(channel, payload, self.faults.take_envelope()), at)

    def timer(self, at, fn):
        heapq.heappush(self.timers, (at, next(self.seq), fn))

    def pump_output(self, now):
        """Writes what is due. Returns the time of the next output event, or None."""
        while True:
            if self.current is None:
                if not self.out_heap or self.out_heap[0][0] > now:
                    break
                at, _, data, rate = heapq.heappop(self.out_heap)
                self.current = [data, 0, max(at, self.line_free), rate]
            data, pos, start, rate = self.current
            if start > now:
                return start
            due = len(data) if rate is None else min(len(data), int((now - start) * rate / 10.0))
            if due > pos:
                if self.master is None:
                    pos = due
                else:
                    try:
                        written = os.write(self.master, data[pos:due])
                    except BlockingIOError:
                        written = 0
                    except OSError:
                        written = due - pos
                    if written:
                        self.log("--> %s" % data[pos:pos + written].hex(" "))
                    self.counters["bytes_out"] += written
                    pos += written
                    self.current[1] = pos
                    if pos < due:
                        return now + 0.002  # the pty is full: try again shortly
            if pos >= len(data):
                end = start + (0 if rate is None else len(data) * 10.0 / rate)
                self.line_free = max(self.line_free, end if end > now else now)
                self.current = None
                continue
            return start + (pos + 1) * 10.0 / rate
        return self.out_heap[0][0] if self.out_heap else None

    # --- input ----------------------------------------------------------------------------

    def pty_baud(self):
        fd = self.slave if self.slave is not None else self.master
        if fd is None:
            return None
        try:
            return SPEEDS.get(termios.tcgetattr(fd)[4])
        except termios.error:
            return None

    def read_master(self):
        try:
            data = os.read(self.master, 4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            # Only a served --device can go away under us (our own pty keeps its slave open).
            self.log("line closed: %s" % e)
            self.hangup()
            return
        if not data:
            return
        self.counters["bytes_in"] += len(data)
        self.log("<-- %s" % data.hex(" "))
        try:
            self.front.feed(data)
        except Exception:  # a fault of the simulator must not take the pty away silently
            self.counters["internal_errors"] += 1
            traceback.print_exc(file=sys.stderr)

    def hangup(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = None
        self.out_heap.clear()
        self.current = None

    # --- control --------------------------------------------------------------------------

    def command(self, line):
        """One control command; returns the reply line (without line break)."""
        parts = line.split()
        if not parts:
            return "ERR empty command"
        name, args = parts[0].lower(), parts[1:]
        handler = COMMANDS.get(name)
        if handler is None:
            return "ERR unknown command %s" % name
        try:
            reply = handler(self, args)
        except (ValueError, IndexError, KeyError) as e:
            return "ERR %s: %s" % (name, e or "bad arguments")
        return "OK" if not reply else "OK " + reply


def ident_arg(text):
    """Identifiers are hexadecimal, with or without 0x."""
    value = int(text, 16)
    if not 0 <= value <= 0xFFFF:
        raise ValueError("identifier out of range")
    return value


def count_arg(text):
    value = int(text, 10)
    if value < 0:
        raise ValueError("negative")
    return value


def refuse_key(text):
    return text.lower() if text.lower() in ("start", "session") else ident_arg(text)


def c_set(core, a):
    data = simbytes.parse_hex("".join(a[1:]))
    if not data:
        raise ValueError("no value")
    core.vu.store[ident_arg(a[0])] = data


def c_unset(core, a):
    """unset ID: the VU no longer has ID (reads and writes of it answered 7F .. 31)."""
    core.vu.store.pop(ident_arg(a[0]), None)


def c_get(core, a):
    data = core.vu.store.get(ident_arg(a[0]))
    if data is None:
        raise KeyError("no such identifier")
    return data.hex().upper() or "-"


def byte_arg(text):
    value = int(text, 16)
    if not 0 <= value <= 0xFF:
        raise ValueError("not a byte")
    return value


def c_refuse(core, a):
    core.vu.refused[refuse_key(a[0])] = byte_arg(a[1]) if len(a) > 1 else simvu.NRC_OUT_OF_RANGE


def c_refuse_write(core, a):
    """refuse-write ID [CODE]: reads of ID are answered, writes refused with 7F 2E CODE."""
    core.vu.refused_writes[ident_arg(a[0])] = byte_arg(a[1]) if len(a) > 1 else simvu.NRC_OUT_OF_RANGE


def c_store_instead(core, a):
    """store-instead ID HEX|-: writes of ID are acknowledged, but HEX is stored (- ends it)."""
    ident = ident_arg(a[0])
    if a[1] == "-":
        core.vu.stores_instead.pop(ident, None)
    else:
        core.vu.stores_instead[ident] = bytes.fromhex(a[1])


def c_accept(core, a):
    core.vu.refused.pop(refuse_key(a[0]), None)
    if a[0] not in ("start", "session"):
        core.vu.refused_writes.pop(ident_arg(a[0]), None)


def c_mute(core, a):
    core.vu.muted.add(ident_arg(a[0]))


def c_unmute(core, a):
    core.vu.muted.discard(ident_arg(a[0]))


def c_latency(core, a):
    core.faults.latency_ms = count_arg(a[0])


def c_drop(core, a):
    core.faults.drop = count_arg(a[0]) if a else 1


def c_corrupt(core, a):
    core.faults.corrupt = count_arg(a[0]) if a else 1


def c_corrupt_envelope(core, a):
    core.faults.corrupt_envelopes = count_arg(a[0]) if a else 1


def c_delay(core, a):
    core.faults.delay_ms = count_arg(a[0])


FAULT_KINDS = ("drop", "corrupt", "delay", "hangup")


def c_fault(core, a):
    """fault KEY[@N] drop|corrupt|delay MS|hangup: the fault for the Nth answer to KEY from now
    (default the first), once. `fault clear` forgets every aimed fault; `fault` lists them."""
    if not a:
        return " ".join("%s@%d:%s" % (t["key"], t["skip"] + 1, t["kind"]) for t in core.faults.targets) or "-"
    if a[0].lower() == "clear":
        core.faults.targets.clear()
        return None
    key, _, nth = a[0].partition("@")
    key = key.upper() if all(c in "0123456789abcdefABCDEF" for c in key) and len(key) in (2, 4) else key.lower()
    kind = a[1].lower()
    if kind not in FAULT_KINDS:
        raise ValueError("kind is one of " + ", ".join(FAULT_KINDS))
    ms = count_arg(a[2]) if kind == "delay" else 0
    skip = count_arg(nth) - 1 if nth else 0
    if skip < 0:
        raise ValueError("N counts from 1")
    core.faults.targets.append({"key": key, "skip": skip, "kind": kind, "ms": ms})
    return None


def c_writelog(core, a):
    """The writes the VU received (tunnel and firmware blocks aside): "ID=DATA ..." in order;
    `writelog clear` forgets them."""
    if a and a[0].lower() == "clear":
        core.vu.write_log.clear()
        return None
    return " ".join(core.vu.write_log) or "-"


def c_silent(core, a):
    core.faults.silent = a[0].lower() in ("on", "1", "yes")


def c_hangup(core, a):
    core.hangup()


def c_replug(core, a):
    """A fresh pseudo-terminal after a hang-up (a device plugged in again)."""
    if core.args.device:
        raise ValueError("not with --device")
    core.hangup()
    core.open_line()
    core.set_mode(core.mode)
    return core.path


def c_inject(core, a):
    core.send(simbytes.parse_hex("".join(a)))


def c_mode(core, a):
    if a[0] not in MODES:
        raise ValueError("unknown mode")
    core.set_mode(a[0])


def c_counters(core, a):
    keys = ("bytes_in", "bytes_out", "envelopes_in", "frames_in", "frames_out", "requests",
            "reads", "writes", "tunnel", "ignored", "hello", "bad_envelope_checksum",
            "bad_frame_checksum", "garbage_bytes", "baud_mismatch", "dropped", "corrupted", "targeted",
            "auth_ok", "auth_failed", "firmware_blocks", "firmware_done", "module_blocks",
            "module_updates", "muted", "internal_errors", "io_measure", "io_generate", "io_return",
            "impulse_messages", "printer_polls")
    fields = ["%s=%d" % (k, core.counters[k]) for k in keys]
    fields.append("baud=%d" % core.vu.baud)
    if isinstance(core.front, simfront.AdapterFront):
        fields.append("kline_baud=%d" % core.front.kline_baud)
    fields.append("pty_baud=%s" % (core.pty_baud() or 0))
    return " ".join(fields)


def c_reset_counters(core, a):
    core.counters.clear()


def c_state(core, a):
    vu = core.vu
    session = {None: -1, 0x81: 0, 0x85: 1, 0x87: 2}[vu.session]
    return ("mode=%s family=%d awake=%d session=%d authenticated=%d baud=%d" %
            (core.mode, vu.cfg.family, vu.awake, session, vu.authenticated, vu.baud))


def c_last(core, a):
    return core.vu.last_request.hex().upper() or "-"


def c_tunnel(core, a):
    cmd = byte_arg(a[0])
    if len(a) > 1:
        core.vu.tunnel[cmd] = simbytes.parse_hex("".join(a[1:]))
        return ""
    data = core.vu.tunnel.get(cmd)
    if data is None:
        raise KeyError("no such tunnel command")
    return data.hex().upper() or "-"


def c_corrupt_tunnel(core, a):
    core.vu.tunnel_corrupt = count_arg(a[0]) if a else 1


def c_module_restart(core, a):
    core.module_restarts = count_arg(a[0]) if a else 1


def c_printed(core, a):
    return "\n".join(core.vu.printed).encode("latin-1").hex().upper() or "-"


def c_print_jobs(core, a):
    return str(core.vu.print_jobs)


def c_written(core, a):
    """written: what the VU took since the start or the last 'written clear', in order."""
    if a and a[0].lower() == "clear":
        core.vu.written = []
        return ""
    return " ".join(core.vu.written) or "-"


def c_printer(core, a):
    core.vu.printer_ready = a[0].lower() in ("on", "1", "ready")


def c_firmware(core, a):
    fw = core.vu.firmware
    segment = fw["segment"]
    return "segment=%s bytes=%d blocks=%d crc=%04X done=%d" % (
        "-" if segment is None else "%04X" % segment, len(fw["data"]), fw["next"],
        simbytes.crc16_ccitt(fw["data"]), fw["done"])


def c_impulses(core, a):
    core.vu.cfg.impulse_rate = float(a[0])


def c_impulse_unit(core, a):
    """impulse-unit silent|answer: the adapter's impulse unit stops / resumes answering."""
    if not isinstance(core.front, simfront.AdapterFront):
        raise ValueError("no impulse unit in this mode")
    core.front.impulses.silent = a[0].lower() == "silent"


def c_generator(core, a):
    """The impulse generator: 'on A B' while it generates, else 'off'."""
    if not isinstance(core.front, simfront.AdapterFront):
        raise ValueError("no impulse unit in this mode")
    unit = core.front.impulses
    return "on %d %d" % unit.generated if unit.generating else "off"


def c_counter_base(core, a):
    core.vu.cfg.counter_base = int(a[0], 0) & 0xFFFFFFFF


def c_array_skip(core, a):
    core.vu.cfg.array_skip_frame = None if a[0] == "-" else int(a[0])


def c_array_size(core, a):
    core.vu.cfg.array_size = None if a[0] == "-" else int(a[0])


def c_clock(core, a):
    core.vu.clock_base = int(a[0]) - (time.monotonic() - core.vu.start_time)


def c_adapter(core, a):
    core.adapter_version = int(a[0], 0)
    if len(a) > 1:
        core.adapter_hwid = int(a[1], 0)


def c_ping(core, a):
    return "pong"


def c_quit(core, a):
    core.running = False


def c_help(core, a):
    return " ".join(sorted(COMMANDS))


COMMANDS = {
    "set": c_set, "unset": c_unset, "get": c_get, "refuse": c_refuse, "refuse-write": c_refuse_write, "store-instead": c_store_instead, "accept": c_accept,
    "mute": c_mute, "unmute": c_unmute,
    "latency": c_latency, "drop": c_drop, "corrupt": c_corrupt,
    "corrupt-envelope": c_corrupt_envelope, "delay": c_delay, "fault": c_fault, "writelog": c_writelog, "silent": c_silent,
    "hangup": c_hangup, "replug": c_replug, "inject": c_inject, "mode": c_mode, "counters": c_counters,
    "reset-counters": c_reset_counters, "state": c_state, "last": c_last, "tunnel": c_tunnel,
    "corrupt-tunnel": c_corrupt_tunnel, "module-restart": c_module_restart, "printed": c_printed, "printer": c_printer,
    "print-jobs": c_print_jobs, "written": c_written,
    "firmware": c_firmware, "impulses": c_impulses, "impulse-unit": c_impulse_unit, "generator": c_generator,
    "counter-base": c_counter_base, "array-skip": c_array_skip, "array-size": c_array_size, "clock": c_clock, "adapter": c_adapter,
    "ping": c_ping, "quit": c_quit, "help": c_help,
}


class LineReader:
    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        self.buffer += data
        lines = self.buffer.split(b"\n")
        self.buffer = lines.pop()
        return [line.decode("utf-8", "replace").strip() for line in lines]


def serve(core):
    args = core.args
    listener = None
    if args.control:
        try:
            os.unlink(args.control)
        except FileNotFoundError:
            pass
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(args.control)
        listener.listen(4)
    clients = {}  # socket -> LineReader
    stdin_fd = None if args.no_stdin else sys.stdin.fileno()
    stdin_reader = LineReader()

    def stop(*_):
        core.running = False
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    sys.stdout.write("PTY %s\n" % core.path)
    sys.stdout.flush()

    while core.running:
        now = time.monotonic()
        while core.timers and core.timers[0][0] <= now:
            _, _, fn = heapq.heappop(core.timers)
            fn()
        next_out = core.pump_output(now)
        wake = [t for t in (next_out, core.timers[0][0] if core.timers else None) if t is not None]
        timeout = max(0.0, min(wake) - time.monotonic()) if wake else 1.0
        fds = list(clients)
        if core.master is not None:
            fds.append(core.master)
        if stdin_fd is not None:
            fds.append(stdin_fd)
        if listener is not None:
            fds.append(listener)
        try:
            readable, _, _ = select.select(fds, [], [], min(timeout, 1.0))
        except InterruptedError:
            continue
        for fd in readable:
            if core.master is not None and fd == core.master:
                core.read_master()
            elif fd == stdin_fd:
                data = os.read(stdin_fd, 4096)
                if not data:
                    core.running = False
                    break
                for line in stdin_reader.feed(data):
                    if line:
                        sys.stdout.write(core.command(line) + "\n")
                        sys.stdout.flush()
            elif fd is listener:
                conn, _ = listener.accept()
                clients[conn] = LineReader()
            elif fd in clients:
                data = fd.recv(4096)
                if not data:
                    fd.close()
                    del clients[fd]
                    continue
                for line in clients[fd].feed(data):
                    if line:
                        try:
                            fd.sendall((core.command(line) + "\n").encode())
                        except OSError:
                            pass
    core.hangup()
    for c in clients:
        c.close()
    if listener is not None:
        listener.close()
        try:
            os.unlink(args.control)
        except OSError:
            pass


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        core = Core(args)
    except (OSError, ValueError) as e:
        sys.stderr.write("vusim: %s\n" % e)
        return 1
    serve(core)
    return 0


if __name__ == "__main__":
    sys.exit(main())
