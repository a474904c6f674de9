"""Column types: TYPE_INFO and value encoders (MS-TDS 2.2.5).

A column is described in a scenario by a SQL type name ("int",
"decimal(18,2)", "nvarchar(max)"...) and encoded the way SQL Server sends it:
nullable columns in their nullable wire forms (INTN, FLTN...), NOT NULL
columns of fixed-length types in the fixed forms.
"""
import datetime
import decimal
import re
import struct
import uuid

from .tokens import b_varchar, us_varchar

DEFAULT_COLLATION = bytes.fromhex("0904D00034")  # SQL_Latin1_General_CP1_CI_AS
PLP_NULL = 0xFFFFFFFFFFFFFFFF
PLP_UNKNOWN = 0xFFFFFFFFFFFFFFFE

# Code pages by sort id and by LCID, enough for the collations tests use.
SORTID_CODEPAGE = {}
for _ids, _cp in [((30, 31, 32, 33, 34), "cp437"), ((40, 41, 42, 44, 49) + tuple(range(55, 62)), "cp850"),
                  (tuple(range(50, 55)) + tuple(range(71, 76)) + tuple(range(183, 187)) + tuple(range(210, 218)), "cp1252"),
                  (tuple(range(80, 97)), "cp1250"), (tuple(range(104, 109)), "cp1251"),
                  ((112, 113, 114, 121, 124), "cp1253"), ((128, 129, 130), "cp1254"),
                  ((136, 137, 138), "cp1255"), ((144, 145, 146), "cp1256"),
                  (tuple(range(152, 161)), "cp1257"), ((192, 193, 200), "cp932"),
                  ((194, 195, 201), "cp949"), ((196, 197, 202), "cp950"),
                  ((198, 199, 203), "cp936"), ((204, 205, 206), "cp874")]:
    for _i in _ids:
        SORTID_CODEPAGE[_i] = _cp
LCID_CODEPAGE = {0x0412: "cp949", 0x041E: "cp874", 0x0401: "cp1256", 0x0419: "cp1251",
                 0x0402: "cp1251", 0x0422: "cp1251", 0x0404: "cp950", 0x0405: "cp1250",
                 0x0415: "cp1250", 0x040E: "cp1250", 0x0408: "cp1253", 0x040D: "cp1255",
                 0x0411: "cp932", 0x041F: "cp1254", 0x0425: "cp1257", 0x042A: "cp1258",
                 0x0804: "cp936", 0x0439: None, 0x045A: None, 0x0465: None}


def collation_bytes(entry):
    if entry is None:
        return DEFAULT_COLLATION
    if isinstance(entry, str):
        raw = bytes.fromhex(entry)
        if len(raw) != 5:
            raise ValueError("a collation is 5 bytes: %r" % entry)
        return raw
    lcid = int(entry.get("lcid", 0x0409)) & 0xFFFFF
    flags = int(entry.get("flags", 0)) & 0xFFF
    return struct.pack("<I", lcid | (flags << 20)) + bytes([int(entry.get("sortid", 0))])


def collation_codepage(coll):
    sortid = coll[4]
    if sortid in SORTID_CODEPAGE:
        return SORTID_CODEPAGE[sortid]
    lcid = struct.unpack("<I", coll[:4])[0] & 0xFFFFF
    return LCID_CODEPAGE.get(lcid, "cp1252")


# --- value helpers -----------------------------------------------------------

_DT = re.compile(r"^(?:(\d{4})-(\d\d)-(\d\d))?[ T]?(?:(\d\d):(\d\d)(?::(\d\d)(?:\.(\d{1,7}))?)?)?"
                 r"\s*(Z|[+-]\d\d:\d\d)?$")


def parse_when(text):
    """'2024-02-29 13:45:30.1234567 +05:30' -> (date|None, seconds, 100ns units, offset minutes|None)."""
    m = _DT.match(text.strip())
    if not m:
        raise ValueError("not a date/time: %r" % text)
    y, mo, d, hh, mi, ss, frac, off = m.groups()
    day = datetime.date(int(y), int(mo), int(d)) if y else None
    secs = int(hh or 0) * 3600 + int(mi or 0) * 60 + int(ss or 0)
    units = int((frac or "").ljust(7, "0"))
    offset = None
    if off:
        offset = 0 if off == "Z" else (1 if off[0] == "+" else -1) * (int(off[1:3]) * 60 + int(off[4:6]))
    return day, secs, units, offset


# decimal(38) needs 38 digits and money 19 before the scale shifts them;
# Python's default context keeps 28 and would round the rest away silently.
_EXACT = decimal.Context(prec=100, traps=[decimal.Inexact, decimal.InvalidOperation])


def scaled_int(value, scale):
    d = decimal.Decimal(str(value))
    scaled = d.scaleb(scale, context=_EXACT)
    if scaled != scaled.to_integral_value(context=_EXACT):
        raise ValueError("%r has more than %d decimals" % (value, scale))
    return int(scaled)


def decimal_length(precision):
    if precision <= 9:
        return 5
    if precision <= 19:
        return 9
    if precision <= 28:
        return 13
    return 17


def time_length(scale):
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def raw_bytes(value, codec=None):
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if codec is None:
        return str(value).encode("utf-8")
    return str(value).encode(codec)


# --- column --------------------------------------------------------------------

_TYPE = re.compile(r"^\s*([a-z_0-9]+)\s*(?:\(\s*(max|\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$")

# TYPE_INFO codes by SQL type name (MS-TDS 2.2.5.4).
# Fixed-length types: (size, code of the NOT NULL form, code of the nullable form).
FIXED = {"tinyint": (1, 0x30, 0x26), "smallint": (2, 0x34, 0x26), "int": (4, 0x38, 0x26),
         "bigint": (8, 0x7F, 0x26), "bit": (1, 0x32, 0x68), "real": (4, 0x3B, 0x6D),
         "float": (8, 0x3E, 0x6D), "smallmoney": (4, 0x7A, 0x6E), "money": (8, 0x3C, 0x6E),
         "smalldatetime": (4, 0x3A, 0x6F), "datetime": (8, 0x3D, 0x6F)}
DECIMALS = {"decimal": 0x6A, "numeric": 0x6C, "legacy_decimal": 0x37, "legacy_numeric": 0x3F}
# The time family: (code, bytes after the time part: a date of 3, and an offset of 2).
TIMES = {"time": (0x29, 0), "datetime2": (0x2A, 3), "datetimeoffset": (0x2B, 5)}
# Two-byte maximum length; the (max) forms are PLP.
SIZED = {"char": 0xAF, "varchar": 0xA7, "nchar": 0xEF, "nvarchar": 0xE7, "binary": 0xAD, "varbinary": 0xA5}
# The older forms: one-byte maximum length, no collation.
LEGACY = {"legacy_char": 0x2F, "legacy_varchar": 0x27, "legacy_binary": 0x2D, "legacy_varbinary": 0x25}
# Four-byte maximum length, a text pointer and a table name.
LONG = {"text": 0x23, "ntext": 0x63, "image": 0x22}


class Column:
    """One result column: TYPE_INFO bytes and an encoder for its values."""

    def __init__(self, entry):
        self.name = entry.get("name", "")
        self.type = entry["type"].lower()
        self.nullable = entry.get("nullable", True)
        self.usertype = entry.get("usertype", 0)
        self.flags = entry.get("flags", 0x0009 if self.nullable else 0x0008)
        self.chunks = entry.get("chunks")           # PLP chunk sizes
        self.plp_unknown = entry.get("plp_unknown_length", False)
        self.collation = collation_bytes(entry.get("collation"))
        self.codec = entry.get("codepage") or collation_codepage(self.collation)
        self.table_name = entry.get("table_name", ["dbo", "t"])
        self.udt = entry.get("udt", {})
        m = _TYPE.match(self.type)
        if not m:
            raise ValueError("unknown column type %r" % entry["type"])
        self.base, a, b = m.group(1), m.group(2), m.group(3)
        self.maxlen_arg = a
        self.arg1 = None if a in (None, "max") else int(a)
        self.arg2 = None if b is None else int(b)
        self.form = "bytelen"
        setup = next((setup for family, setup in _SETUP if self.base in family), None)
        if setup is None:
            raise ValueError("unknown column type %r" % self.type)
        setup(self)
        if "raw_typeinfo" in entry:        # malformed COLMETADATA on purpose
            self.typeinfo = bytes.fromhex(entry["raw_typeinfo"])

    # TYPE_INFO and the value encoder, one family of types each (see _SETUP)
    def _setup_fixed(self):
        size, fixed_code, n_code = FIXED[self.base]
        self.size = self.maxlen = size
        if self.nullable:
            self.typeinfo = bytes([n_code, size])
        else:
            self.form = "fixed"
            self.typeinfo = bytes([fixed_code])
        self.enc = _FIXED_ENCODERS[self.base](self)

    def _setup_decimal(self):
        self.precision = self.arg1 if self.arg1 is not None else 18
        self.scale = self.arg2 or 0
        self.maxlen = decimal_length(self.precision)
        self.typeinfo = bytes([DECIMALS[self.base], self.maxlen, self.precision, self.scale])
        self.enc = self._decimal

    def _setup_date(self):
        self.typeinfo = bytes([0x28])
        self.maxlen = 3
        self.enc = self._date

    def _setup_time(self):
        code, extra = TIMES[self.base]
        self.scale = 7 if self.arg1 is None else self.arg1
        self.typeinfo = bytes([code, self.scale])
        self.maxlen = time_length(min(self.scale, 7)) + extra
        self.enc = {"time": self._time, "datetime2": self._datetime2, "datetimeoffset": self._dto}[self.base]

    def _setup_sized(self):
        wide, binary = self.base.startswith("n"), "binary" in self.base
        if self.maxlen_arg == "max":
            self.maxlen = 0xFFFF
            self.form = "plp"
        else:
            count = self.arg1 if self.arg1 is not None else 1
            self.maxlen = count * 2 if wide else count
            self.form = "shortlen"
        self.typeinfo = bytes([SIZED[self.base]]) + struct.pack("<H", self.maxlen)
        if not binary:
            self.typeinfo += self.collation
        self.enc = self._ucs2 if wide else (self._binary if binary else self._chars)

    def _setup_legacy(self):
        self.maxlen = self.arg1 if self.arg1 is not None else 1
        self.typeinfo = bytes([LEGACY[self.base], self.maxlen])
        if "char" in self.base:
            self.codec = "cp1252"   # these old forms carry no collation
            self.enc = self._chars
        else:
            self.enc = self._binary

    def _setup_long(self):
        self.form = "longlen"
        self.maxlen = 0x7FFFFFFF
        info = bytes([LONG[self.base]]) + struct.pack("<i", self.maxlen)
        if self.base != "image":
            info += self.collation
        parts = bytes([len(self.table_name)]) + b"".join(us_varchar(p) for p in self.table_name)
        self.typeinfo = info + parts
        self.enc = {"text": self._chars, "ntext": self._ucs2, "image": self._binary}[self.base]

    def _setup_xml(self):
        self.form = "plp"
        self.typeinfo = bytes([0xF1, 0])
        self.enc = self._ucs2

    def _setup_udt(self):
        self.form = "plp"
        u = self.udt
        self.typeinfo = (bytes([0xF0]) + struct.pack("<H", u.get("maxlen", 892))
                         + b_varchar(u.get("db", "")) + b_varchar(u.get("schema", "sys"))
                         + b_varchar(u.get("type", "hierarchyid"))
                         + us_varchar(u.get("assembly", "Microsoft.SqlServer.Types.SqlHierarchyId")))
        self.enc = self._binary

    def _setup_guid(self):
        self.typeinfo = bytes([0x24, 16])
        self.maxlen = 16
        self.enc = lambda v: raw_bytes(v) if isinstance(v, dict) else uuid.UUID(v).bytes_le

    def _setup_variant(self):
        self.form = "variant"
        self.typeinfo = bytes([0x62]) + struct.pack("<i", 8016)
        self.enc = encode_variant

    def _setup_null(self):
        self.form = "fixed"
        self.size = 0
        self.typeinfo = bytes([0x1F])
        self.enc = lambda v: b""

    # value encoders: the data bytes of one non-null value
    def _money(self, size):
        def enc(v):
            count = scaled_int(v, 4)
            if size == 4:
                return struct.pack("<i", count)
            return struct.pack("<iI", count >> 32, count & 0xFFFFFFFF)
        return enc

    def _decimal(self, v):
        count = scaled_int(v, self.scale)
        sign = 0 if count < 0 else 1
        return bytes([sign]) + abs(count).to_bytes(self.maxlen - 1, "little")

    def _datetime(self, v):
        day, secs, units, _ = parse_when(v)
        days = day.toordinal() - datetime.date(1900, 1, 1).toordinal()
        ticks = (secs * 10**7 + units) * 300
        ticks = (ticks + 5 * 10**6) // 10**7
        if ticks >= 300 * 86400:
            days, ticks = days + 1, ticks - 300 * 86400
        return struct.pack("<iI", days, ticks)

    def _smalldatetime(self, v):
        day, secs, _, _ = parse_when(v)
        days = day.toordinal() - datetime.date(1900, 1, 1).toordinal()
        return struct.pack("<HH", days, secs // 60)

    def _date(self, v):
        day, _, _, _ = parse_when(v)
        return (day.toordinal() - 1).to_bytes(3, "little")

    def _time_part(self, secs, units):
        scale = min(self.scale, 7)
        count = (secs * 10**7 + units) // 10 ** (7 - scale)
        return count.to_bytes(time_length(scale), "little")

    def _time(self, v):
        _, secs, units, _ = parse_when(v)
        return self._time_part(secs, units)

    def _datetime2(self, v):
        day, secs, units, _ = parse_when(v)
        return self._time_part(secs, units) + (day.toordinal() - 1).to_bytes(3, "little")

    def _dto(self, v):
        day, secs, units, offset = parse_when(v)
        offset = offset or 0
        local = datetime.datetime.combine(day, datetime.time()) + datetime.timedelta(seconds=secs)
        utc = local - datetime.timedelta(minutes=offset)
        utc_secs = utc.hour * 3600 + utc.minute * 60 + utc.second
        return (self._time_part(utc_secs, units) + (utc.date().toordinal() - 1).to_bytes(3, "little")
                + struct.pack("<h", offset))

    def _chars(self, v):
        return raw_bytes(v, self.codec or "latin-1")

    def _ucs2(self, v):
        if isinstance(v, dict):
            return raw_bytes(v)
        return str(v).encode("utf-16-le", "surrogatepass")

    def _binary(self, v):
        return raw_bytes(v)

    # framing of one value in a ROW
    def encode(self, value):
        if isinstance(value, dict) and "raw" in value:
            return bytes.fromhex(value["raw"])
        form = self.form
        if self.base == "null":
            return b""  # NULLTYPE values take no bytes at all
        if value is None:
            if form == "fixed":
                raise ValueError("column %r is NOT NULL" % self.name)
            return {"bytelen": b"\x00", "shortlen": b"\xff\xff", "longlen": b"\x00",
                    "plp": struct.pack("<Q", PLP_NULL), "variant": b"\x00\x00\x00\x00"}[form]
        data = self.enc(value)
        if form == "fixed":
            return data
        if form == "bytelen":
            return bytes([len(data)]) + data
        if form == "shortlen":
            return struct.pack("<H", len(data)) + data
        if form == "longlen":
            return b"\x10" + b"\xAA" * 16 + b"\x00" * 8 + struct.pack("<i", len(data)) + data
        if form == "plp":
            return self.plp(data)
        return data  # variant: encode_variant frames itself

    def plp(self, data):
        total = PLP_UNKNOWN if self.plp_unknown else len(data)
        out = [struct.pack("<Q", total)]
        offset = 0
        for size in (self.chunks or []):
            piece = data[offset:offset + size]
            out.append(struct.pack("<I", len(piece)) + piece)
            offset += len(piece)
        if offset < len(data):
            out.append(struct.pack("<I", len(data) - offset) + data[offset:])
        out.append(b"\x00\x00\x00\x00")
        return b"".join(out)

    def metadata(self):
        info = struct.pack("<IH", self.usertype, self.flags) + self.typeinfo
        return info + b_varchar(self.name)


def _bit(value):
    return bytes([1 if value else 0]) if isinstance(value, bool) else bytes([int(value) & 0xFF])


def _packer(fmt, convert):
    return lambda v: struct.pack(fmt, convert(v))


# Encoders of the fixed-length types, made per column.
_FIXED_ENCODERS = {
    "tinyint": lambda c: _packer("<B", int), "smallint": lambda c: _packer("<h", int),
    "int": lambda c: _packer("<i", int), "bigint": lambda c: _packer("<q", int),
    "bit": lambda c: _bit, "real": lambda c: _packer("<f", float), "float": lambda c: _packer("<d", float),
    "smallmoney": lambda c: c._money(4), "money": lambda c: c._money(8),
    "smalldatetime": lambda c: c._smalldatetime, "datetime": lambda c: c._datetime,
}

# SQL type names -> the setup of their family.
_SETUP = [(FIXED, Column._setup_fixed), (DECIMALS, Column._setup_decimal), ({"date"}, Column._setup_date),
          (TIMES, Column._setup_time), (SIZED, Column._setup_sized), (LEGACY, Column._setup_legacy),
          (LONG, Column._setup_long), ({"xml"}, Column._setup_xml), ({"udt"}, Column._setup_udt),
          ({"uniqueidentifier"}, Column._setup_guid), ({"sql_variant"}, Column._setup_variant),
          ({"null"}, Column._setup_null)]


# sql_variant: base type code, properties, data

def encode_variant(value):
    if not isinstance(value, dict) or "type" not in value:
        raise ValueError("a sql_variant value is {\"type\": ..., \"value\": ...}")
    col = Column({"type": value["type"], "nullable": False, "collation": value.get("collation")})
    data = col.enc(value["value"])
    t = col.base
    if t in FIXED or t in ("date", "uniqueidentifier"):
        code, props = col.typeinfo[0], b""   # the NOT NULL form's code
    elif t in ("time", "datetime2", "datetimeoffset"):
        code, props = col.typeinfo[0], bytes([col.scale])
    elif t in ("decimal", "numeric"):
        code, props = col.typeinfo[0], bytes([col.precision, col.scale])
    elif t in ("binary", "varbinary"):
        code, props = col.typeinfo[0], struct.pack("<H", col.maxlen)
    elif t in ("char", "varchar", "nchar", "nvarchar"):
        code, props = col.typeinfo[0], col.collation + struct.pack("<H", col.maxlen)
    else:
        raise ValueError("sql_variant cannot hold %r" % t)
    code = value.get("typeid", code)
    body = bytes([code, len(props)]) + props + data
    return struct.pack("<I", len(body)) + body
