"""TDS packets over a socket, with the TLS layer that TDS puts underneath them.

TLS for TDS 7.x is odd: the handshake records travel inside PRELOGIN (0x12)
messages, and only after the handshake do TLS records run directly over TCP.
With ENCRYPT_OFF the client goes back to plain TCP right after LOGIN7.
"""
import select
import socket
import ssl
import struct

PRELOGIN = 0x12
LOGIN7 = 0x10
SSPI = 0x11
SQLBATCH = 0x01
RPC = 0x03
ATTENTION = 0x06
REPLY = 0x04

HEADER = struct.Struct(">BBHHBB")
MAX_MESSAGE = 16 * 1024 * 1024  # a test client never needs more; bounds memory


class PeerClosed(Exception):
    """The client closed the connection (possibly in the middle of a packet)."""


class ProtocolError(Exception):
    pass


class Message:
    def __init__(self, mtype, data, packets, in_tls):
        self.type = mtype
        self.data = data
        self.packets = packets  # [(packet id, status, length)]
        self.in_tls = in_tls


class Transport:
    """One client connection: plain TCP, or TLS records carried over TCP."""

    def __init__(self, sock, timeout):
        self.sock = sock
        self.sock.settimeout(timeout)
        self.tls = None          # ssl.SSLObject while TLS is in force
        self.incoming = None
        self.outgoing = None
        self.packet_size = 4096
        self.drip = 0            # > 0: every send goes out this many bytes at a time
        self.bytes_sent = 0
        self.spid = 0  # real servers put the session id here; clients must not care
        # Every chunk that crossed the socket, ("c", bytes) from the client and
        # ("s", bytes) to it, while recording; None once TLS starts, since
        # records on the wire are of no use to a dissector.
        self.wire = None

    # --- raw byte level -------------------------------------------------
    def _recv_socket(self, n):
        try:
            data = self.sock.recv(n)
        except (ConnectionResetError, BrokenPipeError) as e:
            raise PeerClosed(str(e))
        if not data:
            raise PeerClosed("connection closed")
        if self.wire is not None:
            self.wire.append(("c", data))
        return data

    def _sock_send(self, data):
        if self.wire is not None:
            self.wire.append(("s", bytes(data)))
        if not self.drip:
            self.sock.sendall(data)
            return
        # TCP_NODELAY is set, so each piece leaves as a segment of its own.
        for i in range(0, len(data), self.drip):
            self.sock.sendall(data[i:i + self.drip])

    def _flush_tls(self):
        data = self.outgoing.read()
        if data:
            self._sock_send(data)

    def recv_exact(self, n):
        chunks = []
        while n > 0:
            if self.tls is None:
                chunk = self._recv_socket(n)
            else:
                try:
                    chunk = self.tls.read(n)
                except ssl.SSLWantReadError:
                    self.incoming.write(self._recv_socket(65536))
                    continue
                except ssl.SSLZeroReturnError:
                    raise PeerClosed("TLS closed")
                if not chunk:
                    raise PeerClosed("TLS closed")
            chunks.append(chunk)
            n -= len(chunk)
        return b"".join(chunks)

    def send_raw(self, data):
        if self.tls is None:
            self._sock_send(data)
        else:
            self.tls.write(data)
            self._flush_tls()
        self.bytes_sent += len(data)

    def readable(self):
        """True when client bytes are waiting (used to notice ATTENTION)."""
        return self.wait_readable(0)

    def wait_readable(self, timeout):
        # Bytes already taken off the socket sit in the TLS buffers.
        if self.tls is not None and (self.tls.pending() or self.incoming.pending):
            return True
        r, _, _ = select.select([self.sock], [], [], timeout)
        return bool(r)

    # --- TDS packet level -----------------------------------------------
    def read_message(self):
        packets = []
        parts = []
        total = 0
        in_tls = self.tls is not None
        while True:
            header = self.recv_exact(8)
            mtype, status, length, _spid, pid, _window = HEADER.unpack(header)
            if length < 8:
                raise ProtocolError("packet length %d below header size" % length)
            body = self.recv_exact(length - 8)
            total += len(body)
            if total > MAX_MESSAGE:
                raise ProtocolError("message larger than %d bytes" % MAX_MESSAGE)
            packets.append((pid, status, length))
            parts.append(body)
            if status & 0x01:
                return Message(mtype, b"".join(parts), packets, in_tls)

    def packetize(self, mtype, data, packet_size=None, first_id=1, last=True):
        """Cuts one message into packets; returns the bytes to send."""
        size = (packet_size or self.packet_size) - 8
        out = []
        pid = first_id
        view = memoryview(data)
        offset = 0
        while True:
            chunk = view[offset:offset + size]
            offset += len(chunk)
            final = last and offset >= len(data)
            out.append(HEADER.pack(mtype, 1 if final else 0, len(chunk) + 8, self.spid, pid & 0xFF, 0))
            out.append(chunk)
            pid += 1
            if offset >= len(data):
                break
        return b"".join(out)

    def send_message(self, mtype, data, packet_size=None):
        self.send_raw(self.packetize(mtype, data, packet_size))

    # --- TLS --------------------------------------------------------------
    def tls_handshake(self, context, log, cut_after=None):
        """Runs the server side of the handshake inside PRELOGIN messages.
        cut_after: send only that many bytes of the server's first handshake
        message, then give up (returns None; the caller closes)."""
        self.wire = None
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                pending = self.outgoing.read()
                if pending and cut_after is not None:
                    self._sock_send(self.packetize(PRELOGIN, pending)[:cut_after])
                    return None
                if pending:
                    self._sock_send(self.packetize(PRELOGIN, pending))
                msg = self.read_message()
                log("tls_handshake_packet", type=msg.type, length=len(msg.data))
                if msg.type != PRELOGIN:
                    raise ProtocolError("handshake data in message type %d" % msg.type)
                self.incoming.write(msg.data)
        pending = self.outgoing.read()
        if pending:
            self._sock_send(self.packetize(PRELOGIN, pending))
        self.tls = tls
        return tls.version(), tls.cipher()[0]

    def tls_first(self, context):
        """TDS 8.0 (strict): the server side of a handshake that runs on the
        bare TCP stream before anything else. A failed one sends the alert
        OpenSSL made, if any, before the error is raised."""
        self.wire = None
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush_tls()
                self.incoming.write(self._recv_socket(65536))
            except ssl.SSLError:
                self._flush_tls()
                raise
        self._flush_tls()
        self.tls = tls
        return tls.version(), tls.cipher()[0], tls.selected_alpn_protocol()

    def drop_tls(self):
        self.tls = None

    def close(self):
        try:
            if self.tls is not None:
                try:
                    self.tls.unwrap()
                except (ssl.SSLError, ssl.SSLWantReadError):
                    pass
                self._flush_tls()
        except OSError:
            pass
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
