#!/usr/bin/python3
"""Checks the bytes of the end-to-end suite's plain sessions with Wireshark's
TDS dissector, an implementation written by others: no message the tool
sends may dissect as malformed, and no response the test server sends may
either, except for what ALLOWED lists (each entry with its evidence).

run_e2e.py --wire-dump DIR keeps the bytes, a file per connection, a line per
chunk that crossed the socket ("c" from the client, "s" from the server, then
hex). This writes them as one capture, each connection a TCP stream to port
1433, and reads it back with `tshark -d tcp.port==1433,tds`.

    /usr/bin/python3 tests/e2e/check_dissector.py DIR [--keep capture.pcap]
"""
import argparse
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile

SERVER_PORT = 1433
CLIENT_IP = bytes([10, 0, 0, 1])
SERVER_IP = bytes([10, 0, 0, 2])
MAX_SEGMENT = 60000

# Server responses the dissector marks malformed although a client has to
# read them, as (what, where: "tree" matches the frame's dissection text,
# "case" the end-to-end case's name; pattern, evidence). Keep each entry as
# narrow as its evidence; any other malformed frame fails the check.
ALLOWED = [
    ("sql_variant values in rows", "tree",
     r"SSVARIANTTYPE[\s\S]*Data Textptr Len: \d+\n(?:.*\n){0,3}\[Malformed Packet",
     "The dissector reads a column of type 0x62 (SSVARIANTTYPE) as a text pointer type: `tshark -V` shows the "
     "value as 'Data Textptr Len', 'Data Textptr', 'Data Text timestamp' and a length of billions, then throws. "
     "A sql_variant value is a 4-byte length, the base type, the property bytes and the data."),
    ("SSPI tokens (NTLM CHALLENGE) in login responses", "tree",
     r"Token - SSPI\n\[Malformed Packet",
     "The CHALLENGE of a real Windows 10 server (tests/fixtures/real-server/05-ntlm-challenge-windows10.hex) in "
     "an SSPI token is marked the same way, right after 'Token - SSPI'; the tool's NTLM login works with it."),
    ("messages of more than 255 packets", "tree",
     r"\[Illegal fragments\]|Conflicting data in fragment overlap",
     "The packet id is one byte that wraps from 255 to 0 in a long message, as it does from SQL Server; the "
     "dissector reassembles the message's packets by that id, so the 256th packet overlaps the first "
     "('Conflicting data in fragment overlap') and the rest of the message shows as illegal fragments."),
    ("responses broken on purpose", "case",
     r"an unknown token before the first result set|a reply of another message type|"
     r"a PRELOGIN answer of another message type|a packet length below the header size",
     "The scenario sends malformed bytes to check that the tool fails cleanly."),
]


def tcp_frame(src_ip, dst_ip, sport, dport, seq, ack, flags, payload, when):
    tcp = struct.pack(">HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0)
    total = 20 + len(tcp) + len(payload)
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, 6, 0, src_ip, dst_ip)
    ether = b"\x02\x00\x00\x00\x00\x02" + b"\x02\x00\x00\x00\x00\x01" + b"\x08\x00"
    frame = ether + ip + tcp + payload
    seconds, micros = divmod(when, 1000000)
    return struct.pack("<IIII", seconds, micros, len(frame), len(frame)) + frame


def sessions(directory):
    for path in sorted(glob.glob(os.path.join(directory, "**", "*.wire"), recursive=True)):
        chunks = []
        with open(path) as f:
            for line in f:
                direction, _, data = line.strip().partition(" ")
                if direction in ("c", "s"):
                    chunks.append((direction, bytes.fromhex(data)))
        if chunks:
            yield os.path.relpath(path, directory), chunks


def write_capture(directory, out):
    """Writes the pcap; returns {client port: session name}."""
    names = {}
    when = 1000000
    out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for index, (name, chunks) in enumerate(sessions(directory)):
        port = 20000 + index
        if port > 65000:
            raise SystemExit("too many sessions for one capture")
        names[port] = name
        seq = {"c": 1000, "s": 5000}

        def send(direction, payload, flags=0x18):
            nonlocal when
            when += 10
            src, dst = (CLIENT_IP, SERVER_IP) if direction == "c" else (SERVER_IP, CLIENT_IP)
            sport, dport = (port, SERVER_PORT) if direction == "c" else (SERVER_PORT, port)
            other = "s" if direction == "c" else "c"
            out.write(tcp_frame(src, dst, sport, dport, seq[direction], seq[other], flags, payload, when))
            seq[direction] += len(payload) + (1 if flags & 0x03 else 0)

        seq["c"] -= 1
        seq["s"] -= 1
        send("c", b"", 0x02)           # SYN
        send("s", b"", 0x12)           # SYN, ACK
        for direction, data in chunks:
            for at in range(0, len(data), MAX_SEGMENT):
                send(direction, data[at:at + MAX_SEGMENT])
        send("c", b"", 0x11)           # FIN, ACK
        send("s", b"", 0x11)
    return names


def malformed_frames(capture):
    """(client port, side, frame number, dissection text) of every malformed frame."""
    command = ["tshark", "-n", "-r", capture, "-d", "tcp.port==%d,tds" % SERVER_PORT, "-Y", "_ws.malformed", "-V"]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise SystemExit("tshark failed: %s" % result.stderr)
    for tree in re.split(r"\n(?=Frame \d+:)", result.stdout):
        number = re.match(r"Frame (\d+):", tree)
        ports = re.search(r"Src Port: (\d+), Dst Port: (\d+)", tree)
        if not number or not ports:
            continue
        sport, dport = int(ports.group(1)), int(ports.group(2))
        if dport == SERVER_PORT:
            yield sport, "client", int(number.group(1)), tree
        else:
            yield dport, "server", int(number.group(1)), tree


def allowed_because(side, case, tree):
    if side != "server":
        return None
    for what, where, pattern, _evidence in ALLOWED:
        if re.search(pattern, tree if where == "tree" else case.replace("_", " ")):
            return what
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("directory")
    ap.add_argument("--keep", help="also keep the capture at this path")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="dissector-") as work:
        capture = args.keep or os.path.join(work, "sessions.pcap")
        with open(capture, "wb") as f:
            names = write_capture(args.directory, f)
        if not names:
            print("no plain sessions recorded in %s" % args.directory)
            return 1
        failures = 0
        allowed = {}
        for port, side, number, tree in malformed_frames(capture):
            reason = allowed_because(side, names[port], tree)
            if reason:
                allowed[reason] = allowed.get(reason, 0) + 1
                continue
            failures += 1
            last = [line for line in tree.splitlines() if line.strip()][-8:]
            print("MALFORMED %s frame %d of %s:\n  %s" % (side, number, names[port], "\n  ".join(last)))
    for reason, count in sorted(allowed.items()):
        print("allowed: %d frames, %s" % (count, reason))
    print("%d sessions dissected, %d malformed frames not allowed" % (len(names), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
