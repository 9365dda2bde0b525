"""Self-test of tools/vusim: speaks to the simulator over its pty with hand-written byte tables.

Every table row is (step, bytes to send, bytes expected back), in hex. Frames to the VU are
80 EE F0 L data sum; frames from the VU 80 F0 EE L data sum; adapter envelopes are channel,
length (LE16), payload, payload sum. The tables are written out by hand on purpose: nothing
here reuses the simulator's encoders.
"""

import os
import select
import subprocess
import sys
import termios
import time
import tty
import unittest

SOURCE_DIR = os.environ.get("KORVAN_SOURCE_DIR",
                            os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
SCRIPT = os.path.join(SOURCE_DIR, "tools", "vusim", "vusim.py")
CONF = os.path.join(SOURCE_DIR, "data", "korvan.conf")


class Sim:
    """One simulator process and the tester's end of its pty."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, SCRIPT] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("PTY "):
            self.proc.kill()
            raise RuntimeError("simulator did not print its PTY line: %r" % first)
        self.path = first.split()[1]
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        self.set_rate(termios.B9600)

    def set_rate(self, speed):
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = speed
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def counter(self, name):
        for field in self.command("counters").split()[1:]:
            key, _, value = field.partition("=")
            if key == name:
                return int(value)
        raise KeyError(name)

    def write(self, data):
        os.write(self.fd, data)

    def read(self, count, timeout=3.0):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                break
            data += os.read(self.fd, count - len(data))
        return data

    def close(self):
        try:
            os.close(self.fd)
        except OSError:
            pass
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def h(text):
    return bytes.fromhex(text)


class SimTestCase(unittest.TestCase):
    ARGS = ()

    def setUp(self):
        self.sim = Sim(*self.ARGS)
        self.addCleanup(self.sim.close)

    def run_table(self, table):
        for step, request, answer in table:
            self.sim.write(h(request))
            expected = h(answer)
            got = self.sim.read(len(expected))
            self.assertEqual(got.hex(" "), expected.hex(" "), "step: " + step)

    def wait_counter(self, name, value, timeout=3.0):
        deadline = time.monotonic() + timeout
        while self.sim.counter(name) < value:
            self.assertLess(time.monotonic(), deadline, "counter %s never reached %d" % (name, value))
            time.sleep(0.01)


# Adapter start-up, shared by the adapter tests.
ADAPTER_START = [
    ("start communication, raw", "81 EE F0 81 E0",
     "AA F0 EE 01 AA 33"),  # the adapter: format byte and first service byte AA
    ("version query on 0x13", "13 05 00 00 01 00 00 00 01",
     "13 05 00 00 05 01 02 00 08"),  # 0x0002_0105: hardware id 2, firmware 0x0105
    ("impulse unit stop generating", "15 09 00 13 00 00 00 00 00 00 00 00 13",
     "15 09 00 13 00 00 00 00 00 00 00 00 13"),
    ("VU start communication on 0x12", "12 05 00 81 EE F0 81 E0 C0",
     "12 08 00 80 F0 EE 03 C1 EA 8F 9B 36"),
]


class AdapterTest(SimTestCase):

    def test_start_version_and_reads(self):
        self.run_table(ADAPTER_START + [
            ("probe 22 00 17 on 0x12", "12 08 00 80 EE F0 03 22 00 17 9A 34",
             "12 09 00 80 F0 EE 04 62 00 17 01 DC B8"),
            # Family 1 on 0x11: identifier 0x0401 low byte first; echo high byte first;
            # the value (8000) little-endian.
            ("read 0x0401 on 0x11", "11 08 00 80 EE F0 03 22 01 04 88 10",
             "11 0A 00 80 F0 EE 05 62 04 01 40 1F 29 52"),
            # The same identifier on 0x12, high byte first.
            ("read 0x0401 on 0x12", "12 08 00 80 EE F0 03 22 04 01 88 10",
             "12 0A 00 80 F0 EE 05 62 04 01 40 1F 29 52"),
            ("unknown identifier", "11 08 00 80 EE F0 03 22 34 12 C9 92",
             "11 08 00 80 F0 EE 03 7F 22 31 33 66"),
        ])

    def test_writes_need_a_session_and_take_both_orders(self):
        self.run_table(ADAPTER_START + [
            ("write 0x0401 outside a session", "11 0A 00 80 EE F0 05 2E 01 04 88 13 31 62",
             "11 08 00 80 F0 EE 03 7F 2E 80 8E 1C"),
            ("session 1", "12 07 00 80 EE F0 02 10 85 F5 EA",
             "12 07 00 80 F0 EE 02 50 85 35 6A"),
            ("write 0x0401 = 5000 on 0x11, low first", "11 0A 00 80 EE F0 05 2E 01 04 88 13 31 62",
             "11 08 00 80 F0 EE 03 6E 04 01 D4 A8"),
        ])
        self.assertEqual(self.sim.command("get 0401"), "OK 8813")
        self.run_table([
            ("write 0x0401 on 0x12, high first", "12 0A 00 80 EE F0 05 2E 04 01 13 88 31 62",
             "12 08 00 80 F0 EE 03 6E 04 01 D4 A8"),
        ])
        self.assertEqual(self.sim.command("get 0401"), "OK 1388")
        # The write log holds the two stored writes in order, not the refused one.
        self.assertEqual(self.sim.command("written"), "OK 0401=8813 0401=1388")
        self.assertEqual(self.sim.command("written clear"), "OK")
        self.assertEqual(self.sim.command("written"), "OK -")

    def test_envelope_checksum(self):
        self.run_table(ADAPTER_START[:1])
        # A version query whose envelope sum is wrong (02 instead of 01) is dropped silently;
        # the next envelope is still read.
        self.sim.write(h("13 05 00 00 01 00 00 00 02"))
        self.wait_counter("bad_envelope_checksum", 1)
        self.run_table(ADAPTER_START[1:2])
        # A frame with a wrong frame sum inside a good envelope: the VU stays silent.
        self.run_table(ADAPTER_START[3:4])
        self.sim.write(h("11 08 00 80 EE F0 03 22 01 04 89 11"))
        self.wait_counter("bad_frame_checksum", 1)
        self.run_table([("read after the bad frame", "11 08 00 80 EE F0 03 22 01 04 88 10",
                         "11 0A 00 80 F0 EE 05 62 04 01 40 1F 29 52")])

    def test_tunnel(self):
        self.run_table(ADAPTER_START + [
            # 2E 01 06 C0, M = 3 (seq, cmd, crc), seq 01, cmd 11 (read of 10), CRC-8 9B over
            # 03 00 01 11.
            ("tunnel read request", "11 0E 00 80 EE F0 09 2E 01 06 C0 03 00 01 11 9B 0C 18",
             "11 08 00 80 F0 EE 03 6E 01 06 D6 AC"),
            # 62 01 06 00 C0, M = 7, seq 01, cmd 11, 01 02 03 04, CRC-8 94 over 07 00 .. 04.
            ("tunnel read-back", "11 08 00 80 EE F0 03 22 01 06 8A 14",
             "11 13 00 80 F0 EE 0E 62 01 06 00 C0 07 00 01 11 01 02 03 04 94 4C 98"),
            ("tunnel request with a wrong CRC", "11 0E 00 80 EE F0 09 2E 01 06 C0 03 00 01 11 9A 0B 16",
             "11 08 00 80 F0 EE 03 7F 2E 35 43 86"),
        ])

    def test_baud_switch_needs_both_ends(self):
        self.run_table(ADAPTER_START + [
            ("rate 115200 (big-endian)", "12 0C 00 80 EE F0 07 2E 77 01 00 01 C2 00 CE 9C",
             "12 08 00 80 F0 EE 03 6E 77 01 47 8E"),
        ])
        # The adapter's K-line is still at 9600: the VU hears noise.
        self.sim.write(h("12 08 00 80 EE F0 03 22 20 01 A4 48"))
        self.wait_counter("baud_mismatch", 1)
        self.sim.write(h("13 05 00 01 00 C2 01 00 C4"))  # adapter K-line to 115200, no answer
        self.run_table([("hardware version at 115200", "12 08 00 80 EE F0 03 22 20 01 A4 48",
                         "12 0A 00 80 F0 EE 05 62 20 01 05 00 EB D6")])

    def test_authentication(self):
        from cryptography.hazmat.primitives.ciphers import Cipher, modes
        try:
            from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
        except ImportError:
            from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
        import configparser
        conf = configparser.ConfigParser()
        conf.read(CONF)
        mask = bytes.fromhex(conf["auth"]["mask"])
        key = b"".join(bytes.fromhex(conf["auth"][k]) for k in ("key1", "key2", "key3"))

        self.run_table(ADAPTER_START)
        for attempt, good in (("wrong response", False), ("right response", True)):
            # Challenge read 22 00 02 (identifier 0x0200, low byte first on 0x11).
            self.sim.write(h("11 08 00 80 EE F0 03 22 00 02 85 0A"))
            answer = self.sim.read(3 + 4 + 11 + 1 + 1)
            self.assertEqual(answer[:10].hex(" "), "11 10 00 80 f0 ee 0b 62 02 00", attempt)
            challenge = answer[10:18]
            enc = Cipher(TripleDES(key), modes.ECB()).encryptor()
            response = enc.update(bytes(a ^ b for a, b in zip(challenge, mask))) + enc.finalize()
            if not good:
                response = bytes([response[0] ^ 1]) + response[1:]
            frame = bytes([0x80, 0xEE, 0xF0, 11, 0x2E, 0x00, 0x02]) + response
            frame += bytes([sum(frame) & 0xFF])
            self.sim.write(bytes([0x11, len(frame), 0]) + frame + bytes([sum(frame) & 0xFF]))
            expected = ("11 08 00 80 F0 EE 03 6E 02 00 D1 A2" if good
                        else "11 08 00 80 F0 EE 03 7F 2E 35 43 86")
            self.assertEqual(self.sim.read(12).hex(" "), h(expected).hex(" "), attempt)
        self.assertIn("authenticated=1", self.sim.command("state"))

    def test_drop_corrupt_and_hangup(self):
        self.run_table(ADAPTER_START)
        read = "11 08 00 80 EE F0 03 22 01 04 88 10"
        self.assertEqual(self.sim.command("drop 1"), "OK")
        self.sim.write(h(read))
        self.wait_counter("dropped", 1)
        self.assertEqual(self.sim.command("corrupt 1"), "OK")
        # The frame sum 29 is spoiled (XOR 55 = 7C); the envelope sum follows the payload.
        self.run_table([("corrupted frame", read, "11 0A 00 80 F0 EE 05 62 04 01 40 1F 7C A5")])
        self.assertEqual(self.sim.command("corrupt-envelope 1"), "OK")
        self.run_table([("corrupted envelope", read, "11 0A 00 80 F0 EE 05 62 04 01 40 1F 29 07")])
        self.run_table([("answers again", read, "11 0A 00 80 F0 EE 05 62 04 01 40 1F 29 52")])
        self.assertEqual(self.sim.command("hangup"), "OK")
        # The tester's side sees the line go: end of file, an error or a hang-up event.
        ready = select.select([self.sim.fd], [], [], 3.0)[0]
        self.assertTrue(ready)
        try:
            self.assertEqual(os.read(self.sim.fd, 16), b"")
        except OSError:
            pass
        # The simulator keeps taking commands, and a replug brings a fresh pty.
        reply = self.sim.command("replug")
        self.assertTrue(reply.startswith("OK /dev/"), reply)
        os.close(self.sim.fd)
        self.sim.fd = os.open(reply.split()[1], os.O_RDWR | os.O_NOCTTY)
        self.sim.set_rate(termios.B9600)
        self.run_table(ADAPTER_START[:1])

    def test_aimed_faults_and_write_log(self):
        # The adapter's own answers: a damaged hello, then a version query left unanswered.
        self.assertEqual(self.sim.command("fault hello corrupt"), "OK")
        self.assertEqual(self.sim.command("fault version drop"), "OK")
        self.run_table([("damaged hello", "81 EE F0 81 E0", "AA F0 EE 01 AA 66")])
        self.sim.write(h("13 05 00 00 01 00 00 00 01"))
        self.wait_counter("targeted", 2)
        self.run_table(ADAPTER_START[1:] + [("session 1", "12 07 00 80 EE F0 02 10 85 F5 EA",
                                             "12 07 00 80 F0 EE 02 50 85 35 6A")])
        # The second answer to reads of 0401 is lost; the first and third come.
        read = "11 08 00 80 EE F0 03 22 01 04 88 10"
        answer = "11 0A 00 80 F0 EE 05 62 04 01 40 1F 29 52"
        self.assertEqual(self.sim.command("fault 0401@2 drop"), "OK")
        self.assertEqual(self.sim.command("fault"), "OK 0401@2:drop")
        self.run_table([("first read", read, answer)])
        self.sim.write(h(read))
        self.wait_counter("targeted", 3)
        self.run_table([("third read", read, answer)])
        self.assertEqual(self.sim.command("fault"), "OK -")
        self.assertEqual(self.sim.command("writelog"), "OK -")
        self.run_table([("write 0x0401 = 5000", "11 0A 00 80 EE F0 05 2E 01 04 88 13 31 62",
                         "11 08 00 80 F0 EE 03 6E 04 01 D4 A8")])
        self.assertEqual(self.sim.command("writelog"), "OK 0401=8813")
        # A hang-up in place of the next answer: the line goes away.
        self.assertEqual(self.sim.command("fault 0401 hangup"), "OK")
        self.sim.write(h(read))
        self.wait_counter("targeted", 4)
        self.assertTrue(select.select([self.sim.fd], [], [], 3.0)[0])
        self.assertEqual(self.sim.command("fault bogus explode"), "ERR fault: kind is one of drop, corrupt, delay, hangup")

    def test_refusals(self):
        read = "11 08 00 80 EE F0 03 22 01 04 88 10"
        self.run_table(ADAPTER_START)
        self.assertEqual(self.sim.command("refuse 0401 33"), "OK")
        self.run_table([("refused read", read, "11 08 00 80 F0 EE 03 7F 22 33 35 6A")])
        self.assertEqual(self.sim.command("accept 0401"), "OK")
        self.run_table([("accepted again", read, "11 0A 00 80 F0 EE 05 62 04 01 40 1F 29 52")])
        self.assertEqual(self.sim.command("mute 0401"), "OK")
        self.sim.write(h(read))
        self.wait_counter("muted", 1)
        self.assertEqual(self.sim.command("unmute 0401"), "OK")
        self.run_table([("answered after unmute", read, "11 0A 00 80 F0 EE 05 62 04 01 40 1F 29 52")])

    def test_silent_and_inject(self):
        self.run_table(ADAPTER_START)
        self.assertEqual(self.sim.command("silent on"), "OK")
        self.sim.write(h("81 EE F0 81 E0"))
        self.wait_counter("hello", 2)
        self.assertEqual(self.sim.command("silent off"), "OK")
        # Bytes injected on command reach the tester as they are (an unknown channel here).
        self.assertEqual(self.sim.command("inject 20 01 00 00 00"), "OK")
        self.assertEqual(self.sim.read(5).hex(" "), "20 01 00 00 00")


class OldFirmwareTest(SimTestCase):
    ARGS = ("--hw-version", "1", "--sw-version", "150")

    def test_write_echo_low_byte_first(self):
        self.run_table(ADAPTER_START + [
            ("session 1", "12 07 00 80 EE F0 02 10 85 F5 EA", "12 07 00 80 F0 EE 02 50 85 35 6A"),
            # Old firmware echoes the identifier of a write as it came: 01 04.
            ("write 0x0401", "11 0A 00 80 EE F0 05 2E 01 04 88 13 31 62",
             "11 08 00 80 F0 EE 03 6E 01 04 D4 A8"),
            # Reads are echoed high byte first all the same.
            ("read 0x0401", "11 08 00 80 EE F0 03 22 01 04 88 10",
             "11 0A 00 80 F0 EE 05 62 04 01 88 13 65 CA"),
        ])


class HiddenHardwareVersionTest(SimTestCase):
    ARGS = ("--hw-version", "-1")

    def test_hardware_version_refused(self):
        self.run_table(ADAPTER_START + [
            ("hardware version 22 20 01", "12 08 00 80 EE F0 03 22 20 01 A4 48",
             "12 08 00 80 F0 EE 03 7F 22 31 33 66"),
        ])


class DirectTest(SimTestCase):
    ARGS = ("--mode", "direct")

    def test_raw_frames_and_rates(self):
        self.run_table([
            ("start communication", "81 EE F0 81 E0", "80 F0 EE 03 C1 EA 8F 9B"),
            ("read 0x0401, low byte first", "80 EE F0 03 22 01 04 88", "80 F0 EE 05 62 04 01 40 1F 29"),
            ("rate 115200, identifier low byte first", "80 EE F0 07 2E 01 77 00 01 C2 00 CE", "80 F0 EE 03 6E 77 01 47"),
        ])
        # The port is still at 9600 while the VU moved on: no answer.
        self.sim.write(h("80 EE F0 03 22 01 20 A4"))
        self.wait_counter("baud_mismatch", 1)
        self.sim.set_rate(termios.B115200)
        self.run_table([("hardware version at 115200", "80 EE F0 03 22 01 20 A4",
                         "80 F0 EE 05 62 20 01 05 00 EB")])

    def test_asleep_until_start_communication(self):
        self.sim.write(h("80 EE F0 03 22 01 04 88"))
        self.wait_counter("ignored", 1)
        self.run_table([("start communication", "81 EE F0 81 E0", "80 F0 EE 03 C1 EA 8F 9B")])


class DirectFirmwareTest(SimTestCase):
    ARGS = ("--mode", "direct")

    def test_segment_upload_with_crc16(self):
        self.run_table([
            ("start communication", "81 EE F0 81 E0", "80 F0 EE 03 C1 EA 8F 9B"),
            # Segment 0x0200 low byte first (00 02), as the identifier bytes arrive on a
            # direct line (02 00); block 0 carries "123456789".
            ("block 0", "80 EE F0 0E 2E 02 00 00 00 31 32 33 34 35 36 37 38 39 79",
             "80 F0 EE 03 6E 00 02 D1"),
            # CRC-16 (0x1021, initial FFFF) of "123456789" is 0x29B1, sent low byte first.
            ("CRC so far", "80 EE F0 03 22 02 00 85", "80 F0 EE 05 62 00 02 B1 29 A1"),
            ("block 2 after block 0", "80 EE F0 06 2E 02 00 02 00 41 D7", "80 F0 EE 03 7F 2E 73 81"),
            ("closing with a wrong CRC", "80 EE F0 07 2E 02 00 FF FF B1 2A 6E", "80 F0 EE 03 7F 2E 72 80"),
            ("closing with the right CRC", "80 EE F0 07 2E 02 00 FF FF B1 29 6D", "80 F0 EE 03 6E 00 02 D1"),
        ])
        self.assertEqual(self.sim.command("firmware"),
                         "OK segment=0002 bytes=9 blocks=1 crc=29B1 done=1")
        self.assertIn("awake=0", self.sim.command("state"))  # the VU restarts


class AdapterServicesTest(SimTestCase):
    ARGS = ("--array-samples", "150", "--impulse-period", "50")

    def test_array_transfer(self):
        self.run_table(ADAPTER_START + [
            ("session 2", "12 07 00 80 EE F0 02 10 87 F7 EE", "12 07 00 80 F0 EE 02 50 87 37 6E"),
            ("array start a=5 b=0", "12 0C 00 80 EE F0 07 2E 00 03 05 00 00 00 9B 36",
             "12 08 00 80 F0 EE 03 6E 00 03 D2 A4"),
            ("array status: ready", "12 08 00 80 EE F0 03 22 00 03 86 0C",
             "12 09 00 80 F0 EE 04 62 00 03 01 C8 90"),
            ("array size 300 bytes", "12 08 00 80 EE F0 03 22 01 03 87 0E",
             "12 0C 00 80 F0 EE 07 62 01 03 2C 01 00 00 F8 F0"),
        ])
        # Then, unasked, the data frames: 62 01 03 seq data, 200 and 100 data bytes.
        data = b""
        for seq, size in ((0, 200), (1, 100)):
            envelope = self.sim.read(3 + 4 + 4 + size + 1 + 1)
            self.assertEqual(envelope[:11].hex(" "), "12 %02x 00 80 f0 ee %02x 62 01 03 %02x"
                             % (4 + 4 + size + 1, 4 + size, seq))
            data += envelope[11:11 + size]
        self.assertEqual(len(data), 300)
        self.assertEqual(data[:2].hex(" "), "d0 07")  # first sample 2000

    def test_module_firmware(self):
        # Image of 16 bytes: version 0x0200 at offset 2, closing value 0x12345678 at 4, the
        # checksum slot at 8, one word 1 at 12: checksum 0xDEADC0DE + 1, XOR 0xDEADC0DE = 1.
        self.run_table(ADAPTER_START[:1] + [
            ("block at offset 0", "14 15 00 00 00 00 00 00 00 00 00 02 78 56 34 12 00 00 00 00 01 00 00 00 17",
             "14 04 00 00 00 00 00 00"),
            ("block out of step: start again", "14 06 00 00 05 00 00 00 AA AF", "14 04 00 06 00 00 00 06"),
            ("block at offset 0 again", "14 15 00 00 00 00 00 00 00 00 00 02 78 56 34 12 00 00 00 00 01 00 00 00 17",
             "14 04 00 00 00 00 00 00"),
            ("closing with a wrong checksum", "14 09 00 01 78 56 34 12 02 00 00 00 17", "14 04 00 01 00 00 00 01"),
            ("closing", "14 09 00 01 78 56 34 12 01 00 00 00 16", "14 04 00 00 00 00 00 00"),
            ("version query: firmware 0x0200 now", "13 05 00 00 01 00 00 00 01", "13 05 00 00 00 02 02 00 04"),
        ])

    def test_impulse_unit(self):
        self.run_table(ADAPTER_START + [
            ("start counting, argument 300", "15 09 00 01 2C 01 00 00 00 00 00 00 2E",
             "15 09 00 01 2C 01 00 00 00 00 00 00 2E"),
        ])
        report = self.sim.read(13)
        self.assertEqual(report[:4].hex(" "), "15 09 00 02")  # periodic report: time, count
        self.sim.write(h("15 09 00 04 00 00 00 00 00 00 00 00 04"))  # stop
        while True:
            message = self.sim.read(13)
            self.assertEqual(len(message), 13)
            if message[3] == 0x03:  # final report after the stop
                break
            self.assertEqual(message[3], 0x02)


class Family2Test(SimTestCase):
    ARGS = ("--mode", "family2")

    def test_identification_answers(self):
        self.run_table(ADAPTER_START + [
            ("probe refused", "12 08 00 80 EE F0 03 22 00 17 9A 34", "12 08 00 80 F0 EE 03 7F 22 31 33 66"),
            ("version text 3283...", "12 08 00 80 EE F0 03 22 F1 92 06 0C",
             "12 12 00 80 F0 EE 0D 62 F1 92 33 32 38 33 2E 32 31 2E 30 37 46 8C"),
            ("serial text", "12 08 00 80 EE F0 03 22 F1 8C 00 00",
             "12 12 00 80 F0 EE 0D 62 F1 8C 32 30 30 30 30 31 32 33 34 35 3B 76"),
            ("no FD5B in family 2", "12 08 00 80 EE F0 03 22 FD 5B DB B6",
             "12 08 00 80 F0 EE 03 7F 22 31 33 66"),
        ])


class Family4Test(SimTestCase):
    ARGS = ("--mode", "family4")

    def test_fd5b_ends_in_f3(self):
        self.run_table(ADAPTER_START)
        self.sim.write(h("12 08 00 80 EE F0 03 22 FD 5B DB B6"))
        answer = self.sim.read(3 + 4 + 3 + 12 + 1 + 1)
        self.assertEqual(answer[7:10].hex(" "), "62 fd 5b")
        self.assertEqual(answer[10:22], b"40000555F3\x00\x00")


class Family3Test(SimTestCase):
    ARGS = ("--mode", "family3")

    def test_version_keep_alive_and_end_of_session(self):
        self.run_table(ADAPTER_START + [
            ("version text D2 D6 C0 ...", "12 08 00 80 EE F0 03 22 F1 92 06 0C",
             "12 11 00 80 F0 EE 0C 62 F1 92 D2 D6 C0 30 34 31 30 2E 33 DD BA"),
            ("numbers big-endian: 0x0401 = 8000", "12 08 00 80 EE F0 03 22 04 01 88 10",
             "12 0A 00 80 F0 EE 05 62 04 01 1F 40 29 52"),
            ("keep-alive 3E 01", "12 07 00 80 EE F0 02 3E 01 9F 3E", "12 06 00 80 F0 EE 01 7E DD BA"),
            ("session 0", "12 07 00 80 EE F0 02 10 81 F1 E2", "12 07 00 80 F0 EE 02 50 81 31 62"),
            ("stop communication", "12 06 00 80 EE F0 01 82 E1 C2", "12 06 00 80 F0 EE 01 C2 21 42"),
        ])
        self.assertIn("awake=0", self.sim.command("state"))


if __name__ == "__main__":
    unittest.main()
