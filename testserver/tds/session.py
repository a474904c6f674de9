"""One client connection: PRELOGIN, TLS, LOGIN7 (SQL or NTLM), then batches."""
import os
import re
import socket
import ssl
import struct
import time

from . import login7, ntlm, prelogin, tokens
from .packets import (ATTENTION, LOGIN7, PRELOGIN, REPLY, RPC, SQLBATCH, SSPI,
                      PeerClosed, ProtocolError, Transport)
from .response import Responder, envchange

# How ATTENTION is acknowledged; see Session.acknowledge_attention.
ACK_FORMS = ("own_message", "in_reply", "never")
# The number of a user-defined message: no SQL Server error means "this test
# server answers batches only".
RPC_REFUSED = 50000
BULK_QUERY = re.compile(r"^\s*BULK\s+(\w+)\s+(\d+)\s*$", re.IGNORECASE)
# freebcp asks for a query's columns first, wrapped in SET FMTONLY ON ... OFF.
BULK_COLUMNS_QUERY = re.compile(r"^\s*SET\s+FMTONLY\s+ON\s+BULK\s+(\w+)\s+\d+\s+SET\s+FMTONLY\s+OFF\s*$",
                                re.IGNORECASE)


class Session:
    def __init__(self, server, scenario, sock, conn_id, peer):
        self.server = server
        self.scenario = scenario
        self.conn_id = conn_id
        self.t = Transport(sock, scenario.get("io_timeout", 30))
        self.t.spid = 50 + conn_id % 30000
        self.t.drip = scenario.get("drip_bytes", 0)
        self.peer = peer
        self.tls_mode = "none"
        if server.wire_dump:
            self.t.wire = []

    def log(self, event, **fields):
        self.server.log.write(self.conn_id, event, **fields)

    # --- run -------------------------------------------------------------
    def run(self):
        self.log("connect", peer=self.peer, listener=self.scenario.get("name", ""))
        reason = "done"
        try:
            if self.strict_tls() and self.handshake() and self.login():
                self.serve_batches()
        except PeerClosed as e:
            reason = "client closed: %s" % e
        except socket.timeout:
            reason = "idle timeout"
        except (ProtocolError, ValueError, ssl.SSLError, OSError, struct.error) as e:
            reason = "%s: %s" % (type(e).__name__, e)
        finally:
            self.t.close()
            self.log("disconnect", reason=reason)
            self.write_wire()

    def write_wire(self):
        """The plain session's bytes, one chunk a line: "c" or "s", then hex."""
        if not self.t.wire:
            return
        path = os.path.join(self.server.wire_dump, "%06d.wire" % self.conn_id)
        with open(path, "w") as f:
            for direction, data in self.t.wire:
                f.write("%s %s\n" % (direction, data.hex()))

    def read(self):
        msg = self.t.read_message()
        if len(msg.packets) > 1 or msg.type == ATTENTION:
            self.log("packets", type=msg.type, in_tls=msg.in_tls,
                     packets=[{"id": p[0], "status": p[1], "length": p[2]} for p in msg.packets])
        return msg

    # --- PRELOGIN and TLS -----------------------------------------------
    def strict_tls(self):
        """TDS 8.0 strict encryption: TLS before PRELOGIN, directly on TCP."""
        if not self.scenario.get("tls", {}).get("strict"):
            return True
        try:
            version, cipher, alpn = self.t.tls_first(self.server.tls_context_for(self.scenario))
        except ssl.SSLError as e:
            self.log("tls_failed", mode="strict", error=e.reason or str(e))
            return False
        self.tls_mode = "strict"
        self.log("tls", mode="strict", version=version, cipher=cipher, alpn=alpn)
        return True

    def handshake(self):
        cfg = self.scenario.get("prelogin", {})
        msg = self.read()
        if msg.type != PRELOGIN:
            self.log("unexpected_message", expected="PRELOGIN", type=msg.type)
            return False
        try:
            options = prelogin.parse(msg.data)
        except ValueError as e:
            self.log("prelogin", error=str(e), raw=msg.data)
            return False
        client_enc = dict(options).get(1, b"\x00")[:1] or b"\x00"
        if "setting" in cfg:
            mode = prelogin.sql_server_answer(cfg["setting"].upper(), client_enc[0])
        else:
            mode = cfg.get("encryption", "NOT_SUP").upper()
        self.log("prelogin", options=prelogin.describe(options), in_tls=msg.in_tls, answer=mode)
        if cfg.get("close"):
            self.log("scenario_close", after="PRELOGIN")
            return False
        server_enc = prelogin.ENCRYPTION[mode]
        if "raw" in cfg:
            payload = bytes.fromhex(cfg["raw"])
        else:
            payload = prelogin.answer(server_enc, omit_encryption=cfg.get("omit_encryption", False))
        if "close_after_bytes" in cfg:
            self.t.send_raw(self.t.packetize(cfg.get("reply_type", REPLY), payload)[:cfg["close_after_bytes"]])
            self.log("scenario_close", after="%d bytes of the PRELOGIN answer" % cfg["close_after_bytes"])
            return False
        self.t.send_message(cfg.get("reply_type", REPLY), payload)
        if "raw" in cfg or cfg.get("omit_encryption") or cfg.get("reply_type", REPLY) != REPLY:
            # A malformed answer: the client should give up; wait for it to go.
            self.wait_until_client_leaves()
            return False
        if self.tls_mode == "strict":
            return True   # everything is inside TLS already, whatever the answer
        # MS-TDS 2.2.6.5: OFF/OFF encrypts the login only; a client without
        # TLS support (NOT_SUP) against an OFF server gets none.
        if mode == "NOT_SUP" or (mode == "OFF" and client_enc[0] == 2):
            self.tls_mode = "none"
            return True
        self.tls_mode = "login" if (mode == "OFF" and client_enc[0] == 0) else "all"
        cut = cfg.get("tls_close_after_bytes")
        try:
            done = self.t.tls_handshake(self.server.tls_context_for(self.scenario), self.log, cut)
        except ssl.SSLError as e:
            # A client that refuses the certificate ends the handshake here.
            self.log("tls_failed", mode=self.tls_mode, error=e.reason or str(e))
            return False
        if done is None:
            self.log("scenario_close", after="%d bytes of the TLS handshake" % cut)
            return False
        version, cipher = done
        self.log("tls", mode=self.tls_mode, version=version, cipher=cipher)
        return True

    def wait_until_client_leaves(self):
        """Answers nothing more: reads and drops what the client sends until
        it closes the connection (or io_timeout passes)."""
        try:
            while True:
                self.read()
        except (PeerClosed, socket.timeout, ProtocolError, OSError):
            pass

    # --- LOGIN7 ------------------------------------------------------------
    def login(self):
        cfg = self.scenario.get("login", {})
        msg = self.read()
        if msg.type != LOGIN7:
            self.log("unexpected_message", expected="LOGIN7", type=msg.type, in_tls=msg.in_tls)
            return False
        rec = login7.parse(msg.data)
        if self.tls_mode == "login":
            self.t.drop_tls()
        password = rec.pop("Password")
        expected = cfg.get("password")
        rec["Password"] = {"length": len(password),
                           "matches": None if expected is None else password == expected}
        sspi = rec.pop("SSPI")
        rec["SSPILength"] = len(sspi)
        self.log("login7", in_tls=msg.in_tls, fields=rec)
        if self.tls_mode == "login":
            self.log("tls", mode="login", state="dropped after LOGIN7")
        action = cfg.get("action", "accept")
        if action == "close":
            self.log("scenario_close", after="LOGIN7")
            return False
        if sspi:
            ok, user = self.ntlm_exchange(cfg, sspi)
        else:
            user = rec["UserName"]
            ok = (cfg.get("user") is None or user == cfg["user"]) and (expected is None or password == expected)
        if action == "refuse" or not ok:
            self.log("login_result", accepted=False, user=user)
            out = tokens.error(18456, "Login failed for user '%s'." % user, state=1, cls=14)
            out += tokens.done(tokens.DONE_ERROR)
            self.t.send_message(REPLY, out)
            self.wait_until_client_leaves()
            return False
        self.t.send_message(REPLY, self.login_response(cfg, rec))
        self.log("login_result", accepted=True, user=user, packet_size=self.t.packet_size)
        if cfg.get("route"):
            self.wait_until_client_leaves()  # a routed client leaves on its own
            return False
        return True

    def login_response(self, cfg, rec):
        """The token sequence SQL Server 2017 sends (capture 13)."""
        db = cfg.get("database") or rec["Database"] or "master"
        requested = rec["PacketSize"]
        size = cfg.get("packet_size", requested if 512 <= requested <= 32767 else 4096)
        out = tokens.envchange_text(1, db, "master")
        out += tokens.info(5701, "Changed database context to '%s'." % db, state=2)
        out += tokens.envchange_bytes(7, bytes.fromhex("0904D00034"))
        out += tokens.envchange_text(2, "us_english", "")
        out += tokens.info(5703, "Changed language setting to us_english.", state=1)
        out += tokens.loginack()
        out += tokens.envchange_text(4, str(size), str(requested))
        for item in cfg.get("extra_envchanges", []):
            out += envchange(item)
        route = cfg.get("route")
        if route:
            port = route.get("port") or self.server.listener_port(route["listener"])
            out += tokens.envchange_routing(route.get("server", "127.0.0.1"), port)
            self.log("routing", server=route.get("server", "127.0.0.1"), port=port)
        out += tokens.done(0)
        if isinstance(size, int):
            self.t.packet_size = size
        return out

    def ntlm_exchange(self, cfg, negotiate):
        want = cfg.get("ntlm")
        if not want:
            self.log("ntlm_negotiate", error="scenario has no NTLM account")
            return False, ""
        try:
            neg = ntlm.parse_negotiate(negotiate)
        except ValueError as e:
            self.log("ntlm_negotiate", error=str(e))
            return False, ""
        self.log("ntlm_negotiate", **neg)
        challenge_msg, server_challenge, flags = ntlm.build_challenge(
            want.get("mode", "v2"), want["domain"], int(neg["flags"], 16))
        self.t.send_message(REPLY, bytes([0xED]) + struct.pack("<H", len(challenge_msg)) + challenge_msg)
        self.log("ntlm_challenge", mode=want.get("mode", "v2"), flags="0x%08X" % flags)
        msg = self.read()
        if msg.type != SSPI:
            self.log("unexpected_message", expected="SSPI", type=msg.type)
            return False, ""
        try:
            auth = ntlm.parse_authenticate(msg.data)
        except ValueError as e:
            self.log("ntlm_authenticate", error=str(e))
            return False, ""
        kind, ok, why = ntlm.verify(auth, server_challenge, flags, want["domain"], want["user"], want["password"])
        self.log("ntlm_authenticate", user=auth["user"], domain=auth["domain"],
                 workstation=auth["workstation"], flags="0x%08X" % auth["flags"],
                 lm_length=len(auth["lm"]), nt_length=len(auth["nt"]),
                 response=kind, verified=ok, reason=why)
        return ok, "%s\\%s" % (auth["domain"], auth["user"])

    # --- batches ---------------------------------------------------------------
    def serve_batches(self):
        responder = Responder(self)
        batches = 0
        while True:
            msg = self.read()
            if msg.type == ATTENTION:
                self.log("attention", in_tls=msg.in_tls, while_idle=True)
                self.t.send_message(REPLY, tokens.done(tokens.DONE_ATTN))
                continue
            if msg.type == RPC:
                self.refuse_rpc(msg)
                continue
            if msg.type != SQLBATCH:
                self.log("unexpected_message", expected="SQLBatch", type=msg.type, length=len(msg.data))
                continue
            headers, text = parse_batch(msg.data)
            batches += 1
            self.log("sqlbatch", in_tls=msg.in_tls, headers=headers, text=text,
                     packets=len(msg.packets), status_bits=[p[1] for p in msg.packets])
            if self.server.should_close_after_batch(self.scenario):
                self.log("scenario_close", after="SQLBatch")
                return
            if not responder.send(self.response_for(text)):
                return

    def refuse_rpc(self, msg):
        """Scenarios answer query texts only. An RPC (sp_executesql and the
        like) gets an ERROR and a failed DONE, so the client fails at once
        instead of waiting for its own time limit."""
        self.log("rpc", in_tls=msg.in_tls, length=len(msg.data), procedure=rpc_name(msg.data))
        out = tokens.error(RPC_REFUSED, "The test server runs SQL batches only; RPC requests are refused.",
                           state=1, cls=16)
        out += tokens.done(tokens.DONE_ERROR)
        self.t.send_message(REPLY, out)

    def response_for(self, text):
        m = BULK_QUERY.match(text)
        if m:
            return [{"bulk": {"shape": m.group(1).lower(), "rows": int(m.group(2))}}]
        m = BULK_COLUMNS_QUERY.match(text)
        if m:
            return [{"bulk": {"shape": m.group(1).lower(), "rows": 0}}]
        for entry in self.scenario.get("queries", []):
            # Interactive peers (tsql) end the batch with a line feed.
            if "text" in entry and entry["text"].strip() == text.strip():
                return entry["response"]
            if "regex" in entry and re.search(entry["regex"], text):
                return entry["response"]
        return self.scenario.get("default_response", [
            {"error": {"number": 2812, "class": 16, "state": 62,
                       "message": "Could not find stored procedure '%s'." % text[:64]}},
            {"done": {"status": ["ERROR"]}}])

    # --- ATTENTION ---------------------------------------------------------------
    def check_attention(self):
        msg = self.read()
        if msg.type == ATTENTION:
            self.log("attention", in_tls=msg.in_tls, while_idle=False)
            return True
        self.log("unexpected_message", expected="ATTENTION", type=msg.type)
        return False

    def acknowledge_attention(self, writer, form=None):
        """Ends the reply that ATTENTION cut short and acknowledges it.

        SQL Server ends the cut-short reply with a DONE and end of message,
        then sends DONE(ATTN) as a message of its own; clients such as
        tedious wait for that second message. "in_reply" appends DONE(ATTN)
        to the cut-short reply instead (one message), which a client should
        also take; "never" sends nothing more and keeps the connection open
        until the client leaves. Returns False when the connection must end."""
        form = form or self.scenario.get("attention_ack", "own_message")
        if form == "never":
            writer.flush_partial()
            self.log("attention_unacknowledged")
            # Reads on without answering; the client hanging up ends the
            # session with its own reason in the log.
            while True:
                self.read()
        if form == "own_message":
            writer.write(tokens.done(0, 0, 0xC1))
            writer.finish()
        writer.write(tokens.done(tokens.DONE_ATTN, 0, 0xC1))
        writer.finish()
        return True

    def wait_attention(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not self.t.wait_readable(left):
                return False
            if self.check_attention():
                return True


def rpc_name(data):
    """The procedure an RPC names (MS-TDS 2.2.6.6), after ALL_HEADERS: a
    name, or 0xFFFF and a well-known procedure id such as 10 (sp_executesql)."""
    try:
        pos = struct.unpack_from("<I", data, 0)[0]
        length = struct.unpack_from("<H", data, pos)[0]
        if length == 0xFFFF:
            return {"id": struct.unpack_from("<H", data, pos + 2)[0]}
        return data[pos + 2:pos + 2 + 2 * length].decode("utf-16-le", "replace")
    except struct.error:
        return None


def parse_batch(data):
    """Splits ALL_HEADERS from the query text (MS-TDS 2.2.5.3)."""
    headers = []
    if len(data) >= 4:
        total = struct.unpack_from("<I", data, 0)[0]
        if 4 <= total <= len(data):
            pos = 4
            while pos + 6 <= total:
                length, kind = struct.unpack_from("<IH", data, pos)
                if length < 6 or pos + length > total:
                    headers.append({"error": "header at %d has length %d" % (pos, length)})
                    break
                body = data[pos + 6:pos + length]
                if kind == 2 and len(body) == 12:
                    headers.append({"type": 2, "transaction_descriptor": body[:8].hex(),
                                    "outstanding_requests": struct.unpack_from("<I", body, 8)[0]})
                else:
                    headers.append({"type": kind, "data": body.hex()})
                pos += length
            data = data[total:]
        else:
            headers.append({"error": "ALL_HEADERS total length %d" % total})
    if len(data) % 2:
        return headers, {"odd_length_hex": data.hex()}
    return headers, data.decode("utf-16-le", "surrogatepass").encode("utf-8", "surrogatepass").decode("utf-8", "replace")
