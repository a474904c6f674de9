#!/usr/bin/python3
"""Measures how fast the server streams bulk rows: logs in with a minimal raw
TDS client, sends `BULK <shape> <rows>`, drains the reply and prints the wall
time and the server's CPU time for it.

    /usr/bin/python3 testserver/bulk_speed.py mixed 1000000
"""
import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tds.rawclient import connect_and_login, sqlbatch  # noqa: E402


def drain(sock):
    """Reads one reply as fast as possible; returns its byte count."""
    total, buf = 0, b""
    while True:
        while len(buf) < 8:
            buf += sock.recv(1 << 20)
        length, status = struct.unpack(">H", buf[2:4])[0], buf[1]
        while len(buf) < length:
            buf += sock.recv(1 << 20)
        total += length
        buf = buf[length:]
        if status & 1:
            return total


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    shape, rows = sys.argv[1], int(sys.argv[2])
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "tdsserver.py"), "--scenario",
                               os.path.join(HERE, "scenarios", "basic.json")], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        sock = connect_and_login(port, timeout=60)
        cpu0, t0 = cpu_seconds(server.pid), time.monotonic()
        sock.sendall(sqlbatch("BULK %s %d" % (shape, rows)))
        size = drain(sock)
        wall, cpu = time.monotonic() - t0, cpu_seconds(server.pid) - cpu0
        print("%s x %d: %.1f MB in %.2f s wall, server CPU %.2f s" % (shape, rows, size / 1e6, wall, cpu))
        sock.close()
    finally:
        server.terminate()
        server.wait(5)


if __name__ == "__main__":
    main()
