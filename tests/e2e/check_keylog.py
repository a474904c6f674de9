#!/usr/bin/python3
"""Shows that under TDSJSON_ENCRYPT=require nothing but the handshake travels
in the clear, and that what travels inside TLS is the session.

The tool connects to the test server through a recording relay on loopback,
with a password and a query whose texts are easy to find. The recorded bytes
must hold, in the clear, only the two PRELOGIN messages and the TLS handshake
records framed in PRELOGIN packets; everything after is TLS records on the
bare stream, and neither the password (as LOGIN7 obfuscates it) nor the
query nor the result appears anywhere. Then Wireshark decrypts the records
with the server's key log (SSLKEYLOGFILE) and its TDS dissector must find
LOGIN7 carrying the user, the SQL batch carrying the query and the result:
the encrypted bytes were the session, not something beside it.

    /usr/bin/python3 tests/e2e/check_keylog.py --tdsjson build/cmd/tdsjson [--keep capture.pcap]
        [--encrypt require]
"""
import argparse
import json
import re
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from check_dissector import CLIENT_IP, MAX_SEGMENT, SERVER_IP, SERVER_PORT, tcp_frame  # noqa: E402

PYTHON = "/usr/bin/python3"
USER = "keylog_user"
PASSWORD = "Keylog-Secret-7"
QUERY = "SELECT 'keylog marker' AS marker_column"
RESULT = "keylog result text"
PRELOGIN, REPLY = 0x12, 0x04
TLS_TYPES = (0x14, 0x15, 0x16, 0x17)  # ChangeCipherSpec, alert, handshake, application data


def obfuscated(password):
    """The password as LOGIN7 carries it: UTF-16LE, nibbles swapped, XOR 0xA5."""
    return bytes((((b << 4) & 0xF0) | (b >> 4)) ^ 0xA5 for b in password.encode("utf-16-le"))


class Relay:
    """Forwards one TCP connection to the server and keeps every chunk, with
    its direction ("c" from the client, "s" from the server)."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.chunks = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        client, _ = self.listener.accept()
        server = socket.create_connection(("127.0.0.1", self.server_port))
        ends = {client: (server, "c"), server: (client, "s")}
        while ends:
            ready, _, _ = select.select(list(ends), [], [], 30)
            if not ready:
                break
            for sock in ready:
                try:
                    data = sock.recv(65536)
                except ConnectionResetError:  # the tool ends without waiting for the server's close
                    data = b""
                other, direction = ends[sock]
                if not data:
                    del ends[sock]
                    try:
                        other.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    continue
                self.chunks.append((direction, data))
                other.sendall(data)
        client.close()
        server.close()

    def stream(self, direction):
        return b"".join(data for d, data in self.chunks if d == direction)


def split_clear_part(stream, first_type):
    """The stream as [(kind, bytes)]: the plain PRELOGIN message (first_type),
    then the TLS records framed in PRELOGIN packets, then the bare rest.
    Fails on anything else."""
    pos = 0
    parts = []
    # the plain message: packets up to the one with the end-of-message bit
    while True:
        mtype, status, length = struct.unpack(">BBH", stream[pos:pos + 4])
        if mtype != first_type:
            raise AssertionError("expected a packet of type %d at %d, got %d" % (first_type, pos, mtype))
        parts.append(("plain", stream[pos:pos + length]))
        pos += length
        if status & 1:
            break
    framed = b""
    while pos < len(stream) and stream[pos] == PRELOGIN:
        length = struct.unpack(">H", stream[pos + 2:pos + 4])[0]
        framed += stream[pos + 8:pos + length]
        pos += length
    return parts, framed, stream[pos:]


def tls_records(data, where):
    """[(content type, record)] of data, which must be whole TLS records."""
    records = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < 5 or data[pos] not in TLS_TYPES or data[pos + 1] != 3:
            raise AssertionError("%s: bytes at %d are no TLS record: %s" % (where, pos, data[pos:pos + 16].hex()))
        length = struct.unpack(">H", data[pos + 3:pos + 5])[0]
        if pos + 5 + length > len(data):
            raise AssertionError("%s: a TLS record at %d runs past the stream" % (where, pos))
        records.append((data[pos], data[pos:pos + 5 + length]))
        pos += 5 + length
    return records


def write_capture(chunks, path):
    seq = {"c": 999, "s": 4999}
    when = [1000000]
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))

        def send(direction, payload, flags=0x18):
            when[0] += 10
            src, dst = (CLIENT_IP, SERVER_IP) if direction == "c" else (SERVER_IP, CLIENT_IP)
            sport, dport = (20000, SERVER_PORT) if direction == "c" else (SERVER_PORT, 20000)
            other = "s" if direction == "c" else "c"
            out.write(tcp_frame(src, dst, sport, dport, seq[direction], seq[other], flags, payload, when[0]))
            seq[direction] += len(payload) + (1 if flags & 0x03 else 0)

        send("c", b"", 0x02)
        send("s", b"", 0x12)
        for direction, data in chunks:
            for at in range(0, len(data), MAX_SEGMENT):
                send(direction, data[at:at + MAX_SEGMENT])
        send("c", b"", 0x11)
        send("s", b"", 0x11)


def decrypted_session(capture, keylog):
    """[(direction, bytes)]: what Wireshark decrypts from the application data
    records with the key log, in order (tshark -x prints it as "Decrypted
    TLS" beside each frame)."""
    command = ["tshark", "-n", "-r", capture, "-d", "tcp.port==%d,tds" % SERVER_PORT,
               "-o", "tls.keylog_file:%s" % keylog, "-P", "-x"]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise AssertionError("tshark failed: %s" % result.stderr)
    client = ".".join(str(b) for b in CLIENT_IP)
    chunks = []
    direction, application_data, block = None, False, None
    for line in result.stdout.splitlines():
        summary = re.match(r"\s*\d+\s+[\d.]+\s+(\S+) \u2192 (\S+)\s", line)
        if summary:
            direction = "c" if summary.group(1) == client else "s"
            application_data = "Application Data" in line
        elif line.startswith("Decrypted TLS") and application_data:
            block = bytearray()
            chunks.append((direction, block))
        elif block is not None and re.match(r"[0-9a-f]{4}  ", line):
            block.extend(bytes.fromhex(line[6:53].replace(" ", "")))
        else:
            block = None
    return [(d, bytes(b)) for d, b in chunks]


def dissect(chunks, workdir):
    """Wireshark's TDS dissector over a capture of the decrypted bytes."""
    capture = os.path.join(workdir, "decrypted.pcap")
    write_capture(chunks, capture)
    command = ["tshark", "-n", "-r", capture, "-d", "tcp.port==%d,tds" % SERVER_PORT, "-V"]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise AssertionError("tshark failed: %s" % result.stderr)
    return result.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tdsjson", required=True)
    ap.add_argument("--keep", help="also keep the capture and the key log beside this path")
    ap.add_argument("--encrypt", default="require",
                    help="TDSJSON_ENCRYPT for the run (an empty value shows the check failing: the default "
                         "leaves the query and the result in the clear)")
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="keylog-") as workdir:
        keylog = os.path.join(workdir, "keys.log")
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"prelogin": {"setting": "OFF"}, "login": {"user": USER, "password": PASSWORD},
                       "queries": [{"text": QUERY, "response": [{"result": {
                           "columns": [{"name": "marker_column", "type": "nvarchar(50)"}],
                           "rows": [[RESULT]]}}]}]}, f)
        server = subprocess.Popen([PYTHON, os.path.join(ROOT, "testserver", "tdsserver.py"), "--scenario", scenario],
                                  stdout=subprocess.PIPE, text=True, env=dict(os.environ, SSLKEYLOGFILE=keylog))
        try:
            port = int(server.stdout.readline())
            relay = Relay(port)
            env = {k: v for k, v in os.environ.items() if not k.startswith("TDSJSON_")}
            env.update(TDSJSON_ENCRYPT=args.encrypt, TDSJSON_PASSWORD=PASSWORD)
            run = subprocess.run([args.tdsjson, "-host", "127.0.0.1", "-port", str(relay.port), "-user", USER,
                                  "-query", QUERY], capture_output=True, env=env, timeout=60)
            relay.thread.join(10)
        finally:
            server.terminate()
            server.wait(10)
        want = ('[{"marker_column":"%s"}]\n' % RESULT).encode()
        if run.stdout != want:
            raise SystemExit("tdsjson printed %r, want %r (stderr %r)" % (run.stdout, want, run.stderr))

        # 1. In the clear: the PRELOGIN messages and the handshake, nothing else.
        client, server_bytes = relay.stream("c"), relay.stream("s")
        for name, stream, first in (("client", client, PRELOGIN), ("server", server_bytes, REPLY)):
            try:
                _, framed, bare = split_clear_part(stream, first)
                inside = tls_records(framed, name + " handshake in PRELOGIN")
                after = tls_records(bare, name + " after the handshake")
                if any(t == 0x17 for t, _ in inside):
                    failures.append("%s: application data inside the PRELOGIN framing" % name)
                if not any(t == 0x17 for t, _ in after):
                    failures.append("%s: no application data records after the handshake" % name)
            except (AssertionError, struct.error) as e:
                failures.append(str(e))
        everything = client + server_bytes
        for what, text in (("the password as LOGIN7 obfuscates it", obfuscated(PASSWORD)),
                           ("the password", PASSWORD.encode("utf-16-le")),
                           ("the user", USER.encode("utf-16-le")),
                           ("the query", QUERY.encode("utf-16-le")),
                           ("the result", RESULT.encode("utf-16-le"))):
            if text in everything:
                failures.append("%s travels in the clear" % what)

        # 2. Decrypted with the server's key log: the session itself.
        capture = os.path.join(workdir, "session.pcap")
        write_capture(relay.chunks, capture)
        if args.keep:
            subprocess.run(["cp", capture, args.keep])
            subprocess.run(["cp", keylog, args.keep + ".keys"])
        decrypted = decrypted_session(capture, keylog)
        inside = {d: b"".join(data for dd, data in decrypted if dd == d) for d in "cs"}
        for what, direction, needle in (("LOGIN7 with the obfuscated password", "c", obfuscated(PASSWORD)),
                                        ("the query", "c", QUERY.encode("utf-16-le")),
                                        ("the result", "s", RESULT.encode("utf-16-le"))):
            if needle not in inside[direction]:
                failures.append("decrypted with the key log, the session lacks %s" % what)
        tree = dissect(decrypted, workdir)
        for what, needle in (("LOGIN7 with the user", "Username: %s" % USER),
                             ("the SQL batch with the query", QUERY),
                             ("the result", RESULT)):
            if needle not in tree:
                failures.append("the TDS dissector does not find %s (%r) in the decrypted session" % (what, needle))
    for f in failures:
        print("FAIL " + f)
    print("check_keylog: %s" % ("passed" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
