"""LOGIN7 decoding (MS-TDS 2.2.6.4), field by field."""
import struct

FIXED = struct.Struct("<IIIIII BBBB iI")
TEXT_FIELDS = ["HostName", "UserName", "Password", "AppName", "ServerName",
               "Extension", "CltIntName", "Language", "Database"]


def unscramble(data):
    """Undoes the password obfuscation: XOR 0xA5, then swap the two nibbles."""
    out = bytearray()
    for b in data:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return bytes(out)


def parse(data):
    if len(data) < 94:
        raise ValueError("LOGIN7 of %d bytes is shorter than its fixed part" % len(data))
    (length, version, packet_size, prog_ver, pid, conn_id,
     flags1, flags2, type_flags, flags3, tz, lcid) = FIXED.unpack_from(data, 0)
    rec = {"Length": length, "TDSVersion": "0x%08X" % version, "PacketSize": packet_size,
           "ClientProgVer": prog_ver, "ClientPID": pid, "ConnectionID": conn_id,
           "OptionFlags1": flags1, "OptionFlags2": flags2, "TypeFlags": type_flags,
           "OptionFlags3": flags3, "ClientTimeZone": tz, "ClientLCID": lcid}
    pos = 36

    def field(name, count_is_chars=True):
        nonlocal pos
        offset, count = struct.unpack_from("<HH", data, pos)
        pos += 4
        rec["ib" + name], rec["cch" + name if count_is_chars else "cb" + name] = offset, count
        size = count * 2 if count_is_chars else count
        if offset + size > len(data):
            raise ValueError("LOGIN7 field at %d+%d runs past the record" % (offset, size))
        return data[offset:offset + size]

    raw = {}
    for name in TEXT_FIELDS:
        raw[name] = field(name, name != "Extension")
    rec["ClientID"] = data[pos:pos + 6].hex()
    pos += 6
    for name in ("SSPI", "AtchDBFile", "ChangePassword"):
        raw[name] = field(name, name != "SSPI")
    rec["cbSSPILong"] = struct.unpack_from("<I", data, pos)[0]
    for name in TEXT_FIELDS + ["AtchDBFile", "ChangePassword"]:
        if name == "Extension":
            rec[name] = raw[name].hex()
            continue
        value = raw[name]
        if name in ("Password", "ChangePassword"):
            value = unscramble(value)
        rec[name] = value.decode("utf-16-le", "replace")
    rec["SSPI"] = raw["SSPI"]
    return rec
