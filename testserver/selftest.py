#!/usr/bin/python3
"""The test server's own checks: its NTLM verifier against the MS-NLMP test
vectors and its value encoders against captured value bytes."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
FIXTURES = os.path.join(os.path.dirname(HERE), "tests", "fixtures", "real-server")

from tds import login7, ntlm, prelogin, tokens  # noqa: E402
from tds import rawclient  # noqa: E402
from tds.coltypes import Column  # noqa: E402


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return bytes.fromhex("".join(ln for ln in f if not ln.startswith("#")).replace(" ", "").replace("\n", ""))


SERVER_CHALLENGE = bytes.fromhex("0123456789abcdef")


class NtlmVerifierTest(unittest.TestCase):
    def test_ms_nlmp_vectors_verify_and_a_wrong_password_fails(self):
        ess = ntlm.EXTENDED_SESSION_SECURITY
        cases = [("51-nlmp-4.2.2-ntlmv1-authenticate.hex", 0, "NTLMv1"),
                 ("53-nlmp-4.2.3-ntlmv1-ess-authenticate.hex", ess, "NTLM2 session"),
                 ("55-nlmp-4.2.4-ntlmv2-authenticate.hex", ess | ntlm.TARGET_INFO, "NTLMv2")]
        for name, flags, kind in cases:
            with self.subTest(name):
                auth = ntlm.parse_authenticate(fixture(name))
                self.assertEqual(ntlm.verify(auth, SERVER_CHALLENGE, flags, "Domain", "User", "Password"), (kind, True, ""))
                self.assertFalse(ntlm.verify(auth, SERVER_CHALLENGE, flags, "Domain", "User", "password")[1])
                self.assertFalse(ntlm.verify(auth, bytes(8), flags, "Domain", "User", "Password")[1])

    def test_ntlm2_session_is_judged_by_the_negotiated_flags_not_the_echoed_ones(self):
        # FreeTDS answers an extended-session-security CHALLENGE with an NTLM2
        # session response but leaves the flag out of its AUTHENTICATE.
        auth = ntlm.parse_authenticate(fixture("53-nlmp-4.2.3-ntlmv1-ess-authenticate.hex"))
        auth["flags"] &= ~ntlm.EXTENDED_SESSION_SECURITY
        self.assertEqual(ntlm.verify(auth, SERVER_CHALLENGE, ntlm.EXTENDED_SESSION_SECURITY, "Domain", "User", "Password"),
                         ("NTLM2 session", True, ""))

    def test_ntlmv2_stands_on_either_response(self):
        # tedious states an NT response of the 16-byte proof alone; its LMv2
        # response is sound. A wrong password fails both.
        v2 = ntlm.EXTENDED_SESSION_SECURITY | ntlm.TARGET_INFO
        vector = ntlm.parse_authenticate(fixture("55-nlmp-4.2.4-ntlmv2-authenticate.hex"))
        cut_nt = dict(vector, nt=vector["nt"][:16])
        bad_nt = dict(vector, nt=bytes(16) + vector["nt"][16:])
        bad_lm = dict(vector, lm=bytes(24))
        for what, auth, ok in [("proof alone", cut_nt, True), ("broken NT", bad_nt, True),
                               ("broken LM", bad_lm, True), ("both broken", dict(bad_nt, lm=bytes(24)), False)]:
            with self.subTest(what):
                self.assertEqual(ntlm.verify(auth, SERVER_CHALLENGE, v2, "Domain", "User", "Password")[:2],
                                 ("NTLMv2", ok))
                self.assertFalse(ntlm.verify(auth, SERVER_CHALLENGE, v2, "Domain", "User", "password")[1])

    def test_wrong_user_or_domain_is_refused_before_any_crypto(self):
        auth = ntlm.parse_authenticate(fixture("55-nlmp-4.2.4-ntlmv2-authenticate.hex"))
        self.assertEqual(ntlm.verify(auth, SERVER_CHALLENGE, 0, "Other", "User", "Password")[1:],
                         (False, "domain 'Domain' is not 'Other'"))

    def test_challenge_flags_follow_the_mode(self):
        for mode, has_ess, has_info in [("v2", True, True), ("ntlm2", True, False), ("v1", False, False)]:
            msg, challenge, flags = ntlm.build_challenge(mode, "CORP", 0x0008B201)
            self.assertEqual(int.from_bytes(msg[20:24], "little"), flags)
            self.assertEqual(bool(flags & ntlm.EXTENDED_SESSION_SECURITY), has_ess, mode)
            self.assertEqual(bool(flags & ntlm.TARGET_INFO), has_info, mode)
            self.assertEqual(msg[24:32], challenge)
        _, _, flags = ntlm.build_challenge("ntlm2", "CORP", 0x0000B201)
        self.assertFalse(flags & ntlm.EXTENDED_SESSION_SECURITY, "offered to a client that did not ask")

    def test_truncated_authenticate_is_an_error_not_a_crash(self):
        data = fixture("55-nlmp-4.2.4-ntlmv2-authenticate.hex")
        with self.assertRaisesRegex(ValueError, "runs past the message"):
            ntlm.parse_authenticate(data[:150])


class EncoderTest(unittest.TestCase):
    def test_values_encode_as_captured(self):
        # (type, value, bytes of capture 22 at offset, length)
        cases = [("datetimeoffset(7)", "2018-08-27 17:41:14.89 +00:45", 0x00, 11),
                 ("datetimeoffset(7)", "2018-08-27 17:41:14.89 -00:45", 0x0B, 11),
                 ("datetime2(7)", "2018-10-27 15:41:00.162", 0x16, 9),
                 ("datetime", "2018-10-27 15:40:57.1", 0x1F, 9),
                 ("smalldatetime", "2018-06-04 01:02", 0x28, 5),
                 ("time(7)", "11:08:27.1", 0x2D, 6),
                 ("date", "2018-10-23", 0x33, 4),
                 ("numeric(5,2)", "36.89", 0x37, 6),
                 ("numeric(5,0)", "12345", 0x3D, 6),
                 ("smallmoney", "36.8928", 0x43, 5),
                 ("float", 11344.554, 0x48, 9)]
        data = fixture("22-value-encodings-datetime-decimal-money.hex")
        for ctype, value, offset, length in cases:
            with self.subTest(ctype):
                self.assertEqual(Column({"type": ctype}).encode(value).hex(), data[offset:offset + length].hex())

    def test_varchar_row_as_in_the_ms_tds_example(self):
        data = fixture("11-sqlbatch-response-varchar-foo-bar.hex")
        col = Column({"type": "varchar(3)"})
        self.assertIn(b"\xd1" + col.encode("foo"), data)
        self.assertIn(col.typeinfo, data)

    def test_decimal_38_keeps_every_digit(self):
        # Python's default decimal context holds 28 digits and rounds the rest.
        cases = [("decimal(38,0)", "99999999999999999999999999999999999999", 10**38 - 1, 1),
                 ("decimal(38,10)", "-1234567890123456789012345678.9012345678",
                  12345678901234567890123456789012345678, 0),
                 ("numeric(38,38)", "0.00000000000000000000000000000000000001", 1, 1)]
        for ctype, value, magnitude, sign in cases:
            with self.subTest(value):
                self.assertEqual(Column({"type": ctype}).encode(value),
                                 bytes([17, sign]) + magnitude.to_bytes(16, "little"))
        with self.assertRaisesRegex(ValueError, "more than 2 decimals"):
            Column({"type": "decimal(38,2)"}).encode("1.234")

    def test_plp_chunks_and_unknown_length(self):
        col = Column({"type": "nvarchar(max)", "chunks": [3], "plp_unknown_length": True})
        self.assertEqual(col.encode("ab").hex(),
                         "feffffffffffffff" + "03000000" + "610062" + "01000000" + "00" + "00000000")
        self.assertEqual(col.encode(None).hex(), "ffffffffffffffff")


class LoginTest(unittest.TestCase):
    def test_ms_tds_login7_example_decodes(self):
        data = fixture("31-mstds-4.2-login7-tds72.hex")[8:]
        rec = login7.parse(data)
        self.assertEqual((rec["HostName"], rec["UserName"], rec["AppName"]), ("skostov1", "sa", "OSQL-32"))
        self.assertEqual(rec["Password"], "")

    def test_password_obfuscation_round_trip(self):
        scrambled = bytes(((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5) for b in "pässwort".encode("utf-16-le"))
        self.assertEqual(login7.unscramble(scrambled).decode("utf-16-le"), "pässwort")

    def test_prelogin_answer_reads_back(self):
        options = dict(prelogin.parse(prelogin.answer(prelogin.ENCRYPTION["REQ"])))
        self.assertEqual(options[1], b"\x03")
        with self.assertRaisesRegex(ValueError, "without terminator"):
            prelogin.parse(b"\x00\x00\x05\x00\x00")

    def test_encryption_answered_as_sql_server_does(self):
        off, on, not_sup, req = (prelogin.ENCRYPTION[k] for k in ("OFF", "ON", "NOT_SUP", "REQ"))
        cases = [("OFF", off, "OFF"), ("OFF", on, "ON"), ("OFF", req, "ON"), ("OFF", not_sup, "OFF"),
                 ("REQ", off, "REQ"), ("REQ", on, "REQ"), ("NOT_SUP", on, "NOT_SUP"), ("NOT_SUP", off, "NOT_SUP")]
        for setting, client, answer in cases:
            self.assertEqual(prelogin.sql_server_answer(setting, client), answer, (setting, client))

    def test_loginack_matches_capture_layout(self):
        ack = tokens.loginack(prog="Microsoft SQL Server", version=(14, 0, 3038, 0))
        self.assertIn(ack[:-1], fixture("13-login-response-sql2017-tokens.hex"))


class ServerRobustnessTest(unittest.TestCase):
    """Clients that break off anywhere must not stop the server."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        scenario = {"prelogin": {"encryption": "NOT_SUP"}, "io_timeout": 2,
                    "queries": [{"text": "SELECT 1 AS a", "response": [
                        {"result": {"columns": [{"name": "a", "type": "int"}], "rows": [[1]]}}]},
                                {"text": "WAITFOR", "response": [
                        {"result": {"columns": [{"name": "a", "type": "int"}], "rows": [[1]], "done": False}},
                        {"hold_until_attention": {"timeout": 5}}]}]}
        path = os.path.join(self.dir.name, "s.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.log = os.path.join(self.dir.name, "log")
        self.server = subprocess.Popen([sys.executable, os.path.join(HERE, "tdsserver.py"), "--scenario", path,
                                        "--log", self.log], stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())

    def tearDown(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait()
        self.server.stdout.close()
        self.dir.cleanup()

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=5)

    def select_one_works(self):
        sock = rawclient.connect_and_login(self.port)
        sock.sendall(rawclient.sqlbatch("SELECT 1 AS a"))
        mtype, reply = rawclient.read_message(sock)
        sock.close()
        self.assertEqual(mtype, 4)
        self.assertIn(b"\xd1\x04\x01\x00\x00\x00", reply)  # ROW with INTN 4 value 1

    def test_clients_that_break_off_anywhere(self):
        login = rawclient.login7("sa")
        breaks = {
            "at once": b"",
            "inside a packet header": b"\x12\x01\x00",
            "inside PRELOGIN data": b"\x12\x01\x00\x40\x00\x00\x01\x00" + b"\x00" * 10,
            "with a packet shorter than its header": b"\x12\x01\x00\x04\x00\x00\x01\x00",
            "with a broken option table": rawclient.message(0x12, b"\x00\x00\xff\x00\x06"),
            "after PRELOGIN": rawclient.prelogin_request(),
            "inside LOGIN7": rawclient.prelogin_request() + login[:40],
            "with a LOGIN7 too short": rawclient.prelogin_request() + rawclient.message(0x10, b"\x00" * 20),
            "with LOGIN7 offsets past its end": rawclient.prelogin_request() + login[:8 + 36] + b"\xff\xff\xff\x00" + login[48:],
        }
        for what, data in breaks.items():
            with self.subTest(what):
                sock = self.connect()
                sock.sendall(data)
                sock.close()
                self.select_one_works()
        with open(self.log) as f:
            records = [json.loads(line) for line in f]
        self.assertNotIn("session_crash", [r["event"] for r in records])
        reasons = [r.get("reason") for r in records if r["event"] == "disconnect"]
        self.assertIn("ValueError: LOGIN7 field at 65535+510 runs past the record", reasons)
        self.assertIn("ProtocolError: packet length 4 below header size", reasons)

    def test_attention_is_acknowledged_in_a_message_of_its_own(self):
        # As SQL Server: the cut-short reply ends (DONE, end of message), then
        # DONE with DONE_ATTN comes as the next message.
        sock = rawclient.connect_and_login(self.port)
        sock.sendall(rawclient.sqlbatch("WAITFOR"))
        header = rawclient.recv_exact(sock, 8)  # the reply so far: one packet, no end of message
        rawclient.recv_exact(sock, int.from_bytes(header[2:4], "big") - 8)
        self.assertEqual(header[1], 0)
        sock.sendall(rawclient.message(0x06, b""))
        _, cut_short = rawclient.read_message(sock)
        _, ack = rawclient.read_message(sock)
        sock.close()
        self.assertEqual(cut_short[-13:], tokens.done(0))
        self.assertEqual(ack, tokens.done(tokens.DONE_ATTN))

    def test_an_rpc_is_refused_at_once(self):
        sock = rawclient.connect_and_login(self.port)
        sock.sendall(fixture("37-mstds-4.8-rpc-request.hex"))
        mtype, reply = rawclient.read_message(sock)
        sock.close()
        self.assertEqual((mtype, reply[0], reply[-13:]), (4, 0xAA, tokens.done(tokens.DONE_ERROR)))
        with open(self.log) as f:
            rpc = [json.loads(line) for line in f if '"rpc"' in line]
        self.assertEqual(rpc[0]["procedure"], "foo3")
        self.select_one_works()

    def test_a_client_that_stops_reading_a_bulk_reply(self):
        sock = rawclient.connect_and_login(self.port)
        sock.sendall(rawclient.sqlbatch("BULK wide_text 100000"))
        sock.recv(4096)
        sock.close()
        self.select_one_works()

    def test_an_idle_client_is_dropped_after_the_io_timeout(self):
        sock = self.connect()
        started = time.monotonic()
        self.assertEqual(sock.recv(10), b"")
        self.assertLess(time.monotonic() - started, 4.5)
        sock.close()

    def test_sigterm_ends_the_server_with_a_client_attached(self):
        sock = rawclient.connect_and_login(self.port)
        self.server.send_signal(signal.SIGTERM)
        self.assertEqual(self.server.wait(5), 0)
        sock.close()
        with open(self.log) as f:
            self.assertNotIn("session_crash", f.read())


if __name__ == "__main__":
    unittest.main()
