#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/.

Seeds come from the byte captures of real servers (tests/fixtures/real-server)
and from the test server's scenarios, encoded by the test server's own token
writer. Run it again after adding a fixture or a scenario; the files are
committed, named by the SHA-1 of their content as libFuzzer names its own.

    /usr/bin/python3 tests/fuzz/make_corpus.py
"""
import glob
import hashlib
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "testserver"))

from tds import tokens  # noqa: E402
from tds.coltypes import Column  # noqa: E402
from tds.response import done_token, encode_rows, envchange, message_token, result_tokens  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "fixtures", "real-server")
SCENARIOS = os.path.join(ROOT, "testserver", "scenarios")
REPLY, PRELOGIN = 0x04, 0x12
MAX_DATA = 4088


def fixture(path):
    lines = [line for line in open(path) if not line.startswith("#")]
    return bytes.fromhex("".join(lines).replace(" ", "").replace("\n", ""))


def unpacket(data):
    """The message data of whole TDS packets, or None when data is not packets."""
    out, at = b"", 0
    while at < len(data):
        if len(data) - at < 8 or data[at] not in (REPLY, PRELOGIN):
            return None
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if length < 8 or at + length > len(data):
            return None
        out += data[at + 8:at + length]
        at += length
    return out


def fixtures():
    """(name, packet type or None, message data) of every fixture."""
    for path in sorted(glob.glob(os.path.join(FIXTURES, "*.hex"))):
        data = fixture(path)
        payload = unpacket(data)
        kind = data[0] if payload is not None else None
        yield os.path.basename(path), kind, payload if payload is not None else data


def scenario_responses():
    """The token stream of every scripted response in the scenarios."""
    for path in sorted(glob.glob(os.path.join(SCENARIOS, "*.json"))):
        scenario = json.load(open(path))
        for query in scenario.get("queries", []):
            items = query.get("response", [])
            out = b""
            for index, item in enumerate(items):
                (kind, entry), = [(k, v) for k, v in item.items() if k != "comment"]
                last = index == len(items) - 1
                try:
                    if kind == "result":
                        out += result_tokens(entry, last)
                    elif kind in ("error", "info"):
                        out += message_token(kind, entry)
                    elif kind in ("done", "doneproc", "doneinproc"):
                        out += done_token(kind, entry)
                    elif kind == "envchange":
                        out += envchange(entry)
                    elif kind == "returnstatus":
                        out += tokens.returnstatus(entry)
                    elif kind == "raw":
                        out += bytes.fromhex(entry)
                except (ValueError, KeyError, TypeError):
                    continue
            if out:
                yield out


def scenario_columns():
    """(TYPE_INFO, encoded values) of every column of every scenario result."""
    for path in sorted(glob.glob(os.path.join(SCENARIOS, "*.json"))):
        scenario = json.load(open(path))
        for query in scenario.get("queries", []):
            for item in query.get("response", []):
                result = item.get("result")
                if not result or not result.get("columns"):
                    continue
                for i, described in enumerate(result["columns"]):
                    try:
                        column = Column(described)
                        values = b"".join(column.encode(row[i]) for row in result.get("rows", []))
                    except (ValueError, KeyError, TypeError, IndexError):
                        continue
                    yield column.typeinfo, values


def browser_reply(text):
    data = text.encode("ascii")
    return b"\x05" + struct.pack("<H", len(data)) + data


def seeds():
    out = {name: [] for name in ("fuzz_response", "fuzz_column_value", "fuzz_login", "fuzz_browser_routing",
                                 "fuzz_text", "fuzz_json_writer", "fuzz_command_line", "fuzz_packet_reader",
                                 "fuzz_cancel", "fuzz_user_input", "fuzz_connect", "fuzz_browser",
                                 "fuzz_output_sink", "fuzz_json_long_text", "fuzz_tls")}
    whole = struct.pack("<H", MAX_DATA - 1) + b"\x00"  # whole packets, reads without a limit
    small = struct.pack("<H", 6) + b"\x03"  # 7-byte packets, 3-byte reads
    streams = [data for _, kind, data in fixtures() if kind == REPLY] + list(scenario_responses())
    for data in streams:
        out["fuzz_response"].append(whole + b"\x00" + data)
        out["fuzz_response"].append(small + b"\x00" + data)
    # A second result set cancelled on close, acknowledged in a message of its own.
    ack = tokens.done(tokens.done_status(["ATTN"]), 0)
    for data in list(scenario_responses())[:8]:
        out["fuzz_response"].append(whole + bytes([len(ack)]) + data + ack)

    for typeinfo, values in scenario_columns():
        out["fuzz_column_value"].append(b"\x00" + typeinfo + values)
        out["fuzz_column_value"].append(b"\x02\x01\x05" + typeinfo + values)

    for name, kind, data in fixtures():
        if kind == PRELOGIN:
            out["fuzz_login"].append(b"\x00" + whole + data)
        elif kind == REPLY:
            out["fuzz_login"].append(b"\x01" + whole + data)
            out["fuzz_login"].append(b"\x01" + small + data)
        elif data.startswith(b"NTLMSSP\x00\x02\x00\x00\x00"):
            out["fuzz_login"].append(b"\x02" + whole + data)
            # The same CHALLENGE as the SSPI token of a login response.
            sspi = b"\xed" + struct.pack("<H", len(data)) + data
            out["fuzz_login"].append(b"\x01" + whole + sspi)
        if name.startswith("21-"):
            out["fuzz_browser_routing"].append(b"\x01" + data[2:])  # the record after its length
    out["fuzz_login"].append(b"\x01" + whole + tokens.loginack() + tokens.done(0))

    for text in ("ServerName;DB1;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0.2000.5;tcp;1433;;",
                 "ServerName;DB1;InstanceName;A;tcp;50001;np;\\\\DB1\\pipe\\sql\\query;;"
                 "ServerName;DB1;InstanceName;B;tcp;50002;;"):
        out["fuzz_browser_routing"].append(b"\x00" + browser_reply(text))
        for instance in (b"SQLEXPRESS", b"b", b"NONE"):
            out["fuzz_browser"].append(b"\x00" + bytes([len(instance)]) + instance + browser_reply(text))
    out["fuzz_browser"] += [b"\x01\x01A", b"\x03\x01A",
                            b"\x00\x01A" + browser_reply("InstanceName;A;tcp;99999;;"),
                            b"\x00\x01A" + browser_reply("InstanceName;A;tcp;1433;;" + "x" * 17000)]
    for record in (b"\x01" + tokens.b_varchar("master") + tokens.b_varchar("tempdb"),
                   b"\x04" + tokens.b_varchar("8000") + tokens.b_varchar("4096"),
                   b"\x07\x05\x09\x04\xd0\x00\x34\x00",
                   b"\x08\x08" + bytes(range(8)) + b"\x00",
                   b"\x0a\x00\x08" + bytes(range(8)),
                   b"\x63\x00\x00"):
        out["fuzz_browser_routing"].append(b"\x01" + record)
    out["fuzz_browser_routing"].append(b"\x01" + tokens.envchange_routing("db2.example", 14330)[3:])

    out["fuzz_text"] += [b"\x00" + "Grüße, 世界 😀".encode("utf-16-le"), b"\x00\x00\xd8\x41\x00",
                         b"\x01\x05" + "café".encode("cp1252"), b"\x01\x0c" + "日本語テキスト".encode("cp932"),
                         b"\x01\x0d" + "中文".encode("gbk"), b"\x01\x0f" + "繁體".encode("big5"),
                         b"\x02\x09\x04\xd0\x00\x34" + b"plain \xe9", b"\x02\x39\x04\x00\x00\x00" + b"\xff\xfe"]

    def column(name, kind_byte, value):
        return bytes([len(name)]) + name + bytes([kind_byte]) + value
    out["fuzz_json_writer"] += [
        b"\x00\x01a\x01\x01" + struct.pack("<q", -42),
        b"\x02\x01a\x01b\x01c\x02" + b"\x02" + struct.pack("<f", 1.1) + b"\x03" + struct.pack("<d", 1e21) +
        b"\x05\x05\xe2\x80\xa8<&\x00" + b"\x06\x04-123" + b"\x07" + struct.pack("<qIH", 1709214330, 500000000, 840 + 330) +
        b"\x04\x01",
        b"\x01\x00\x00\x01\x05\x86\"\\\x01\x1f\xff",
        # A long text, repeated past the writer's slice size.
        b"\x01\x01a\x01b\x01\x05\xff" + ("é\"\\😀x\x01".encode() * 12)[:127] + b"\x00",
    ]
    out["fuzz_json_long_text"] = list(out["fuzz_json_writer"])
    out["fuzz_command_line"] += [
        b"tdsjson\x00-host\x00db1\x00-user\x00sa\x00-password\x00pw\x00-query\x00SELECT 1",
        b"tdsjson\x00--port=70000\x00-db=x\x00--\x00-host",
        b"tdsjson\x00-h", b"\x00-port\x00abc", b"tdsjson\x00-nosuch\x00", b"tdsjson\x00-password",
    ]
    packet_reader_and_cancel(out, streams, ack)
    user_input(out)
    connect(out)
    output_sink(out)
    tls(out)
    return out


def output_sink(out):
    appends = b"\x00\x20\x20" * 6 + b"\x03\xff\xff" * 3
    for kind in range(4):
        for limits in (b"\xff\xff", b"\x01\x01", b"\x00\x00"):
            out["fuzz_output_sink"].append(bytes([kind]) + limits + b"\x00\x10" + appends + b"\x06")
            out["fuzz_output_sink"].append(bytes([kind]) + limits + b"\x00\x10" + appends + b"\x07")
        # Writes that fail part way, as on a full disk.
        out["fuzz_output_sink"].append(bytes([kind]) + b"\x01\x01\x03\x10" + appends + b"\x06\x07")


def prelogin_answer(encryption):
    """A PRELOGIN answer with VERSION and ENCRYPTION."""
    table = b"\x00" + struct.pack(">HH", 11, 6) + b"\x01" + struct.pack(">HH", 17, 1) + b"\xff"
    return table + b"\x0f\x00\x07\xd0\x00\x00" + bytes([encryption])


def hop(stream, script=b""):
    return bytes([len(script)]) + script + struct.pack("<H", len(stream)) + stream


def connect(out):
    plain = fuzz_packets(REPLY, prelogin_answer(2), MAX_DATA)
    accepted = fuzz_packets(REPLY, tokens.envchange_text(1, "master", "") + tokens.loginack() + tokens.done(0), MAX_DATA)
    routed = fuzz_packets(REPLY, tokens.loginack() + tokens.envchange_routing("db2", 14330) + tokens.done(0), MAX_DATA)
    out["fuzz_connect"].append(b"\x00" + hop(plain + accepted))
    out["fuzz_connect"].append(b"\x02" + hop(fuzz_packets(REPLY, prelogin_answer(2), 5) + accepted, b"\x03" * 8))
    out["fuzz_connect"].append(b"\x00" + hop(plain + routed) + hop(plain + accepted))
    out["fuzz_connect"].append(b"\x00" + hop(plain + routed) * 7)
    # Encryption asked for: the handshake runs on whatever comes next.
    out["fuzz_connect"].append(b"\x00" + hop(fuzz_packets(REPLY, prelogin_answer(0), MAX_DATA) +
                                             fuzz_packets(PRELOGIN, b"\x16\x03\x03\x00\x02\x02\x28", MAX_DATA)))
    for name, kind, data in fixtures():
        if kind == REPLY and data.startswith(b"\xad") or name.startswith(("02-", "07-", "13-", "33-")):
            out["fuzz_connect"].append(b"\x01" + hop(plain + fuzz_packets(REPLY, data, MAX_DATA)))
        if name.startswith(("01-", "04-", "12-")):
            out["fuzz_connect"].append(b"\x00" + hop(fuzz_packets(REPLY, data, MAX_DATA) + accepted))
        if data.startswith(b"NTLMSSP\x00\x02\x00\x00\x00"):
            sspi = b"\xed" + struct.pack("<H", len(data)) + data
            out["fuzz_connect"].append(b"\x01" + hop(plain + fuzz_packets(REPLY, sspi, MAX_DATA) + accepted))


def tls_op(kind, arg=0, *params):
    """One op of fuzz_tls's server program: kind and arg in a byte, then its parameters."""
    return bytes([kind | arg << 4]) + b"".join(params)


def u16(n):
    return struct.pack("<H", n)


def tls(out):
    """fuzz_tls: flags, the client's script after the handshake, the server's program."""
    def seed(flags, script, *program):
        out["fuzz_tls"].append(bytes([flags, len(script)]) + script + b"".join(program))

    send_rest, burst = tls_op(14), lambda n: tls_op(15, n - 1)

    def inside(data, arg=0):  # plain text inside TLS, in records of at most 512 * arg bytes
        return tls_op(6, arg, u16(len(data)), data)
    reply = fuzz_packets(REPLY, tokens.envchange_text(1, "master", "") + tokens.loginack() + tokens.done(0), MAX_DATA)
    big = fuzz_packets(REPLY, tokens.info(5701, "x" * 3000) + tokens.done(0), MAX_DATA)
    read, message, batch, attention = b"\x00", b"\x01", b"\x0a", b"\x02"
    stop_tls, close, to_end, wake = b"\x04", b"\x05", b"\x06", b"\x0b"

    # A well-behaved server, each server name (the last too long for SNI), cipher
    # and packet size; TLS 1.3 on offer.
    for flags in (0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x18, 0x20, 0x40, 0x80):
        seed(flags, b"")
    # The login response inside TLS right behind the last handshake message,
    # read through the packet reader; then close_notify.
    seed(0x00, message + batch + message, send_rest, burst(4), send_rest, inside(reply), inside(big, 1), tls_op(7))
    # Reads of every size through TLS, records of 512 bytes.
    seed(0x00, bytes([0x08, 0x10, 0x18, 0x80, 0xf8]) + to_end, send_rest, burst(2), send_rest, inside(big * 3, 1))
    # A stop request between records, ATTENTION through TLS, then the rest.
    seed(0x40, read + attention + read + to_end, send_rest, burst(3), send_rest, inside(reply), tls_op(11),
         inside(big))
    seed(0x00, wake + read + attention + to_end, send_rest, burst(2), send_rest, tls_op(11), inside(reply))
    # LOGIN7 alone encrypted: the client goes on in the clear.
    seed(0x00, batch + stop_tls + message + stop_tls + message, send_rest, send_rest,
         tls_op(3, 0, bytes([len(reply)]), reply))
    # Records read ahead inside the last PRELOGIN message and behind it.
    seed(0x00, message + message, send_rest,
         burst(4), inside(reply), tls_op(0, 1, u16(51), b"\x00"), tls_op(0, 8, u16(len(reply) + 40)), inside(reply))
    # Handshake messages cut into small packets and reads; empty messages between them.
    seed(0x00, b"", tls_op(9, 1, b"\x02"), *([tls_op(0, 0, u16(61)), tls_op(2)] * 12))
    seed(0x80, b"", *([tls_op(0, 0, u16(200))] * 4), tls_op(0, 0, u16(1)))
    # Renegotiation asked for by the server, on the bare stream.
    seed(0x00, read + to_end, send_rest, burst(3), send_rest, tls_op(8), inside(reply))
    # Failures: another packet type, a bad status or length, a message past the
    # handshake bound, a changed record, records on the bare stream during the
    # handshake, a failed read or write, the end of the stream.
    seed(0x00, b"", tls_op(0, 2, u16(0xffff), b"\x04"))
    seed(0x00, b"", tls_op(0, 1, u16(0xffff), b"\x00"), tls_op(13))
    seed(0x00, b"", tls_op(0, 4, u16(0xffff), u16(0x2000)))
    seed(0x00, b"", tls_op(0, 4, u16(0xffff), u16(0x0400)))
    seed(0x00, b"", tls_op(5, 0, b"\x81"), send_rest)
    seed(0x00, b"", tls_op(4, 0, b"\x01", u16(100)), send_rest)
    seed(0x00, read, send_rest, burst(3), send_rest, inside(reply), tls_op(4, 8, b"\x80", u16(30)))
    seed(0x00, b"", tls_op(1, 8, u16(0xffff)), tls_op(1, 0, u16(0xffff)))
    seed(0x00, b"", tls_op(10), tls_op(10, 1))
    seed(0x00, b"", tls_op(12), send_rest)
    seed(0x00, read + to_end, send_rest, burst(4), send_rest, inside(reply), tls_op(10, 1), inside(reply))
    seed(0x00, batch + batch, send_rest, burst(3), send_rest, tls_op(12), inside(reply))
    seed(0x00, b"", send_rest, tls_op(0, 0, u16(20)), tls_op(13))
    seed(0x00, read + to_end, send_rest, burst(3), send_rest, inside(reply), tls_op(3, 0, b"\x05\x17\x03\x03\x40\x00"))
    seed(0x00, close, send_rest, send_rest)
    # Strict (TDS 8.0): the handshake on the bare stream first, verified. The
    # certificate's own name gets through, in TLS 1.2 and 1.3; an IP literal
    # fails the name check; records inside TLS read through the packet
    # reader; the handshake framed in PRELOGIN packets, which strict refuses.
    def strict(flags, script, *program):
        out["fuzz_tls"].append(bytes([flags, 0x80 | len(script)]) + script + b"".join(program))
    for flags in (0x00, 0x01, 0x02, 0x04, 0x08, 0x20, 0x24, 0x40):
        strict(flags, b"")
    strict(0x20, message + batch + message, send_rest, burst(4), send_rest, inside(reply), inside(big, 1), tls_op(7))
    strict(0x00, read + attention + to_end, send_rest, burst(3), send_rest, inside(reply), tls_op(11), inside(big))
    strict(0x00, b"", tls_op(0, 0, u16(0xffff)), send_rest)
    strict(0x20, b"", tls_op(1, 0, u16(40)), tls_op(4, 0, b"\x01", u16(30)), send_rest)
    # Alerts in the clear instead of the server's handshake: close_notify, handshake_failure.
    for alert in (b"\x01\x00", b"\x02\x28"):
        record = fuzz_packets(PRELOGIN, b"\x15\x03\x03\x00\x02" + alert, MAX_DATA)
        seed(0x00, b"", tls_op(3, 0, bytes([len(record)]), record))
        seed(0x00, b"", send_rest, tls_op(3, 0, bytes([len(record)]), record))


def raw_captures():
    """The bytes of every fixture that is whole TDS packets, headers included."""
    for path in sorted(glob.glob(os.path.join(FIXTURES, "*.hex"))):
        data = fixture(path)
        if unpacket(data) is not None:
            yield data


def packet_reader_and_cancel(out, streams, ack):
    ops = bytes([0x00, 0x03 + 4 * 20, 0x01 + 4 * 40, 0x02 + 4 * 13])
    # Reads of 3 bytes, a stop request, a passed deadline, then whole reads.
    script = b"\x02\x02\xff\x02\xfe"
    for data in raw_captures():
        out["fuzz_packet_reader"].append(b"\x01\x00" + bytes([len(ops)]) + ops + data)
        out["fuzz_packet_reader"].append(b"\x00" + bytes([len(script)]) + script + bytes([len(ops)]) + ops + data)
    cut = fuzz_packets(REPLY, tokens.done(0), 1)  # a message cut into 1-byte packets
    out["fuzz_packet_reader"].append(b"\x01\x00\x01\x00" + cut + cut)
    # Lengths under the header size and over the packet size.
    out["fuzz_packet_reader"].append(b"\x00\x00\x01\x00" + b"\x04\x01\x00\x07\x00\x00\x01\x00")
    out["fuzz_packet_reader"].append(b"\x00\x00\x01\x00" + b"\x04\x01\x10\x00\x00\x00\x01\x00")

    whole = struct.pack("<H", MAX_DATA - 1)
    for data in streams[:24]:
        for script, rows in ((b"", 0xff), (b"", 1), (b"\x10" * 4 + b"\xff", 0xff), (b"\x10\xfe", 0)):
            out["fuzz_cancel"].append(whole + bytes([len(script)]) + script + bytes([rows, len(ack)]) + data + ack)


def fuzz_packets(kind, data, per_packet):
    """data as TDS packets of per_packet data bytes each."""
    out, packet_id = b"", 1
    pieces = [data[i:i + per_packet] for i in range(0, len(data), per_packet)] or [b""]
    for index, piece in enumerate(pieces):
        status = 1 if index == len(pieces) - 1 else 0
        out += struct.pack(">BBHHBB", kind, status, 8 + len(piece), 0, packet_id & 0xFF, 0) + piece
        packet_id += 1
    return out


def user_input(out):
    for query in ("SELECT 1", "SELECT * FROM t WHERE a = ? AND b = $2 AND c = :name",
                  "SELECT '?', [a?b]], \"$1\" -- ?\n/* :x */ ? $1 :x", "SELECT $99999999999999999999"):
        out["fuzz_user_input"].append(b"\x00" + query.encode())
    for fields in ((b"db1", b"", b"sa", b"pw", b"master"), (b"db1\\SQLEXPRESS", b"", b"DOMAIN\\user", b"pw"),
                   (b" (local) ", b" 1433 ", b"sa"), (b".", b"70000"), (b"db1", b"+12"), (b"\xe2\x80\x83db1\xe2\x80\x83",)):
        out["fuzz_user_input"].append(b"\x01" + b"\x00".join(fields))
    for args in ((b"tdsjson", b"-password", b"pw", b"-query", b"SELECT 1"),
                 (b"tdsjson", b"-password=pw", b"--password=again", b"\x01ENV", b"fromenv"),
                 (b"tdsjson", b"-host", b"db1", b"\x01ENV", b"fromenv")):
        out["fuzz_user_input"].append(b"\x02" + b"\x00".join(args))


def main():
    for target, inputs in seeds().items():
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for old in glob.glob(os.path.join(directory, "*")):
            os.remove(old)
        for data in inputs:
            with open(os.path.join(directory, hashlib.sha1(data).hexdigest()), "wb") as f:
                f.write(data)
        print("%s: %d seeds" % (target, len(set(inputs))))


if __name__ == "__main__":
    main()
