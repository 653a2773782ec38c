#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each stream seed is built from the protocol tables (TCP messages, the hello, UDP frame packets
in data formats 1-3, Hub frames, device-information replies), so that fuzzing starts from
inputs that reach every report kind. The stream targets read two control bytes first
(selector, chunk size; see QvFuzzChunks.h). The capture-file seeds are the golden files of
every version (tests/fixtures/capture) and current-version files that reach the reader's
strict paths: cut short, never finished, samples that are no rotation. Run it from anywhere;
it rewrites the seeds. The YMODEM seeds are scripts of a receiver (see ymodem_reply_fuzz.cc).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def quat(w, x, y, z):
    return struct.pack("<4f", w, x, y, z)


# --- TCP messages: key, 0, total length (LE16), payload ---------------------------------
def message(key, payload):
    payload = bytes(payload)
    return bytes([key, 0]) + struct.pack("<H", len(payload) + 4) + payload


def tcp_seeds():
    link = message(0x4C, [3])
    extra = message(0xB0, [11, 16, 0])
    calib = message(0xFE, [0, 2, 0x2F]) + message(0xFE, [1, 2, 0x2F]) + message(0xFE, [2, 2, 0x09])
    pose_refused = message(0xFE, [0, 1, 0x2E])
    heading = message(0xFE, [0, 3]) + struct.pack("<f", 10.0)
    heading2 = message(0xFE, [1, 3]) + struct.pack("<f", -190.0)
    error = message(0x1E, [0, 3, 0x21])
    versions = (message(0xB1, b"QV-TP 1.0\0") + message(0xB2, b"QV-HUB 2.0\0") +
                message(0xB3, b"QV-VEKI 3.0\0"))
    session = link + extra + versions + calib + heading + heading2 + error
    write("tcp_message", "session_whole", [0, 0] + list(session))
    write("tcp_message", "session_bytewise", [2, 1] + list(session))
    write("tcp_message", "calibration_split", [1, 7] + list(link + calib))
    write("tcp_message", "pose_refused", [2, 0] + list(link + pose_refused))
    write("tcp_message", "link_masks", [0, 3] + list(b"".join(message(0x4C, [m]) for m in range(6))))
    write("tcp_message", "long_version", [0, 0] + list(message(0xB3, b"V" * 200)))
    write("tcp_message", "short_length_then_close", [4, 0] + list(link + bytes([0x4C, 0, 2, 0])))
    write("tcp_message", "many_messages", [0, 0] + list(error * 60))
    # Out of step, then the Transponder comes back (once; three times with Updates after
    # every second piece) and the session goes on.
    bad = bytes([0x4C, 0, 2, 0])
    write("tcp_message", "lost_and_back", [0x10, 4] + list(bad + link + versions))
    write("tcp_message", "lost_three_times", [0x38, 1] + list((bad + link + extra) * 3 + bad + calib))


# --- the hello: 0xAF, 0, total length (LE16), channel ----------------------------------
def hello_seeds():
    hello = lambda channel, length=5: bytes([0xAF, 0]) + struct.pack("<H", length) + bytes([channel])
    write("hello", "adopted_channel_3", [0, 0] + list(hello(3) + message(0x4C, [3])))
    write("hello", "refused_channel_2", [0, 0] + list(hello(2)))
    write("hello", "split_hello", [1, 1] + list(hello(5) + message(0xB1, b"x\0")))
    write("hello", "not_a_hello_first", [0, 0] + list(message(0x4C, [3]) + hello(7)))
    write("hello", "long_hello", [0, 9] + list(hello(9, 300) + bytes(295)))
    write("hello", "short_length", [1, 0] + list(bytes([0xAF, 0, 3, 0, 1]) + hello(1)))


# --- UDP frame packets: key, 0, length (LE16), sequence (8 bytes, 4 in format 3), records -
def entry(fmt, slot, tag):
    out = bytes([slot])
    if fmt == 2:
        out += struct.pack("<9h", *[100 * tag + i for i in range(9)])
    return out + quat(0.5, tag / 100.0, 0.25, -0.25)


def hub_record(fmt, key, layout, slots, tag):
    if fmt == 3:
        return bytes([key]) + b"".join(struct.pack("<I", 0xC0000000 | (tag + k)) for k in range(5))
    return (bytes([key]) + bytes([0x55] * 8) + bytes([layout]) +
            b"".join(entry(fmt, s, tag + k) for k, s in enumerate(slots)) + bytes([0x55]))


def single_record(fmt, sensor, tag):
    if fmt == 3:
        return bytes([0xA3, sensor]) + struct.pack("<I", (3 << 30) | (tag << 20))
    return bytes([0xA3]) + entry(fmt, sensor, tag)


def packet(fmt, sequence, records, key=0xB4):
    seq = struct.pack("<I", sequence) if fmt == 3 else struct.pack("<Q", sequence)
    body = seq + records
    return bytes([key, 0]) + struct.pack("<H", 4 + len(body)) + body


def udp_seeds():
    for fmt in (1, 2, 3):
        sel = fmt - 1
        records = (hub_record(fmt, 0xA1, 0, [1, 2, 3, 4, 5], 1) +
                   hub_record(fmt, 0xA2, 1, [1, 2, 3, 4, 5], 6) + single_record(fmt, 11, 11))
        if fmt == 2 and len(records) > 512:
            records = hub_record(fmt, 0xA1, 0, [1, 2, 3, 4, 5], 1) + single_record(fmt, 16, 16)
        one = packet(fmt, 7, records)
        write("udp_frame", "format%d_frame" % fmt, [sel, 0] + list(one))
        # Two datagrams, the second older: it must be dropped.
        newer = packet(fmt, 7, single_record(fmt, 11, 11))
        two = newer + packet(fmt, 5, single_record(fmt, 12, 12))
        write("udp_frame", "format%d_out_of_order" % fmt, [sel, len(newer)] + list(two))
        # Two packets in one datagram, then a packet cut short.
        both = packet(fmt, 8, single_record(fmt, 13, 13)) + packet(fmt, 9, single_record(fmt, 17, 17))
        write("udp_frame", "format%d_two_packets" % fmt, [sel | 0x80, 0] + list(both + one[:20]))
        write("udp_frame", "format%d_bad_slots" % fmt,
              [sel, 0] + list(packet(fmt, 3, hub_record(fmt, 0xA1, 1, [0, 6, 255, 2, 9], 20) +
                                     single_record(fmt, 60, 5))))
    write("udp_frame", "key0_and_short", [0, 0] + list(packet(1, 4, b"", key=0) + bytes([0xB4, 0, 3, 0])))


# --- Hub frames: key, total length, code, ... ------------------------------------------
def hub_data(fmt, layout, slots, tag):
    length = 95 if fmt == 1 else 185
    body = bytes([0x11] * 6) + bytes([layout]) + b"".join(entry(fmt, s, tag + k) for k, s in enumerate(slots))
    frame = bytes([0xFE, length]) + body + bytes([0x22])
    assert len(frame) == length
    return frame


def status(code, payload):
    payload = bytes(payload)
    return bytes([0xFE, 3 + len(payload), code]) + payload


def hub_error(code, detail):
    return bytes([0x1E, 4, code, detail])


# Selector: bits 0-3 step index (0 sensor check, 1 calibrating, 2 capture starting,
# 3 capturing, 4 stopping capture, 5 stopping calibration, 6 idle), bit 4 format 2,
# bits 5-6 port type, bit 7 moving step.
def hub_seeds():
    slots = [1, 2, 3, 4, 5]
    write("hub_frame", "capture_format1_port0", [3, 0] + list(hub_data(1, 0, slots, 1) * 2))
    write("hub_frame", "capture_format2_port1", [3 | 0x10 | 0x20, 0] + list(hub_data(2, 0, slots, 6)))
    write("hub_frame", "capture_layout1_split", [3, 13] + list(hub_data(1, 1, slots, 1) + hub_error(3, 0x08)))
    write("hub_frame", "capture_skipped", [3 | 0x80, 0] + list(hub_data(1, 0, slots, 1) * 7))
    write("hub_frame", "sensor_check", [0, 0] + list(status(0xD3, [0x11, 0x11, 0x10])))
    write("hub_frame", "sensor_check_missing", [0, 0] + list(status(0xD3, [0x11, 0x01, 0x10])))
    write("hub_frame", "calibration", [1, 0] + list(status(0xD0, [0x2F]) + hub_error(5, 1)))
    write("hub_frame", "pose_and_heading", [2 | 0x20, 0] +
          list(status(0xD2, struct.pack("<f", -200.0)) + status(0xD1, [0x2E])))
    write("hub_frame", "stop_acks", [4, 0] + list(hub_error(0, 0) + hub_error(2, 7)))
    write("hub_frame", "stop_calibration_acks", [5, 0] + list(hub_error(0, 0) + hub_error(9, 1)))
    write("hub_frame", "garbage_between", [6, 5] + list(bytes([0, 0, 0xFE, 1, 0x1E, 0]) + hub_error(1, 2)))
    write("hub_frame", "bad_slots", [3 | 0x40, 0] + list(hub_data(1, 1, [0, 7, 255, 3, 1], 1)))
    write("hub_frame", "moving_steps", [0x80, 9] + list(status(0xD3, [0x11, 0x11, 0x10]) + status(0xD0, [0x2F]) +
                                                       status(0xD1, [0x2F]) + hub_data(1, 0, slots, 1) +
                                                       hub_error(0, 0) + hub_error(0, 0)))


def reply_seeds():
    write("hub_reply", "port0_six_fields", b"Bx,Tx,vx,H1,x,y\r\n")
    write("hub_reply", "port1_four_fields", b"Bx,Tx,vx,H2")
    write("hub_reply", "bootloader", b"BL-1.0,Tx,vx,H1,x,y\r\n")
    write("hub_reply", "after_error_frame", bytes([0x1E, 4, 0, 0]) + b"B1,T2,v3,P1,K,KP-70412\r\n")
    write("hub_reply", "nul_inside", b"B1\0T2\0v3\0H2\0a\0b\r\n")
    write("hub_reply", "long", b"B," * 150 + b"\r\n")


# --- Capture files ----------------------------------------------------------------------
def capture_file(frames, count=None, samples=None, cut=0):
    """A version-2007 file of two 32-byte entries per frame (sensors 1 and 6)."""
    count = len(frames) if count is None else count
    header = b"QVM\0" + struct.pack("<8i", 2007, count, 60, 0, 2, 64, 1, 0) + struct.pack("<f", 0.95)
    body = b""
    for k, flag in enumerate(frames):
        body += struct.pack("<iQi", k, k * 1000 // 60, flag)
        for slot, sensor in enumerate((1, 6)):
            q = samples[k][slot] if samples else (0.6, 0.8, 0.0, 0.0)
            body += struct.pack("<i", sensor) + quat(*q) + struct.pack("<3f", 0.5, -1.0, 0.25)
    data = header + body
    return data[:len(data) - cut] if cut else data


def capture_seeds():
    golden = os.path.join(HERE, "..", "tests", "fixtures", "capture")
    for name in sorted(os.listdir(golden)):
        with open(os.path.join(golden, name), "rb") as f:
            write("capture_file", name, f.read())
    nan = float("nan")
    write("capture_file", "cut_short.qvm", capture_file([1, 0, 0, 1], cut=30))
    write("capture_file", "unfinished.qvm", capture_file([0, 0, 0], count=0))
    write("capture_file", "no_rotation.qvm",
          capture_file([0, 0, 0], samples=[[(nan, 0, 0, 0), (1, 0, 0, 0)], [(2, 0, 0, 0), (0, 0, 0, 0)],
                                           [(0.6, 0.8, 0, 0), (1e30, 1e30, 0, 0)]]))


# --- YMODEM receiver scripts: selector, stop byte, then steps (0 await the next write,
# 1-127 reply with that many bytes, 0x80 hang up, 0x81-0xFF silence of n x 0.25 ms) -----
C, ACK, NAK, CAN, REFUSE = 0x43, 0x06, 0x15, 0x18, 0x12
AWAIT, HANG_UP = [0x00], [0x80]


def reply(*data):
    return [len(data)] + list(data)


def silence(quarter_ms):
    return [0x80 + quarter_ms]


def receiver(blocks, header=None, block=None, eot=None, closing=None):
    """A receiver that asks, and answers each step with its default unless told otherwise."""
    header = header if header is not None else AWAIT + reply(ACK, C)
    script = reply(C) + header
    for n in range(blocks):
        script += block(n) if block else AWAIT + reply(ACK)
    script += eot if eot is not None else AWAIT + reply(ACK, C)
    script += closing if closing is not None else AWAIT + reply(ACK)
    return script


def ymodem_seeds():
    # Selector: bits 0-1 image 300, 256, 100, 0 bytes (3, 2, 1, 0 blocks); bit 2 zero waits;
    # bit 3 release at call 4 x the stop byte.
    seeds = {
        "well_behaved": [0, 0] + receiver(3),
        "small_image": [2, 0] + receiver(1),
        "empty_image_zero_waits": [3 | 4, 0] + receiver(0),
        "refusal": [0, 0] + reply(REFUSE),
        "silence": [0, 0],
        "release": [8, 5] + reply(C) + AWAIT + silence(40),
        "garbage_before_request": [1, 0] + reply(0, 0x41, 0xFF, NAK) + silence(8) + receiver(2),
        "header_nak_then_ack": [2, 0] + receiver(1, header=AWAIT + reply(NAK) + AWAIT + reply(ACK, C)),
        "late_header_ack": [2, 0] + receiver(1, header=AWAIT + silence(12) + reply(ACK, C)),
        "no_request_after_header": [2, 0] + receiver(1, header=AWAIT + reply(ACK, NAK)),
        "block_nak": [0, 0] + receiver(3, block=lambda n: AWAIT + reply(NAK if n == 1 else ACK)),
        "silent_blocks": [1, 0] + receiver(2, block=lambda n: AWAIT),
        "block_garbage": [1, 0] + receiver(2, block=lambda n: AWAIT + reply(0x55)),
        "eot_nak_then_ack": [2, 0] + receiver(1, eot=AWAIT + reply(NAK) + AWAIT + reply(ACK, C)),
        "eot_cancel": [2, 0] + receiver(1, eot=AWAIT + reply(CAN, CAN)),
        "cancel_closing": [2, 0] + receiver(1, closing=AWAIT + reply(CAN, CAN)),
        "hang_up_at_block": [0, 0] + receiver(3, block=lambda n: AWAIT + (HANG_UP if n == 1 else reply(ACK))),
    }
    for name, data in seeds.items():
        write("ymodem_reply", name, data)


if __name__ == "__main__":
    tcp_seeds()
    hello_seeds()
    udp_seeds()
    hub_seeds()
    reply_seeds()
    capture_seeds()
    ymodem_seeds()
