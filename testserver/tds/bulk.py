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
}

CITIES = ["Zürich", "Kraków", "São Paulo", "Malmö", "Łódź", "東京", "Αθήνα", "Genève"]
NOTES = ["café crème", "naïve façade", "Ærø", "plain note", "señor", "déjà vu"]


def shape_row(shape, i):
    if shape == "int":
        return [i]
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


def stream(session, writer, shape, count):
    """Writes COLMETADATA, count rows and DONE. Stops early on ATTENTION and
    acknowledges it; returns False when the connection went away."""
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
    writer.write(tokens.done(tokens.DONE_COUNT, count))
    return True
