"""The vehicle unit behind the K-line: services, parameter store, identification, sessions,
authentication, tunnel, firmware segments, printer and impulse-data array.

Identifiers are named by the two bytes a request carries when it is sent high byte first
(as on adapter channel 0x12). A family-1 VU reads the identifier of a request that comes on
channel 0x11 or on a direct K-line low byte first; every other path and family reads it high
byte first. Answers echo the identifier high byte first, except the write answers of an old
family-1 firmware (software version below 153 and hardware version below 2), which echo the
request's two bytes as they came. Numbers in the store are little-endian for family 1 and
big-endian for the other families.
"""

import calendar
import os
import time

import simbytes

PATH_K11 = "0x11"  # adapter channel 0x11
PATH_K12 = "0x12"  # adapter channel 0x12
PATH_DIRECT = "direct"  # raw K-line

# Negative response codes used by the VU.
NRC_SERVICE_NOT_SUPPORTED = 0x11
NRC_SUBFUNCTION_NOT_SUPPORTED = 0x12
NRC_INCORRECT_LENGTH = 0x13
NRC_CONDITIONS_NOT_CORRECT = 0x22
NRC_SEQUENCE_ERROR = 0x24
NRC_OUT_OF_RANGE = 0x31
NRC_SECURITY_ACCESS_DENIED = 0x33
NRC_INVALID_KEY = 0x35
NRC_WRONG_BLOCK_SEQUENCE = 0x73
NRC_PROGRAMMING_FAILURE = 0x72
NRC_NOT_IN_SESSION = 0x80

# Identifiers with a meaning of their own (high-byte-first naming, see above).
ID_PROBE = 0x0017
ID_HW_VERSION = 0x2001
ID_SW_VERSION = 0x6901
ID_IDENT0202 = 0x0202
ID_IDENT1702 = 0x1702
ID_IDENT0602 = 0x0602
ID_VERSION_TEXT = 0x1300
ID_COMPOSITION = 0x1600
ID_SERIAL = 0x1200
ID_CLOCK = 0x0BF9
ID_IMPULSE_COUNTER = 0x0100
ID_BAUD = 0x7701
ID_AUTH = 0x0200
ID_ARRAY_CONTROL = 0x0003
ID_ARRAY_SIZE = 0x0103
ID_PRINTER = 0x0205
ID_PRINT_OPEN = 0x0105
ID_VERSION_OTHER = 0xF192
ID_SERIAL_OTHER = 0xF18C
ID_FAMILY4_SERIAL = 0xFD5B
TUNNEL_WIRE = bytes([0x01, 0x06])
# Firmware segment codes 0x0200, 0x0205, 0x0201, 0x0216, 0x0207 travel low byte first.
FIRMWARE_SEGMENTS = {0x0002: 0, 0x0502: 1, 0x0102: 2, 0x1602: 3, 0x0702: 4}

BAUD_RATES = (9600, 19200, 38400, 57600, 115200)
DEFAULT_BAUD = 9600
ARRAY_CHUNK = 200

SESSIONS = {0x81: 0, 0x85: 1, 0x87: 2}


def _num(value, width, family):
    value &= (1 << (8 * width)) - 1
    return value.to_bytes(width, "little" if family == 1 else "big")


# A few dozen configuration and calibration parameters (identifier, kind, value).
PARAMETERS = [
    (0xF190, "text", "WDB9634031L123456"),  # vehicle identification number
    (0x0401, "u16", 8000),  # k constant
    (0x0402, "u16", 8000),  # w constant
    (0x0403, "u16", 3200),  # tyre circumference l, mm
    (0x0404, "text", "315/70R22.5    "),  # tyre size, 15 characters
    (0x0405, "u8", 90),  # authorised speed
    (0x0406, "u32", 123456),  # odometer
    (0x0407, "bytes", b"\x01" + b"AB 123 CD     "),  # registration: code page, 14 characters
    (0x0408, "u8", 0x10),  # registering nation
    (0x0409, "u32", 1735689600),  # last calibration time
    (0x040A, "u32", 1798761600),  # next calibration date
    (0x040B, "u16", 8000),  # B6 constant
    (0x040C, "u16", 8000),  # B7 constant
    (0x040D, "u8", 8),  # sensor usage
    (0x040E, "u8", 140),  # sensor zero voltage level
    (0x040F, "u8", 4),  # printer contrast
    (0x0410, "u8", 1),  # brightness
    (0x0411, "u32", 0),  # model
    (0x0412, "u8", 1),  # CAN main use
    (0x0413, "u8", 2),  # CAN main speed
    (0x0414, "u16", 1),  # TCO1 period
    (0x0415, "text", "internet"),  # modem APN
    (0x0416, "text", "lomek"),  # modem login
    (0x0417, "text", "lomek"),  # modem password
    (0x0418, "u16", 3600),  # modem timeout 1
    (0x0419, "u16", 60),  # modem timeout 2
    (0x041A, "u16", 30),  # modem timeout 3
    (0x041B, "u8", 20),  # angle message
    (0x041C, "u8", 20),  # speed message
    (0x041D, "u32", 0),  # calibration impulses
    (0x041E, "bytes", bytes(32)),  # CAN monitor
    (0x041F, "bytes", bytes([0, 1, 0, 1] * 25)),  # error list
    (0x0420, "u8", 1),  # fuel meter index 1
    (0x0421, "u8", 2),  # fuel meter index 2
    (0x0422, "u16", 30),  # fuel upload timeout
    (0xF19A, "bytes", bytes(10)),  # FBU number
]

FAMILY_TEXTS = {
    2: {"version": b"3283.21.07", "serial": b"2000012345", "fd5b": None},
    3: {"version": b"\xD2\xD6\xC0" + b"0410.3", "serial": b"3000067890", "fd5b": None},
    4: {"version": b"41.07.2", "serial": b"4000055555", "fd5b": b"40000555F3\x00\x00"},
}


class Config:
    """Identification values and behaviour switches of one simulated VU."""

    def __init__(self):
        self.family = 1
        self.hw_version = 5  # -1: the VU refuses to tell it
        self.sw_version = 340
        self.ident0202 = 999
        self.ident0602 = 999
        self.ident1702 = 9999
        self.composition = 138
        self.version_text = None  # None: the family's default
        self.serial_text = None
        self.clock = None  # epoch seconds of the VU clock at start; None: host clock
        self.id_order = "low"  # family 1 identifier order on channel 0x11 and direct
        self.session_check = True  # parameter writes only in session 1 or 2
        self.require_auth = False  # parameter writes only after authentication
        self.accept_unknown = False  # unknown identifiers: read as 4 zero bytes, writes stored
        self.fallback_only = False  # the VU does not answer on channel 0x12
        self.session_timeout_ms = 0  # 0: the session never times out
        self.impulse_rate = 8000.0  # impulses per second seen by the counter
        self.array_samples = 1000
        self.counter_base = 0  # the impulse counter's value at start (near 2^32 to test a wrap)
        self.array_skip_frame = None  # data frame whose sequence number is skipped (one more)
        self.array_size = None  # announced array size in bytes; None: the real size
        self.auth_mask = bytes(8)
        self.auth_keys = (bytes(8), bytes(8), bytes(8))


def triple_des_encrypt(keys, block):
    """Encrypt-decrypt-encrypt with three independent keys, one ECB block."""
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
    encryptor = Cipher(TripleDES(b"".join(keys)), modes.ECB()).encryptor()
    return encryptor.update(bytes(block)) + encryptor.finalize()


class Vu:
    """One VU. Called on the simulator's only thread. `now` is a monotonic time in seconds."""

    def __init__(self, config, counters, log):
        self.cfg = config
        self.counters = counters
        self.log = log
        self.start_time = time.monotonic()
        self.clock_base = config.clock if config.clock is not None else time.time()
        self.refused = {}  # identifier -> response code
        self.refused_writes = {}  # identifier -> response code for writes only (reads answered)
        # identifier -> bytes a write of it stores instead of its data (acknowledged as usual),
        # as a VU that clamps or keeps a value of its own would
        self.stores_instead = {}
        self.muted = set()  # identifiers the VU does not answer at all
        # Tunnel values by command byte: the first identifier byte of the wrapped request,
        # that is the low byte for family 1 (0x7010 -> 10) and 0x70..0x7F for the others.
        self.tunnel = {0x10: bytes([1, 2, 3, 4]), 0x20: b"tunnel", 0x30: bytes([0x1F, 0x40]),
                       0x70: bytes([5, 6, 7, 8])}
        self.tunnel_corrupt = 0  # next read-backs with a wrong CRC
        self.printer_ready = True
        self.printed = []
        self.print_jobs = 0  # print jobs opened (0105 writes)
        # What the VU took for good, in order: "ID=HEX" for parameters and the clock,
        # "TCC=HEX" for data stored under tunnel command CC.
        self.written = []
        self.store = {}
        self.last_request = b""
        self.last_key = None
        self.write_log = []  # "ID=DATA" of every write that reached the store's checks
        self.reset_link()
        self.load_store()

    # --- state ----------------------------------------------------------------------------

    def reset_link(self):
        """Back to the state after power-up: asleep, default rate, no session."""
        self.awake = False
        self.session = None
        self.baud = DEFAULT_BAUD
        self.pending_baud = None
        self.authenticated = False
        self.challenge = None
        self.tunnel_answer = None
        self.array = None
        self.firmware = {"segment": None, "data": bytearray(), "next": 0, "done": False}
        self.last_activity = time.monotonic()

    def load_store(self):
        cfg = self.cfg
        f = cfg.family
        s = {}
        for ident, kind, value in PARAMETERS:
            if kind == "u8":
                s[ident] = _num(value, 1, f)
            elif kind == "u16":
                s[ident] = _num(value, 2, f)
            elif kind == "u32":
                s[ident] = _num(value, 4, f)
            elif kind == "text":
                s[ident] = value.encode("latin-1")
            else:
                s[ident] = bytes(value)
        if f == 1:
            s[ID_PROBE] = bytes([0x01])
            if cfg.hw_version >= 0:
                s[ID_HW_VERSION] = _num(cfg.hw_version, 2, 1)
            else:
                self.refused[ID_HW_VERSION] = NRC_OUT_OF_RANGE
            s[ID_SW_VERSION] = _num(cfg.sw_version, 2, 1)
            s[ID_IDENT0202] = _num(cfg.ident0202, 4, 1)
            s[ID_IDENT0602] = _num(cfg.ident0602, 4, 1)
            s[ID_IDENT1702] = _num(cfg.ident1702, 4, 1)
            s[ID_COMPOSITION] = _num(cfg.composition, 2, 1)
            version = cfg.version_text if cfg.version_text is not None else "MV3.05.12"
            s[ID_VERSION_TEXT] = version.encode("latin-1")
            serial = cfg.serial_text if cfg.serial_text is not None else "00123456/12 34/56/FA"
            s[ID_SERIAL] = simbytes.extended_serial(serial)
        else:
            texts = FAMILY_TEXTS[f]
            s[ID_VERSION_OTHER] = (cfg.version_text.encode("latin-1")
                                   if cfg.version_text is not None else texts["version"])
            s[ID_SERIAL_OTHER] = (cfg.serial_text.encode("latin-1")
                                  if cfg.serial_text is not None else texts["serial"])
            if texts["fd5b"] is not None:
                s[ID_FAMILY4_SERIAL] = texts["fd5b"]
        self.store = s

    def number(self, ident):
        data = self.store.get(ident)
        if data is None or ident in self.refused:
            return None
        return int.from_bytes(data, "little" if self.cfg.family == 1 else "big")

    def vu_time(self):
        return self.clock_base + (time.monotonic() - self.start_time)

    def impulse_count(self):
        counted = int((time.monotonic() - self.start_time) * self.cfg.impulse_rate)
        return (self.cfg.counter_base + counted) & 0xFFFFFFFF

    def after_answer(self):
        """Called once the answers of a request have left the VU: a new rate takes effect."""
        if self.pending_baud is not None:
            self.baud = self.pending_baud
            self.pending_baud = None

    # --- requests -------------------------------------------------------------------------

    def accepts_path(self, path):
        return not (self.cfg.fallback_only and path == PATH_K12)

    def handle(self, service, path):
        """Answers one request (its service data). Returns a list of answer service data,
        empty when the VU stays silent."""
        service = bytes(service)
        if not service or not self.accepts_path(path):
            return []
        now = time.monotonic()
        timeout = self.cfg.session_timeout_ms
        if self.awake and timeout and (now - self.last_activity) * 1000.0 > timeout:
            self.log("session timed out")
            self.reset_link()
        self.last_activity = now
        self.last_request = service
        self.counters["requests"] += 1
        sid = service[0]
        self.last_key = self.request_key(service, path)
        if sid == 0x81:
            if "start" in self.refused:
                return [self.negative(sid, self.refused["start"])]
            self.awake = True
            self.session = 0x81
            self.baud = DEFAULT_BAUD
            self.authenticated = False
            return [bytes([0xC1, 0xEA, 0x8F])]
        if not self.awake:
            self.counters["ignored"] += 1
            return []
        if sid == 0x82:
            self.reset_link()
            return [bytes([0xC2])]
        if sid == 0x10:
            if len(service) != 2 or service[1] not in SESSIONS:
                return [self.negative(sid, NRC_SUBFUNCTION_NOT_SUPPORTED)]
            if "session" in self.refused:
                return [self.negative(sid, self.refused["session"])]
            self.session = service[1]
            return [bytes([0x50, service[1]])]
        if sid == 0x3E:
            return [bytes([0x7E])]
        if sid == 0x2F:
            # input/output control: 2F F9 60 03 02 measure, 03 01 generate, 00 return
            kind = {b"\x03\x02": "io_measure", b"\x03\x01": "io_generate", b"\x00": "io_return"}
            self.counters[kind.get(bytes(service[3:]), "io_other")] += 1
            return [bytes([0x6F]) + service[1:]]
        if sid in (0x22, 0x2E):
            if len(service) < 3:
                return [self.negative(sid, NRC_INCORRECT_LENGTH)]
            if service[1:3] == TUNNEL_WIRE:
                return self.tunnel_request(service)
            low_first = (self.cfg.family == 1 and path != PATH_K12 and self.cfg.id_order == "low")
            ident = (service[2] << 8 | service[1]) if low_first else (service[1] << 8 | service[2])
            if ident in self.muted:
                self.counters["muted"] += 1
                return []
            if ident in self.refused:
                return [self.negative(sid, self.refused[ident])]
            if sid == 0x2E and ident in self.refused_writes:
                self.write_log.append("%04X=%s" % (ident, service[3:].hex().upper() or "-"))
                return [self.negative(sid, self.refused_writes[ident])]
            if sid == 0x22:
                self.counters["reads"] += 1
                return self.read(ident, service)
            self.counters["writes"] += 1
            if ident not in FIRMWARE_SEGMENTS:
                self.write_log.append("%04X=%s" % (ident, service[3:].hex().upper() or "-"))
            return self.write(ident, service)
        return [self.negative(sid, NRC_SERVICE_NOT_SUPPORTED)]

    def request_key(self, service, path):
        """What a request is named by in the aimed faults (`fault` command): "start",
        "session", "keepalive", "tunnel", the identifier as four hex digits, else the
        service byte as two."""
        sid = service[0]
        if sid == 0x81:
            return "start"
        if sid == 0x10:
            return "session"
        if sid == 0x3E:
            return "keepalive"
        if sid in (0x22, 0x2E) and len(service) >= 3:
            if service[1:3] == TUNNEL_WIRE:
                return "tunnel"
            low_first = (self.cfg.family == 1 and path != PATH_K12 and self.cfg.id_order == "low")
            ident = (service[2] << 8 | service[1]) if low_first else (service[1] << 8 | service[2])
            return "%04X" % ident
        return "%02X" % sid

    def answer_key(self, index):
        """The key of answer `index` to the last request: the request's own, except for the
        data frames that follow the array size answer ("array")."""
        return self.last_key if index == 0 else "array"

    @staticmethod
    def negative(sid, code):
        return bytes([0x7F, sid, code])

    def read(self, ident, service):
        echo = bytes([0x62, ident >> 8, ident & 0xFF])
        if len(service) != 3:
            return [self.negative(0x22, NRC_INCORRECT_LENGTH)]
        if self.cfg.family == 1:
            if ident == ID_CLOCK:
                return [echo + simbytes.vu_clock_bytes(self.vu_time())]
            if ident == ID_IMPULSE_COUNTER:
                return [echo + self.impulse_count().to_bytes(4, "little")]
            if ident == ID_AUTH:
                self.challenge = os.urandom(8)
                return [echo + self.challenge]
            if ident == ID_PRINTER:
                self.counters["printer_polls"] += 1
                return [echo + bytes([1 if self.printer_ready else 0])]
            if ident == ID_ARRAY_CONTROL:
                return self.array_status(echo)
            if ident == ID_ARRAY_SIZE:
                return self.array_transfer(echo)
            if ident in FIRMWARE_SEGMENTS:
                fw = self.firmware
                crc = simbytes.crc16_ccitt(fw["data"]) if fw["segment"] == ident else 0xFFFF
                return [echo + crc.to_bytes(2, "little")]
        data = self.store.get(ident)
        if data is None:
            if not self.cfg.accept_unknown:
                return [self.negative(0x22, NRC_OUT_OF_RANGE)]
            data = bytes(4)
        return [echo + data[:252]]

    def write_echo(self, ident, service):
        hw = self.number(ID_HW_VERSION)
        sw = self.number(ID_SW_VERSION)
        old = (self.cfg.family == 1 and sw is not None and sw < 153
               and (hw is None or hw < 2))
        if old:
            return bytes([0x6E]) + service[1:3]
        return bytes([0x6E, ident >> 8, ident & 0xFF])

    def write(self, ident, service):
        data = service[3:]
        echo = self.write_echo(ident, service)
        if self.cfg.family == 1:
            if ident == ID_BAUD:
                if len(data) != 4:
                    return [self.negative(0x2E, NRC_INCORRECT_LENGTH)]
                rate = int.from_bytes(data, "big")
                if rate not in BAUD_RATES:
                    return [self.negative(0x2E, NRC_OUT_OF_RANGE)]
                self.pending_baud = rate
                self.log("K-line rate %d after this answer" % rate)
                return [echo]
            if ident == ID_AUTH:
                return [self.authenticate(data, echo)]
            if ident in FIRMWARE_SEGMENTS:
                return [self.firmware_block(ident, data, echo)]
            if ident == ID_ARRAY_CONTROL:
                return [self.array_start(data, echo)]
            if ident == ID_PRINT_OPEN:
                self.printed = []  # a new print job
                self.print_jobs += 1
                return [echo]
            if ident == ID_PRINTER:
                if data == b"\x00":
                    return [echo]
                self.printed.append(data.rstrip(b"\x00").decode("latin-1"))
                return [echo]
            if ident == ID_CLOCK and len(data) >= 6:
                self.set_clock(data)
                self.written.append("%04X=%s" % (ident, bytes(data).hex().upper()))
                return [echo]
        if ident not in self.store and not self.cfg.accept_unknown:
            return [self.negative(0x2E, NRC_OUT_OF_RANGE)]
        if self.cfg.session_check and SESSIONS.get(self.session, 0) == 0:
            return [self.negative(0x2E, NRC_NOT_IN_SESSION)]
        if self.cfg.require_auth and not self.authenticated:
            return [self.negative(0x2E, NRC_SECURITY_ACCESS_DENIED)]
        if not data:
            return [self.negative(0x2E, NRC_INCORRECT_LENGTH)]
        stored = self.stores_instead.get(ident, bytes(data))
        self.store[ident] = stored
        self.written.append("%04X=%s" % (ident, stored.hex().upper()))
        return [echo]

    def set_clock(self, data):
        try:
            t = calendar.timegm((data[5] + 1985, data[3], data[4] // 4, data[2], data[1],
                                 data[0] // 4))
        except (ValueError, OverflowError):
            return
        self.clock_base = t - (time.monotonic() - self.start_time)

    # --- authentication -------------------------------------------------------------------

    def expected_response(self, challenge):
        masked = bytes(a ^ b for a, b in zip(challenge, self.cfg.auth_mask))
        return triple_des_encrypt(self.cfg.auth_keys, masked)

    def authenticate(self, data, echo):
        if self.challenge is None:
            return self.negative(0x2E, NRC_SEQUENCE_ERROR)
        if len(data) != 8:
            return self.negative(0x2E, NRC_INCORRECT_LENGTH)
        expected = self.expected_response(self.challenge)
        self.challenge = None
        if data != expected:
            self.counters["auth_failed"] += 1
            self.log("authentication failed")
            return self.negative(0x2E, NRC_INVALID_KEY)
        self.authenticated = True
        self.counters["auth_ok"] += 1
        return echo

    # --- tunnel ---------------------------------------------------------------------------

    def tunnel_request(self, service):
        sid = service[0]
        self.counters["tunnel"] += 1
        if sid == 0x22:
            if len(service) != 3 or self.tunnel_answer is None:
                return [self.negative(0x22, NRC_CONDITIONS_NOT_CORRECT)]
            answer = self.tunnel_answer
            if self.tunnel_corrupt > 0:
                self.tunnel_corrupt -= 1
                answer = answer[:-1] + bytes([answer[-1] ^ 0x5A])
            return [answer]
        # 2E 01 06 C0 M(2, LE) seq cmd data... crc; M counts seq..crc.
        if len(service) < 9 or service[3] != 0xC0:
            return [self.negative(0x2E, NRC_INCORRECT_LENGTH)]
        m = service[4] | (service[5] << 8)
        if 6 + m != len(service) or m < 3:
            return [self.negative(0x2E, NRC_INCORRECT_LENGTH)]
        if simbytes.tunnel_crc8(service[4:-1]) != service[-1]:
            self.counters["tunnel_bad_crc"] += 1
            return [self.negative(0x2E, NRC_INVALID_KEY)]
        seq, cmd, data = service[6], service[7], service[8:-1]
        if data:
            self.tunnel[cmd] = bytes(data)
            self.written.append("T%02X=%s" % (cmd, bytes(data).hex().upper()))
            result = b""
        else:
            value = self.tunnel.get((cmd - 1) & 0xFF)
            if value is None and self.cfg.accept_unknown:
                value = bytes(4)
            if value is None:
                self.tunnel_answer = None
                return [self.negative(0x2E, NRC_OUT_OF_RANGE)]
            result = value
        inner = bytes([seq, cmd]) + result
        m_out = len(inner) + 1
        body = m_out.to_bytes(2, "little") + inner
        self.tunnel_answer = (bytes([0x62, 0x01, 0x06, 0x00, 0xC0]) + body
                              + bytes([simbytes.tunnel_crc8(body)]))
        return [bytes([0x6E, 0x01, 0x06])]

    # --- firmware segments ----------------------------------------------------------------

    def firmware_block(self, ident, data, echo):
        fw = self.firmware
        if len(data) < 2:
            return self.negative(0x2E, NRC_INCORRECT_LENGTH)
        block = data[0] | (data[1] << 8)
        if fw["segment"] != ident:
            fw.update(segment=ident, data=bytearray(), next=0, done=False)
        if block == 0xFFFF:
            if len(data) != 4:
                return self.negative(0x2E, NRC_INCORRECT_LENGTH)
            crc = data[2] | (data[3] << 8)
            if crc != simbytes.crc16_ccitt(fw["data"]):
                self.counters["firmware_bad_crc"] += 1
                return self.negative(0x2E, NRC_PROGRAMMING_FAILURE)
            fw["done"] = True
            self.counters["firmware_done"] += 1
            self.log("firmware of segment %04X complete, %d bytes" % (ident, len(fw["data"])))
            # The VU restarts after a complete upload.
            self.awake = False
            return echo
        if block != fw["next"]:
            return self.negative(0x2E, NRC_WRONG_BLOCK_SEQUENCE)
        fw["data"] += data[2:]
        fw["next"] = block + 1
        self.counters["firmware_blocks"] += 1
        return echo

    # --- impulse-data array ---------------------------------------------------------------

    def array_start(self, data, echo):
        if len(data) != 4:
            return self.negative(0x2E, NRC_INCORRECT_LENGTH)
        b = data[2] | (data[3] << 8)
        self.array = {"ready": time.monotonic() + b / 1000.0}
        return echo

    def array_status(self, echo):
        if self.array is None:
            return [self.negative(0x22, NRC_SEQUENCE_ERROR)]
        ready = time.monotonic() >= self.array["ready"]
        return [echo + bytes([1 if ready else 0])]

    def array_samples(self):
        n = self.cfg.array_samples
        out = bytearray()
        for i in range(n):
            out += (100 + 38 * ((n - i) % 100)).to_bytes(2, "little")
        return bytes(out)

    def array_transfer(self, echo):
        """The size answer, followed by the data frames the tester reads without asking."""
        if self.array is None or time.monotonic() < self.array["ready"]:
            return [self.negative(0x22, NRC_SEQUENCE_ERROR)]
        data = self.array_samples()
        announced = len(data) if self.cfg.array_size is None else self.cfg.array_size
        answers = [echo + announced.to_bytes(4, "little")]
        self.array = None
        if announced > len(data):
            return answers  # announced more than it has (the tester refuses such a size)
        seq = 0
        for frame, offset in enumerate(range(0, len(data), ARRAY_CHUNK)):
            if frame == self.cfg.array_skip_frame:
                seq += 1  # a lost frame: the sequence number jumps
            answers.append(bytes([0x62, 0x01, 0x03, seq & 0xFF]) + data[offset:offset + ARRAY_CHUNK])
            seq += 1
        return answers
