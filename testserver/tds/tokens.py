"""Server token encoders (MS-TDS 2.2.7)."""
import struct

DONE_MORE = 0x0001
DONE_ERROR = 0x0002
DONE_INXACT = 0x0004
DONE_COUNT = 0x0010
DONE_ATTN = 0x0020
DONE_SRVERROR = 0x0100

DONE_BITS = {"MORE": DONE_MORE, "ERROR": DONE_ERROR, "INXACT": DONE_INXACT,
             "COUNT": DONE_COUNT, "ATTN": DONE_ATTN, "SRVERROR": DONE_SRVERROR}

SERVER_NAME = "tdstest"


def ucs2(text):
    return text.encode("utf-16-le", "surrogatepass")


def b_varchar(text):
    raw = ucs2(text)
    return bytes([len(raw) // 2]) + raw


def us_varchar(text):
    raw = ucs2(text)
    return struct.pack("<H", len(raw) // 2) + raw


def b_varbyte(data):
    return bytes([len(data)]) + data


def done_status(value):
    """Accepts a number or a list of DONE bit names."""
    if isinstance(value, int):
        return value
    status = 0
    for name in value:
        status |= DONE_BITS[name.upper()]
    return status


def done(status=0, count=0, curcmd=0xC1, token=0xFD):
    return struct.pack("<BHHQ", token, done_status(status), curcmd, count)


def doneproc(status=0, count=0, curcmd=0xE0):
    return done(status, count, curcmd, token=0xFE)


def doneinproc(status=0, count=0, curcmd=0xC1):
    return done(status, count, curcmd, token=0xFF)


def _message(token, number, message, state, cls, server, proc, line):
    body = (struct.pack("<iBB", number, state, cls) + us_varchar(message)
            + b_varchar(server) + b_varchar(proc) + struct.pack("<i", line))
    return struct.pack("<BH", token, len(body)) + body


def error(number, message, state=1, cls=16, server=SERVER_NAME, proc="", line=1):
    return _message(0xAA, number, message, state, cls, server, proc, line)


def info(number, message, state=1, cls=0, server=SERVER_NAME, proc="", line=1):
    return _message(0xAB, number, message, state, cls, server, proc, line)


def loginack(interface=1, tds_version=0x74000004, prog="Microsoft SQL Server",
             version=(16, 0, 1000, 6)):
    # ProgName is a B_VARCHAR; real servers pad it with two NULs (capture 13).
    body = (bytes([interface]) + struct.pack(">I", tds_version)
            + b_varchar(prog + "\x00\x00")
            + struct.pack(">BBH", version[0], version[1], version[2]))
    return struct.pack("<BH", 0xAD, len(body)) + body


def envchange_text(kind, new, old=""):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return struct.pack("<BH", 0xE3, len(body)) + body


def envchange_bytes(kind, new, old=b""):
    body = bytes([kind]) + b_varbyte(new) + b_varbyte(old)
    return struct.pack("<BH", 0xE3, len(body)) + body


def envchange_routing(server, port, protocol=0):
    value = bytes([protocol]) + struct.pack("<H", port) + us_varchar(server)
    body = bytes([20]) + struct.pack("<H", len(value)) + value + struct.pack("<H", 0)
    return struct.pack("<BH", 0xE3, len(body)) + body


def envchange_raw(body):
    return struct.pack("<BH", 0xE3, len(body)) + body


def returnstatus(value):
    return struct.pack("<Bi", 0x79, value)


def order(columns):
    body = b"".join(struct.pack("<H", c) for c in columns)
    return struct.pack("<BH", 0xA9, len(body)) + body


def featureextack():
    return bytes([0xAE, 0xFF])
