"""Turns a scenario's response items into TDS tokens and sends them.

Items are dicts with one main key, e.g. {"result": {...}}, {"error": {...}},
{"done": {...}}, {"raw": "hex"}, {"wire": "hex"}, {"close": true},
{"hold_until_attention": {...}}, {"sleep": 0.2}, {"bulk": {...}}.
"""
import time

from . import bulk, tokens
from .coltypes import Column
from .packets import REPLY, HEADER
from .rows import colmetadata, encode_rows


ITEM_KINDS = {"result", "error", "info", "done", "doneproc", "doneinproc", "envchange", "returnstatus",
              "order", "raw", "wire", "sleep", "close", "hold_until_attention", "bulk", "finish", "stall"}


def message_token(kind, entry):
    args = {k: entry[k] for k in ("state", "server", "proc", "line") if k in entry}
    if "class" in entry:
        args["cls"] = entry["class"]
    build = tokens.error if kind == "error" else tokens.info
    return build(entry.get("number", 50000), entry.get("message", ""), **args)


def envchange(entry):
    if "raw" in entry:
        return tokens.envchange_raw(bytes.fromhex(entry["raw"]))
    kind = entry["type"]
    if kind == 20:
        return tokens.envchange_routing(entry["server"], entry["port"], entry.get("protocol", 0))
    if "new_hex" in entry or kind in (7, 8, 9, 10):
        return tokens.envchange_bytes(kind, bytes.fromhex(entry.get("new_hex", "")),
                                      bytes.fromhex(entry.get("old_hex", "")))
    return tokens.envchange_text(kind, str(entry.get("new", "")), str(entry.get("old", "")))


def done_token(kind, entry):
    build = {"done": tokens.done, "doneproc": tokens.doneproc, "doneinproc": tokens.doneinproc}[kind]
    args = {"status": entry.get("status", 0), "count": entry.get("count", 0)}
    if "curcmd" in entry:
        args["curcmd"] = entry["curcmd"]
    return build(**args)


class Writer:
    """Streams one reply message: token bytes are cut into packets as they
    accumulate; finish() sends the last packet with end-of-message."""

    def __init__(self, transport):
        self.t = transport
        self.buf = bytearray()
        self.pid = 1
        self.started = False

    def _send(self, data):
        self.t.send_raw(data)

    def write(self, data):
        self.buf += data
        payload = self.t.packet_size - 8
        if len(self.buf) <= payload:
            return
        out = []
        offset = 0
        # Keep at least one byte back so the final packet is never empty.
        while len(self.buf) - offset > payload:
            out.append(HEADER.pack(REPLY, 0, payload + 8, self.t.spid, self.pid & 0xFF, 0))
            out.append(self.buf[offset:offset + payload])
            offset += payload
            self.pid += 1
        data = b"".join(out)
        del self.buf[:offset]
        self.started = True
        self._send(data)

    def flush_partial(self):
        """Sends what is buffered as a non-final packet (for holds and closes)."""
        if self.buf:
            self._send(HEADER.pack(REPLY, 0, len(self.buf) + 8, self.t.spid, self.pid & 0xFF, 0) + bytes(self.buf))
            self.pid += 1
            self.buf.clear()

    def finish(self):
        self._send(HEADER.pack(REPLY, 1, len(self.buf) + 8, self.t.spid, self.pid & 0xFF, 0) + bytes(self.buf))
        self.buf.clear()
        self.pid = 1


def result_tokens(entry, is_last):
    # "repeat": N sends the columns N times over, each row's values likewise
    # (wide results without a scenario of that size).
    times = int(entry.get("repeat", 1))
    columns = None if entry.get("columns") is None else [Column(c) for c in entry["columns"]] * times
    rows = [list(r) * times for r in entry.get("rows", [])]
    out = colmetadata(columns)
    if "order" in entry:
        out += tokens.order(entry["order"])
    out += encode_rows(columns or [], rows, entry.get("row_token", "row"))
    if entry.get("done", True) is not False:
        d = entry.get("done") if isinstance(entry.get("done"), dict) else {}
        status = tokens.done_status(d.get("status", ["COUNT"] if is_last else ["MORE", "COUNT"]))
        out += tokens.done(status, d.get("count", len(rows)), d.get("curcmd", 0xC1))
    return out


class Responder:
    def __init__(self, session):
        self.s = session

    def send(self, items):
        """Sends one response. Returns False when the connection must close."""
        w = Writer(self.s.t)
        for index, item in enumerate(items):
            is_last = index == len(items) - 1
            (kind, entry), = [(k, v) for k, v in item.items() if k != "comment"]
            if kind == "result":
                w.write(result_tokens(entry, is_last))
            elif kind in ("error", "info"):
                w.write(message_token(kind, entry))
            elif kind in ("done", "doneproc", "doneinproc"):
                w.write(done_token(kind, entry))
            elif kind == "envchange":
                w.write(envchange(entry))
            elif kind == "returnstatus":
                w.write(tokens.returnstatus(entry))
            elif kind == "order":
                w.write(tokens.order(entry))
            elif kind == "raw":
                w.write(bytes.fromhex(entry))
            elif kind == "wire":
                w.flush_partial()
                self.s.t.send_raw(bytes.fromhex(entry))
                if is_last:
                    return True
            elif kind == "sleep":
                w.flush_partial()
                time.sleep(float(entry))
            elif kind == "finish":
                w.finish()   # end of message here; later items start the next one
            elif kind == "stall":
                w.flush_partial()
                self.s.log("scenario_stall", after="response item %d" % index)
                self.s.wait_until_client_leaves()
                return False
            elif kind == "close":
                w.flush_partial()
                self.s.log("scenario_close", after="response item %d" % index)
                return False
            elif kind == "hold_until_attention":
                return self._hold(w, entry)
            elif kind == "bulk":
                if not bulk.stream(self.s, w, entry["shape"], int(entry["rows"])):
                    return True
            else:
                raise ValueError("unknown response item %r" % kind)
        w.finish()
        return True

    def _hold(self, w, entry):
        """Holds the rest back until ATTENTION, then acknowledges it."""
        w.flush_partial()
        timeout = float(entry.get("timeout", 30)) if isinstance(entry, dict) else 30.0
        got = self.s.wait_attention(timeout)
        if not got:
            self.s.log("attention_wait_timeout", seconds=timeout)
            return False
        return self.s.acknowledge_attention(w, entry.get("ack") if isinstance(entry, dict) else None)
