"""Byte layouts of the device side: diagnostic frames, adapter envelopes, checksums, CRCs.

Pure functions on bytes, no I/O. Written for the simulator on its own, from the device's
point of view, so that a fault in the program's encoders cannot be mirrored here.
"""

TESTER = 0xF0  # address of the PC side
VU = 0xEE  # address of the vehicle unit

START_COMMUNICATION = bytes([0x81, 0xEE, 0xF0, 0x81, 0xE0])


def sum8(data):
    """8-bit sum, modulo 256."""
    return sum(data) & 0xFF


def tunnel_crc8(data, crc=0xDE):
    """Reflected CRC-8, polynomial 0x31 (0x8C reversed), initial 0xDE, no final XOR."""
    for byte in data:
        for _ in range(8):
            if (crc ^ byte) & 1:
                crc = (crc >> 1) ^ 0x8C
            else:
                crc >>= 1
            byte >>= 1
    return crc


def crc16_ccitt(data, crc=0xFFFF):
    """CRC-16, polynomial 0x1021, MSB first, initial 0xFFFF, no final XOR (firmware images)."""
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def module_image_checksum(image):
    """Checksum of a Bluetooth-module image: 0xDEADC0DE plus every 32-bit little-endian word
    from offset 12 (last word zero-padded), modulo 2^32, XOR 0xDEADC0DE."""
    body = bytes(image[12:])
    if len(body) % 4:
        body += bytes(4 - len(body) % 4)
    total = 0xDEADC0DE
    for i in range(0, len(body), 4):
        total = (total + int.from_bytes(body[i:i + 4], "little")) & 0xFFFFFFFF
    return total ^ 0xDEADC0DE


def answer_frame(service_data, corrupt=False):
    """A frame from the VU to the tester: 0x80, 0xF0, 0xEE, L, data, sum.
    `corrupt` spoils the checksum (fault injection)."""
    if not 1 <= len(service_data) <= 255:
        raise ValueError("service data must be 1..255 bytes")
    frame = bytes([0x80, TESTER, VU, len(service_data)]) + bytes(service_data)
    checksum = sum8(frame)
    if corrupt:
        checksum ^= 0x55
    return frame + bytes([checksum])


def adapter_hello_frame(corrupt=False):
    """The adapter's answer to the start-communication bytes on a COM port. Its format byte
    and its first service byte are both 0xAA, so the tester recognises the adapter whichever
    of the two it looks at. `corrupt` spoils the checksum (fault injection)."""
    frame = bytes([0xAA, TESTER, VU, 0x01, 0xAA])
    return frame + bytes([sum8(frame) ^ (0x55 if corrupt else 0)])


def envelope(channel, payload, corrupt=False):
    """Adapter envelope: channel, 16-bit little-endian length, payload, 8-bit payload sum."""
    checksum = sum8(payload)
    if corrupt:
        checksum ^= 0x55
    return bytes([channel]) + len(payload).to_bytes(2, "little") + bytes(payload) + bytes([checksum])


class FrameParse:
    """Result of looking at the start of a K-line byte stream."""
    NEED_MORE = "need-more"
    GARBAGE = "garbage"  # first byte cannot start a frame: skip one byte
    BAD_CHECKSUM = "bad-checksum"
    OK = "ok"


def parse_request(buffer):
    """Looks for one tester request at the start of `buffer`.

    Accepts the formats with address bytes: format 0x80 with a length byte after the two
    addresses, or 0x81..0xBF with the length in the format byte's low six bits.
    Returns (status, consumed, target, source, service_data)."""
    if not buffer:
        return FrameParse.NEED_MORE, 0, 0, 0, b""
    fmt = buffer[0]
    if fmt & 0xC0 != 0x80:
        return FrameParse.GARBAGE, 1, 0, 0, b""
    if fmt & 0x3F:
        header = 3
        length = fmt & 0x3F
    else:
        header = 4
        if len(buffer) < 4:
            return FrameParse.NEED_MORE, 0, 0, 0, b""
        length = buffer[3]
        if length == 0:
            return FrameParse.GARBAGE, 1, 0, 0, b""
    total = header + length + 1
    if len(buffer) < total:
        return FrameParse.NEED_MORE, 0, 0, 0, b""
    frame = bytes(buffer[:total])
    if sum8(frame[:-1]) != frame[-1]:
        return FrameParse.BAD_CHECKSUM, total, frame[1], frame[2], b""
    return FrameParse.OK, total, frame[1], frame[2], frame[header:header + length]


def parse_envelope(buffer):
    """Looks for one envelope at the start of `buffer`.
    Returns (status, consumed, channel, payload); status as FrameParse."""
    if len(buffer) < 3:
        return FrameParse.NEED_MORE, 0, 0, b""
    channel = buffer[0]
    if not 0x11 <= channel <= 0x15:
        return FrameParse.GARBAGE, 1, channel, b""
    length = buffer[1] | (buffer[2] << 8)
    total = 3 + length + 1
    if len(buffer) < total:
        return FrameParse.NEED_MORE, 0, channel, b""
    payload = bytes(buffer[3:3 + length])
    if sum8(payload) != buffer[3 + length]:
        return FrameParse.BAD_CHECKSUM, total, channel, b""
    return FrameParse.OK, total, channel, payload


def extended_serial(text):
    """'12345678/01 02/03/FA' -> 32-bit little-endian number, three BCD bytes, one byte."""
    number, rest = text.split("/", 1)
    bcd1, rest = rest.split(" ", 1)
    bcd2, bcd3, last = rest.split("/")

    def bcd(value):
        v = int(value, 10)
        if not 0 <= v <= 99:
            raise ValueError("BCD field out of range: %s" % value)
        return ((v // 10) << 4) | (v % 10)

    return (int(number, 10).to_bytes(4, "little") + bytes([bcd(bcd1), bcd(bcd2), bcd(bcd3)])
            + bytes([int(last, 16)]))


def vu_clock_bytes(epoch_seconds):
    """The VU clock value: seconds*4, minutes, hours, month, day*4, years since 1985 (UTC)."""
    import time
    t = time.gmtime(int(epoch_seconds))
    return bytes([t.tm_sec * 4, t.tm_min, t.tm_hour, t.tm_mon, t.tm_mday * 4, t.tm_year - 1985])


def parse_number(text):
    """'0x1A', '1A' (hex with 0x or h) or decimal '26' -> int. Identifiers are given in hex."""
    text = text.strip()
    if text.lower().startswith("0x"):
        return int(text[2:], 16)
    return int(text, 10)


def parse_hex(text):
    """'01 02 0A', '01020A' -> bytes."""
    cleaned = "".join(text.split())
    return bytes.fromhex(cleaned)
