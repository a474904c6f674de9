#!/usr/bin/python3
"""TDS 7.4 test server.

    /usr/bin/python3 testserver/tdsserver.py --scenario FILE [--port 0]
        [--host 127.0.0.1 ...] [--log FILE] [--browser-port 1434]
        [--ca-out FILE]

Prints the TCP port it listens on as the first line of stdout, then serves
until SIGTERM/SIGINT. See testserver/README.md for the scenario format.
"""
import argparse
import json
import os
import select
import signal
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tds.certs import TestCA  # noqa: E402
from tds.log import Log  # noqa: E402
from tds.mcsqlr import Browser  # noqa: E402
from tds.prelogin import SETTINGS  # noqa: E402
from tds.response import ITEM_KINDS, result_tokens  # noqa: E402
from tds.session import ACK_FORMS, Session  # noqa: E402
from tds.tlsctx import make_context  # noqa: E402

CERTIFICATE_KINDS = ("ca_signed", "localhost_only", "wrong_name", "expired", "self_signed")

MAX_CONNECTIONS = 256


KNOWN_KEYS = {
    "": {"description", "name", "prelogin", "login", "queries", "default_response", "listeners",
         "browser", "close_after_batch_connections", "io_timeout", "drip_bytes", "attention_ack", "tls"},
    "tls": {"certificate", "strict"},
    "prelogin": {"encryption", "setting", "omit_encryption", "reply_type", "raw", "close",
                 "close_after_bytes", "tls_close_after_bytes"},
    "login": {"action", "user", "password", "database", "packet_size", "extra_envchanges", "route", "ntlm"},
}


def check_item(item):
    kinds = [k for k in item if k != "comment"]
    if len(kinds) != 1 or kinds[0] not in ITEM_KINDS:
        raise ValueError("an item has one of the keys %s" % ", ".join(sorted(ITEM_KINDS)))
    if kinds[0] == "result":
        result_tokens(item["result"], True)   # encodes once: bad types and values fail here


def check_keys(scenario, where):
    """A misspelt key would silently change what a test tests; refuse it."""
    for section, known in KNOWN_KEYS.items():
        part = scenario.get(section, {}) if section else scenario
        unknown = set(part) - known
        if unknown:
            sys.exit("%s: unknown %s key(s): %s" % (where, section or "scenario", ", ".join(sorted(unknown))))
    responses = [q.get("response", []) for q in scenario.get("queries", [])]
    if "default_response" in scenario:
        responses.append(scenario["default_response"])
    for items in responses:
        for item in items:
            try:
                check_item(item)
            except (ValueError, KeyError, TypeError, AttributeError) as e:
                sys.exit("%s: bad response item %s: %s" % (where, json.dumps(item)[:200], e))
    if scenario.get("attention_ack", "own_message") not in ACK_FORMS:
        sys.exit("%s: attention_ack must be one of %s" % (where, ", ".join(ACK_FORMS)))
    setting = scenario.get("prelogin", {}).get("setting", "OFF")
    if setting.upper() not in SETTINGS:
        sys.exit("%s: the encryption setting must be one of %s, not %r" % (where, ", ".join(SETTINGS), setting))
    certificate = scenario.get("tls", {}).get("certificate", "ca_signed")
    if certificate not in CERTIFICATE_KINDS:
        sys.exit("%s: tls.certificate must be one of %s, not %r" % (where, ", ".join(CERTIFICATE_KINDS), certificate))
    mode = scenario.get("prelogin", {}).get("encryption", "NOT_SUP")
    if mode.upper() not in ("NOT_SUP", "OFF", "ON", "REQ"):
        sys.exit("%s: encryption must be NOT_SUP, OFF, ON or REQ, not %r" % (where, mode))


def load_scenario(path_or_dict, base_dir):
    if isinstance(path_or_dict, dict):
        check_keys(path_or_dict, "inline scenario")
        return path_or_dict
    path = path_or_dict if os.path.isabs(path_or_dict) else os.path.join(base_dir, path_or_dict)
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    check_keys(scenario, path)
    return scenario


class Server:
    def __init__(self, scenario, hosts, port, log, base_dir, ca=None):
        self.log = log
        self._tls_context = None
        self.ca = ca             # the test CA, for scenarios that name a certificate
        self.listeners = {}      # name -> (sockets, scenario)
        self.lock = threading.Lock()
        self.conn_ids = 0
        self.active = threading.BoundedSemaphore(MAX_CONNECTIONS)
        self.close_counts = {}
        self.stopping = False
        self.wire_dump = None    # directory for the bytes of plain sessions, when recording
        self.port = self.listen("main", scenario, hosts, port)
        for name, sub in scenario.get("listeners", {}).items():
            self.listen(name, load_scenario(sub, base_dir), hosts, 0)
        self.browser = None

    @property
    def tls_context(self):
        # Made on first use: most scenarios never need a certificate.
        with self.lock:
            if self._tls_context is None:
                self._tls_context = make_context()
            return self._tls_context

    def tls_context_for(self, scenario):
        """The scenario's certificate from the test CA, or else the plain
        self-signed one every other scenario gets."""
        tls = scenario.get("tls", {})
        if "certificate" not in tls and not tls.get("strict"):
            return self.tls_context
        with self.lock:
            if self.ca is None:
                self.ca = TestCA()
            return self.ca.context(tls.get("certificate", "ca_signed"), bool(tls.get("strict")))

    def listen(self, name, scenario, hosts, port):
        socks = []
        for host in hosts:
            family = socket.AF_INET6 if ":" in host else socket.AF_INET
            s = socket.socket(family, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            s.bind((host, port))
            s.listen(64)
            port = s.getsockname()[1]   # later hosts share the first one's port
            socks.append(s)
        scenario = dict(scenario)
        scenario.setdefault("name", name)
        self.listeners[name] = (socks, scenario)
        self.log.write(None, "listening", listener=name, hosts=hosts, port=port)
        return port

    def listener_port(self, name):
        return self.listeners[name][0][0].getsockname()[1]

    def should_close_after_batch(self, scenario):
        limit = scenario.get("close_after_batch_connections", 0)
        with self.lock:
            done = self.close_counts.get(id(scenario), 0)
            if done < limit:
                self.close_counts[id(scenario)] = done + 1
                return True
        return False

    def serve_forever(self):
        by_sock = {}
        for socks, scenario in self.listeners.values():
            for s in socks:
                by_sock[s] = scenario
        while not self.stopping:
            try:
                ready, _, _ = select.select(list(by_sock), [], [], 0.5)
            except (OSError, ValueError):
                break
            for s in ready:
                try:
                    conn, peer = s.accept()
                except OSError:
                    continue
                if not self.active.acquire(blocking=False):
                    conn.close()
                    continue
                with self.lock:
                    self.conn_ids += 1
                    cid = self.conn_ids
                threading.Thread(target=self._run, args=(by_sock[s], conn, cid, peer), daemon=True).start()
        for s in by_sock:
            s.close()
        if self.browser:
            self.browser.close()

    def _run(self, scenario, conn, cid, peer):
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            Session(self, scenario, conn, cid, "%s:%d" % peer[:2]).run()
        except Exception as e:  # one broken session must not stop the server
            self.log.write(cid, "session_crash", error="%s: %s" % (type(e).__name__, e))
        finally:
            self.active.release()


def main():
    ap = argparse.ArgumentParser(description="TDS 7.4 test server")
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--host", action="append", help="listen address (repeatable); default 127.0.0.1")
    ap.add_argument("--log", default=None, help="JSON-lines log file")
    ap.add_argument("--browser-port", type=int, default=None,
                    help="UDP port of the MC-SQLR responder (default 1434 when the scenario has 'browser')")
    ap.add_argument("--ca-out", default=None,
                    help="write the test CA's certificate (PEM) here; clients that verify trust it")
    ap.add_argument("--wire-dump", default=None,
                    help="directory for the bytes of every plain session, a file per connection")
    args = ap.parse_args()
    hosts = args.host or ["127.0.0.1"]
    for h in hosts:
        if h not in ("127.0.0.1", "::1", "localhost"):
            ap.error("loopback addresses only: %s" % h)
    hosts = ["127.0.0.1" if h == "localhost" else h for h in hosts]
    scenario_path = os.path.abspath(args.scenario)
    scenario = load_scenario(scenario_path, os.path.dirname(scenario_path))
    log = Log(args.log)
    ca = None
    if args.ca_out:
        ca = TestCA()
        ca.write_ca(args.ca_out)
    server = Server(scenario, hosts, args.port, log, os.path.dirname(scenario_path), ca)
    if args.wire_dump:
        os.makedirs(args.wire_dump, exist_ok=True)
        server.wire_dump = args.wire_dump
    if "browser" in scenario or args.browser_port is not None:
        bport = 1434 if args.browser_port is None else args.browser_port
        server.browser = Browser("127.0.0.1", bport, scenario.get("browser", {}),
                                 lambda name: server.listener_port(name), log)
        log.write(None, "listening", listener="mcsqlr", port=server.browser.port)

    def stop(_sig, _frame):
        server.stopping = True
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(server.port, flush=True)
    if server.browser:
        print("browser %d" % server.browser.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
