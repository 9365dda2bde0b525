"""What the PC side of the pseudo-terminal talks to: an interface adapter with a VU behind
it, or a VU straight on the K-line.

The adapter's PC side is not paced (a USB virtual COM port): its own messages leave at once,
and an answer of the VU leaves in one envelope as soon as its last byte has crossed the
K-line, whose timing follows the K-line rate (10 bits per byte) set by the baud command.
On a direct K-line every byte of an answer is paced at the VU's rate.
"""

import time

import simbytes
import simvu


def line_time(nbytes, rate):
    return nbytes * 10.0 / rate


def take_answer(core, key):
    """The fault for the VU's next answer frame: (send, corrupt, extra_delay_s), or None once
    an aimed hang-up was hit (the line is hung up and nothing more is sent)."""
    taken = core.faults.take_frame(core.counters, key)
    if core.faults.hangup_pending:
        core.faults.hangup_pending = False
        core.hangup()
        return None
    return taken


class Faults:
    """Fault injection requested on the control interface, applied to the VU's answer frames
    (and to adapter envelopes for `corrupt_envelopes`)."""

    def __init__(self):
        self.latency_ms = 0
        self.drop = 0
        self.corrupt = 0
        self.corrupt_envelopes = 0
        self.delay_ms = 0  # once, for the next answer frame
        self.silent = False
        # Faults aimed at one answer: dicts with key (what the answer is to, see `fault` in
        # the README), skip (matching answers still let through), kind and ms.
        self.targets = []
        self.hangup_pending = False  # a `hangup` target was hit: the front hangs up now

    def take_target(self, key, counters):
        """The aimed fault for the next answer of this key, once; None when there is none."""
        for i, target in enumerate(self.targets):
            if target["key"] != key:
                continue
            if target["skip"] > 0:
                target["skip"] -= 1
                return None
            del self.targets[i]
            counters["targeted"] += 1
            if target["kind"] == "hangup":
                self.hangup_pending = True
            return target
        return None

    def take_frame(self, counters, key=None):
        """Returns (send, corrupt, extra_delay_s) for the next answer frame; `key` names what it
        answers, for the aimed faults."""
        extra = self.delay_ms / 1000.0
        self.delay_ms = 0
        target = self.take_target(key, counters) if key is not None else None
        if target is not None:
            kind = target["kind"]
            if kind in ("drop", "hangup"):
                counters["dropped"] += 1
                return False, False, extra
            if kind == "corrupt":
                counters["corrupted"] += 1
                return True, True, extra
            extra += target["ms"] / 1000.0  # delay
        if self.drop > 0:
            self.drop -= 1
            counters["dropped"] += 1
            return False, False, extra
        if self.corrupt > 0:
            self.corrupt -= 1
            counters["corrupted"] += 1
            return True, True, extra
        return True, False, extra

    def take_envelope(self):
        if self.corrupt_envelopes > 0:
            self.corrupt_envelopes -= 1
            return True
        return False


class KlineRequests:
    """Splits a K-line byte stream into tester requests addressed to the VU. A frame may
    straddle two envelopes; an unfinished frame that sees no new byte for longer than the
    inter-byte limit is dropped, as a VU ends a frame on the line going quiet."""

    STALE_S = 0.1

    def __init__(self, counters):
        self.buffer = bytearray()
        self.counters = counters
        self.last_feed = 0.0

    def feed(self, data):
        now = time.monotonic()
        if self.buffer and now - self.last_feed > self.STALE_S:
            self.counters["garbage_bytes"] += len(self.buffer)
            self.buffer.clear()
        self.last_feed = now
        self.buffer += data
        out = []
        while self.buffer:
            status, used, target, source, service = simbytes.parse_request(self.buffer)
            if status == simbytes.FrameParse.NEED_MORE:
                break
            del self.buffer[:used]
            if status == simbytes.FrameParse.GARBAGE:
                self.counters["garbage_bytes"] += used
            elif status == simbytes.FrameParse.BAD_CHECKSUM:
                self.counters["bad_frame_checksum"] += 1
            elif target != simbytes.VU or source != simbytes.TESTER:
                self.counters["not_for_vu"] += 1
            else:
                self.counters["frames_in"] += 1
                out.append(service)
        return out

    def clear(self):
        self.buffer.clear()


class ImpulseUnit:
    """The adapter's impulse unit on channel 0x15: 9-byte messages, command, A, B (LE)."""

    def __init__(self, core):
        self.core = core
        self.measuring = False
        self.generating = False
        self.started = 0.0
        self.period_s = 1.0
        self.generated = (0, 0)
        self.silent = False  # the unit takes messages but answers nothing

    def message(self, cmd, a, b):
        return bytes([cmd]) + (a & 0xFFFFFFFF).to_bytes(4, "little") + (b & 0xFFFFFFFF).to_bytes(4, "little")

    def count(self):
        elapsed = time.monotonic() - self.started
        cfg = self.core.vu.cfg
        return int(elapsed * 1000), (cfg.counter_base + int(elapsed * cfg.impulse_rate)) & 0xFFFFFFFF

    def handle(self, payload, send):
        if len(payload) != 9:
            self.core.counters["bad_impulse_messages"] += 1
            return
        cmd = payload[0]
        a = int.from_bytes(payload[1:5], "little")
        b = int.from_bytes(payload[5:9], "little")
        self.core.counters["impulse_messages"] += 1
        if self.silent:
            if cmd in (0x01, 0x04):
                self.measuring = cmd == 0x01  # counts, but reports nothing
            elif cmd in (0x11, 0x13):
                self.generating = cmd == 0x11 and b > 0
                self.generated = (a, b)
            return
        if cmd == 0x01:
            self.measuring = True
            self.started = time.monotonic()
            send(self.message(0x01, a, b))
            self.schedule()
        elif cmd == 0x04:
            if self.measuring:
                self.measuring = False
                ms, n = self.count()
                send(self.message(0x03, ms, n))
            else:
                send(self.message(0x03, 0, 0))
        elif cmd == 0x11:
            self.generating = b > 0
            self.generated = (a, b)
            send(self.message(0x11, a, b))
        elif cmd == 0x13:
            self.generating = False
            send(self.message(0x13, 0, 0))
        else:
            self.core.counters["bad_impulse_messages"] += 1

    def schedule(self):
        def report():
            if not self.measuring or self.silent:
                return
            ms, n = self.count()
            self.core.send_envelope(0x15, self.message(0x02, ms, n))
            self.schedule()
        self.core.timer(time.monotonic() + self.period_s, report)


class ModuleFirmware:
    """Bluetooth-module firmware blocks on channel 0x14."""

    def __init__(self, core):
        self.core = core
        self.image = bytearray()

    def handle(self, payload, send):
        ok = (0).to_bytes(4, "little")
        if len(payload) >= 5 and payload[0] == 0x00:
            offset = int.from_bytes(payload[1:5], "little")
            if offset == 0:
                self.image = bytearray()
            if offset != len(self.image):
                send((6).to_bytes(4, "little"))  # out of step: start again from offset 0
                return
            if offset > 0 and getattr(self.core, "module_restarts", 0) > 0:
                # A module that lost its place on command: the sender must start again.
                self.core.module_restarts -= 1
                self.image = bytearray()
                send((6).to_bytes(4, "little"))
                return
            self.image += payload[5:]
            self.core.counters["module_blocks"] += 1
            send(ok)
        elif len(payload) == 9 and payload[0] == 0x01:
            checksum = int.from_bytes(payload[5:9], "little")
            if len(self.image) < 12 or simbytes.module_image_checksum(self.image) != checksum:
                send((1).to_bytes(4, "little"))
                return
            self.core.adapter_version = int.from_bytes(self.image[2:4], "little")
            self.core.counters["module_updates"] += 1
            send(ok)
        else:
            send((1).to_bytes(4, "little"))


class AdapterFront:
    """The interface adapter on a COM port."""

    def __init__(self, core):
        self.core = core
        self.buffer = bytearray()
        self.kline = {0x11: KlineRequests(core.counters), 0x12: KlineRequests(core.counters)}
        self.kline_baud = simvu.DEFAULT_BAUD
        self.kline_free = 0.0
        self.impulses = ImpulseUnit(core)
        self.module = ModuleFirmware(core)

    def feed(self, data):
        self.buffer += data
        while self.buffer:
            if self.buffer[0] == simbytes.START_COMMUNICATION[0]:
                if len(self.buffer) < len(simbytes.START_COMMUNICATION):
                    if simbytes.START_COMMUNICATION.startswith(bytes(self.buffer)):
                        return
                elif bytes(self.buffer[:5]) == simbytes.START_COMMUNICATION:
                    del self.buffer[:5]
                    self.hello()
                    continue
            status, used, channel, payload = simbytes.parse_envelope(self.buffer)
            if status == simbytes.FrameParse.NEED_MORE:
                return
            del self.buffer[:used]
            if status == simbytes.FrameParse.GARBAGE:
                self.core.counters["garbage_bytes"] += used
            elif status == simbytes.FrameParse.BAD_CHECKSUM:
                self.core.counters["bad_envelope_checksum"] += 1
            else:
                self.core.counters["envelopes_in"] += 1
                self.envelope(channel, payload)

    def hello(self):
        """Start-communication bytes outside an envelope: the adapter identifies itself and
        resets its K-line side."""
        self.core.counters["hello"] += 1
        self.kline_baud = simvu.DEFAULT_BAUD
        for k in self.kline.values():
            k.clear()
        if not self.core.faults.silent:
            target = self.core.faults.take_target("hello", self.core.counters)
            if target is None:
                self.core.send_now(simbytes.adapter_hello_frame())
            else:
                self.send_faulted(target, lambda corrupt: simbytes.adapter_hello_frame(corrupt))

    def send_faulted(self, target, build):
        """Sends an adapter answer with the aimed fault `target`: build(corrupt) makes its bytes."""
        core = self.core
        kind = target["kind"]
        if kind == "hangup":
            core.faults.hangup_pending = False
            core.hangup()
        elif kind == "corrupt":
            core.counters["corrupted"] += 1
            core.send(build(True))
        elif kind == "delay":
            core.send(build(False), time.monotonic() + target["ms"] / 1000.0)
        else:
            core.counters["dropped"] += 1

    def envelope(self, channel, payload):
        if self.core.faults.silent:
            return
        keys = {0x13: "version", 0x14: "module", 0x15: "unit"}

        def send(answer):
            target = self.core.faults.take_target(keys[channel], self.core.counters) if channel in keys else None
            if target is None:
                self.core.send_envelope(channel, answer)
            else:
                self.send_faulted(target, lambda corrupt: simbytes.envelope(channel, answer, corrupt))
        if channel in (0x11, 0x12):
            for service in self.kline[channel].feed(payload):
                self.to_vu(channel, service)
        elif channel == 0x13:
            if len(payload) != 5:
                self.core.counters["bad_control_messages"] += 1
                return
            arg = int.from_bytes(payload[1:5], "little")
            if payload[0] == 0x00:
                value = (self.core.adapter_hwid << 16) | (self.core.adapter_version & 0xFFFF)
                send(bytes([0x00]) + value.to_bytes(4, "little"))
            elif payload[0] == 0x01:
                if arg in simvu.BAUD_RATES:
                    self.kline_baud = arg
                    self.core.log("adapter K-line rate %d" % arg)
                else:
                    self.core.counters["bad_control_messages"] += 1
            else:
                self.core.counters["bad_control_messages"] += 1
        elif channel == 0x14:
            self.module.handle(payload, send)
        elif channel == 0x15:
            self.impulses.handle(payload, send)

    def to_vu(self, channel, service):
        core = self.core
        vu = core.vu
        request_len = len(service) + 5
        start = max(time.monotonic(), self.kline_free)
        if service[:1] == b"\x81":
            # Start communication goes out with the wake-up pattern at the initial rate,
            # which the VU always hears.
            self.kline_baud = simvu.DEFAULT_BAUD
            vu.baud = simvu.DEFAULT_BAUD
        at = start + line_time(request_len, self.kline_baud)
        if vu.baud != self.kline_baud:
            # Both ends of the K-line at different rates: the VU sees noise.
            core.counters["baud_mismatch"] += 1
            core.log("K-line rate mismatch: adapter %d, VU %d" % (self.kline_baud, vu.baud))
            self.kline_free = at
            return
        path = simvu.PATH_K11 if channel == 0x11 else simvu.PATH_K12
        answers = [] if core.faults.silent else vu.handle(service, path)
        if answers:
            at += core.faults.latency_ms / 1000.0
        for index, answer in enumerate(answers):
            taken = take_answer(core, vu.answer_key(index))
            if taken is None:
                return
            sent, corrupt, extra = taken
            at += extra + line_time(len(answer) + 5, vu.baud)
            if sent:
                core.send_envelope(channel, simbytes.answer_frame(answer, corrupt), at)
                core.counters["frames_out"] += 1
        self.kline_free = at
        vu.after_answer()


class DirectFront:
    """A VU straight on the K-line: raw diagnostic frames, paced at the VU's rate."""

    def __init__(self, core):
        self.core = core
        self.kline = KlineRequests(core.counters)

    def feed(self, data):
        core = self.core
        for service in self.kline.feed(data):
            vu = core.vu
            pc_rate = core.pty_baud()
            if service[:1] == b"\x81":
                vu.baud = simvu.DEFAULT_BAUD  # start communication: always heard
            if core.baud_check and pc_rate is not None and pc_rate != vu.baud:
                core.counters["baud_mismatch"] += 1
                core.log("K-line rate mismatch: port %d, VU %d" % (pc_rate, vu.baud))
                continue
            answers = [] if core.faults.silent else vu.handle(service, simvu.PATH_DIRECT)
            at = time.monotonic() + core.faults.latency_ms / 1000.0
            for index, answer in enumerate(answers):
                taken = take_answer(core, vu.answer_key(index))
                if taken is None:
                    return
                sent, corrupt, extra = taken
                at += extra
                if sent:
                    frame = simbytes.answer_frame(answer, corrupt)
                    core.send(frame, at, vu.baud)
                    core.counters["frames_out"] += 1
                    at += line_time(len(frame), vu.baud)
            vu.after_answer()
