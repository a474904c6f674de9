"""A minimal TDS client for the server's own checks and measurements: plain
TCP, SQL login, one batch. Not a model of the real client."""
import socket
import struct

from . import prelogin


def message(mtype, data, status=1, pid=1):
    return struct.pack(">BBHHBB", mtype, status, len(data) + 8, 0, pid, 0) + data


def read_message(sock):
    """Reads packets up to end of message; returns (type, payload)."""
    parts, mtype = [], None
    while True:
        header = recv_exact(sock, 8)
        mtype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        parts.append(recv_exact(sock, length - 8))
        if status & 1:
            return mtype, b"".join(parts)


def recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(min(n - len(buf), 1 << 20))
        if not chunk:
            raise EOFError("server closed")
        buf += chunk
    return bytes(buf)


def prelogin_request(encryption=2):
    return message(0x12, prelogin.build([(0, bytes(6)), (1, bytes([encryption])), (2, b"\x00"),
                                         (3, bytes(4)), (4, b"\x00")]))


def login7(user="sa", password=""):
    texts = [b"", user.encode("utf-16-le"), scramble(password)] + [b""] * 6
    fixed = struct.pack("<IIIIIIBBBBiI", 0, 0x74000004, 4096, 0, 0, 0, 0, 2, 0, 0, 0, 0)
    offsets, pos = b"", 94
    for value in texts:
        offsets += struct.pack("<HH", pos, len(value) // 2)
        pos += len(value)
    rest = bytes(6) + struct.pack("<HH", pos, 0) + struct.pack("<HHHHI", pos, 0, pos, 0, 0)
    body = fixed + offsets + rest + b"".join(texts)
    return message(0x10, struct.pack("<I", len(body)) + body[4:])


def scramble(password):
    return bytes(((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5) for b in password.encode("utf-16-le"))


def sqlbatch(text):
    headers = struct.pack("<IIH", 22, 18, 2) + bytes(8) + struct.pack("<I", 1)
    return message(0x01, headers + text.encode("utf-16-le"))


def connect_and_login(port, user="sa", password="", timeout=10):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.sendall(prelogin_request())
    read_message(sock)
    sock.sendall(login7(user, password))
    read_message(sock)
    return sock
