"""The server's log: one JSON object per line, flushed at once so a test can
read it while the server runs."""
import json
import threading
import time


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.out = open(path, "a", encoding="utf-8") if path else None

    def write(self, conn, event, **fields):
        if self.out is None:
            return
        rec = {"t": round(time.time(), 6), "conn": conn, "event": event}
        rec.update(fields)
        line = json.dumps(rec, ensure_ascii=False, default=_hexify)
        with self.lock:
            self.out.write(line + "\n")
            self.out.flush()


def _hexify(value):
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value).hex()
    return str(value)
