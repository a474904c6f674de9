"""Bulk mode: N rows of a named shape, for benchmarks.

A run of rows is encoded once per shape and written again and again, so the
server spends its time in sendall, not in Python encoders."""

from . import tokens
from .coltypes import Column
from .rows import colmetadata, encode_rows

RUN_ROWS = 1000

SHAPES = {
    "int": [{"name": "n", "type": "int"}],
    "mixed": [
        {"name": "id", "type": "int"},
        {"name": "amount_cents", "type": "bigint"},
        {"name": "customer", "type": "nvarchar(50)"},
        {"name": "city", "type": "nvarchar(50)"},
        {"name": "note", "type": "varchar(50)"},
        {"name": "price", "type": "decimal(18,2)"},
        {"name": "ratio", "type": "float"},
        {"name": "active", "type": "bit"},
        {"name": "created", "type": "datetime2(7)"},
        {"name": "ref", "type": "uniqueidentifier"},
    ],
    "wide_text": [{"name": "id", "type": "int"}, {"name": "body", "type": "nvarchar(max)"}],
    # mixed with its values at the long end, as real exports often have them
    "long_mixed": [
        {"name": "id", "type": "int", "nullable": False},
        {"name": "amount", "type": "bigint"},
        {"name": "ratio", "type": "float"},
        {"name": "customer", "type": "nvarchar(50)"},
        {"name": "city", "type": "nvarchar(50)"},
        {"name": "note", "type": "varchar(50)"},
        {"name": "price", "type": "decimal(18,2)"},
        {"name": "active", "type": "bit"},
        {"name": "created", "type": "datetime2(7)"},
        {"name": "ref", "type": "uniqueidentifier"},
    ],
}

CITIES = ["Zürich", "Kraków", "São Paulo", "Malmö", "Łódź", "東京", "Αθήνα", "Genève"]
NOTES = ["café crème", "naïve façade", "Ærø", "plain note", "señor", "déjà vu"]


# Long-value rows: bigints of 17 to 19 digits with the int64 limits among
# them, floats of 16-17 significant digits, names of about 21 characters with
# characters that need escapes, cities in four scripts and one emoji, varchar
# in code page 1252 above 0x7F, decimals of up to 18 digits.
LONG_BIGINTS = [-9223372036854775808, 9223372036854775807, 12345678901234567, -98765432109876543,
                1000000000000000000, -4611686018427387904]
LONG_FLOATS = [1e300, -1.5e-7, 0.1]
LONG_NAMES = ['O"Brien, Margaret Anne', "back\\slash Customer Ltd", "tab\there and there.",
              "line\nbreak customer 1", "Ursula Katharina Weiß"]
LONG_CITIES = ["Санкт-Петербург", "Θεσσαλονίκη", "東京都千代田区", "Новосибирск", "Ηράκλειο 🏛", "北京市海淀区"]
LONG_NOTES = ["Crème brûlée à la façon", "Œuvre complète – été", "Ærøskøbing naïve", "señorita déjà vu ±5"]


def line_breaks(shape, rows):
    """Line feeds inside the values of the first `rows` rows of a shape (for
    a client that writes a row per line)."""
    if shape != "long_mixed":
        return 0
    index = next(k for k, name in enumerate(LONG_NAMES) if "\n" in name)
    return (rows + len(LONG_NAMES) - 1 - index) // len(LONG_NAMES)


def long_row(i):
    big = LONG_BIGINTS[i % len(LONG_BIGINTS)] if i % 4 == 0 else (10**16 + i * 7919134679) * (-1) ** i
    ratio = LONG_FLOATS[i // 13 % 3] if i % 13 == 0 else (i - 512) / 7
    cents = (10**17 + i * 98765432123) % 10**18
    return [i,
            big,
            ratio,
            LONG_NAMES[i % len(LONG_NAMES)],
            None if i % 4 == 1 else LONG_CITIES[i % len(LONG_CITIES)],
            LONG_NOTES[i % len(LONG_NOTES)],
            "%s%d.%02d" % ("-" if i % 3 == 0 else "", cents // 100, cents % 100),
            None if i % 4 == 3 else bool(i % 2),
            "%04d-%02d-%02d %02d:%02d:%02d.%07d" % (1900 + i % 8000, i % 12 + 1, i % 28 + 1, i % 24, i % 60,
                                                   (i * 7) % 60, i * 7919 % 10**7 or 1),
            "%08x-%04x-4%03x-8%03x-%012x" % (i * 2654435761 % 2**32, i % 65536, i % 4096, i * 3 % 4096, i * 7919)]


def shape_row(shape, i):
    if shape == "int":
        return [i]
    if shape == "long_mixed":
        return long_row(i)
    if shape == "wide_text":
        line = ("row %d: the quick brown fox jumps over the lazy dog. " % i)
        return [i, (line * 20)[:512]]
    nul = i % 7 == 3
    return [i,
            i * 1234567 - 5000000,
            "customer %05d" % i,
            None if nul else CITIES[i % len(CITIES)],
            None if i % 5 == 1 else NOTES[i % len(NOTES)],
            "%d.%02d" % (i * 3 % 100000, i % 100),
            None if nul else i / 8.0,
            None if i % 11 == 4 else bool(i % 2),
            "2024-%02d-%02d 12:%02d:%02d.%07d" % (i % 12 + 1, i % 28 + 1, i % 60, (i * 7) % 60, i * 13 % 10**7),
            "%08x-0000-4000-8000-%012x" % (i, i * 7919)]


_cache = {}


def encoded(shape):
    """(COLMETADATA bytes, one run of RUN_ROWS rows, columns)."""
    if shape not in _cache:
        columns = [Column(c) for c in SHAPES[shape]]
        rows = [shape_row(shape, i) for i in range(RUN_ROWS)]
        _cache[shape] = (colmetadata(columns), encode_rows(columns, rows, "auto"), columns)
    return _cache[shape]


def stream(session, writer, shape, count, done=True):
    """Writes COLMETADATA, count rows and DONE (unless done is False, so that
    an error or a dropped connection can follow the rows). Stops early on
    ATTENTION and acknowledges it; returns False when the connection went
    away."""
    if shape not in SHAPES:
        raise ValueError("unknown bulk shape %r (have %s)" % (shape, ", ".join(SHAPES)))
    meta, run, columns = encoded(shape)
    writer.write(meta)
    sent = 0
    while sent < count:
        take = min(RUN_ROWS, count - sent)
        if take == RUN_ROWS:
            writer.write(run)
        else:
            rows = [shape_row(shape, i) for i in range(take)]
            writer.write(encode_rows(columns, rows, "auto"))
        sent += take
        if session.t.readable() and session.check_attention():
            session.log("bulk_cancelled", rows_sent=sent)
            session.acknowledge_attention(writer)
            return False
    if done:
        writer.write(tokens.done(tokens.DONE_COUNT, count))
    return True
