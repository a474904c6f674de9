"""COLMETADATA and row tokens (MS-TDS 2.2.7.4, 2.2.7.17, 2.2.7.19), shared
by scenario responses and bulk mode."""
import struct


def colmetadata(columns):
    if columns is None:
        return b"\x81\xff\xff"
    return b"\x81" + struct.pack("<H", len(columns)) + b"".join(c.metadata() for c in columns)


def row(columns, values):
    if len(values) != len(columns):
        raise ValueError("row has %d values for %d columns" % (len(values), len(columns)))
    return b"\xd1" + b"".join(c.encode(v) for c, v in zip(columns, values))


def nbcrow(columns, values):
    bitmap = bytearray((len(columns) + 7) // 8)
    data = []
    for i, (c, v) in enumerate(zip(columns, values)):
        if v is None:
            bitmap[i // 8] |= 1 << (i % 8)
        else:
            data.append(c.encode(v))
    return b"\xd2" + bytes(bitmap) + b"".join(data)


def encode_rows(columns, rows, form="row"):
    """form: "row", "nbcrow", or "auto" (NBCROW for rows with a NULL, as
    SQL Server does). A value given as raw bytes forces ROW."""
    out = []
    for values in rows:
        use_nbc = form == "nbcrow" or (form == "auto" and any(v is None for v in values))
        if use_nbc and any(isinstance(v, dict) and "raw" in v for v in values):
            use_nbc = False
        out.append(nbcrow(columns, values) if use_nbc else row(columns, values))
    return b"".join(out)
