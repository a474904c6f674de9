"""PRELOGIN options (MS-TDS 2.2.6.5)."""
import struct

OPTION_NAMES = {0: "VERSION", 1: "ENCRYPTION", 2: "INSTOPT", 3: "THREADID", 4: "MARS",
                5: "TRACEID", 6: "FEDAUTHREQUIRED", 7: "NONCEOPT"}
ENCRYPTION = {"OFF": 0, "ON": 1, "NOT_SUP": 2, "REQ": 3}
SETTINGS = ("NOT_SUP", "OFF", "REQ")


def sql_server_answer(setting, client):
    """The ENCRYPTION answer SQL Server gives, by its own setting and the
    client's request.

    setting NOT_SUP: no certificate, so NOT_SUP to everyone. REQ (forced
    encryption): REQ to everyone. OFF (a certificate, encryption not forced):
    ON to a client that asks ON or REQ, so the answer alone says that the
    whole connection is encrypted, OFF otherwise (login only for a client
    that said OFF, nothing for one that said NOT_SUP; MS-TDS 2.2.6.5)."""
    if setting in ("NOT_SUP", "REQ"):
        return setting
    if setting != "OFF":
        raise ValueError("encryption setting %r is not one of %s" % (setting, ", ".join(SETTINGS)))
    return "ON" if client in (ENCRYPTION["ON"], ENCRYPTION["REQ"]) else "OFF"


def parse(data):
    """Returns [(token, bytes)]; raises ValueError on a broken option table."""
    options = []
    pos = 0
    while True:
        if pos >= len(data):
            raise ValueError("option table without terminator")
        token = data[pos]
        if token == 0xFF:
            return options
        if pos + 5 > len(data):
            raise ValueError("option table cut short")
        offset, length = struct.unpack(">HH", data[pos + 1:pos + 5])
        if offset + length > len(data):
            raise ValueError("option %d runs past the message" % token)
        options.append((token, data[offset:offset + length]))
        pos += 5


def describe(options):
    return {OPTION_NAMES.get(t, "0x%02X" % t): v.hex() for t, v in options}


def build(options):
    """options: [(token, bytes)] in the order to send."""
    table_len = 5 * len(options) + 1
    table, payload = [], []
    offset = table_len
    for token, value in options:
        table.append(struct.pack(">BHH", token, offset, len(value)))
        payload.append(value)
        offset += len(value)
    return b"".join(table) + b"\xff" + b"".join(payload)


def answer(encryption, version=(16, 0, 1000, 0), instance_ok=True, omit_encryption=False):
    """A server's PRELOGIN answer as SQL Server sends it (capture 12)."""
    options = [(0, struct.pack(">BBHH", version[0], version[1], version[2], version[3]))]
    if not omit_encryption:
        options.append((1, bytes([encryption])))
    options.append((2, b"\x00" if instance_ok else b"\x01"))
    options.append((3, b""))
    options.append((4, b"\x00"))
    return build(options)
