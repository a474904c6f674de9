#!/usr/bin/python3
"""Encodes, with the test server's own encoders, every reply that
bench/bulk_server sends for one bulk query, and writes them to standard
output in the records bulk_server reads (see bulk_server.cc).

    /usr/bin/python3 bench/bulk_replies.py SHAPE ROWS | build/bench/bulk_server

The rows are those of the test server's `BULK SHAPE ROWS`: the same bytes, so
the same output. A run of rows is encoded once and the server repeats it."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "testserver"))

from tds import bulk, prelogin, tokens  # noqa: E402
from tds.rows import encode_rows  # noqa: E402


# One row whose nvarchar(max) value has this many bytes (UTF-16) per
# `BULK large_value N` of N megabytes, sent in chunks of this size.
LARGE_CHUNK = 8000


def large_value(megabytes):
    """(meta, unit, repeat, suffix) of one row: an int and an nvarchar(max)
    value of `megabytes` MB of UTF-16, its chunks repeated from memory."""
    meta, _, _ = bulk.encoded("wide_text")
    repeat = megabytes * 1000000 // LARGE_CHUNK
    text = ("large value %d; " % megabytes * LARGE_CHUNK)[:LARGE_CHUNK // 2].encode("utf-16-le")
    head = b"\xd1" + b"\x04" + struct.pack("<i", 1) + struct.pack("<Q", repeat * LARGE_CHUNK)
    unit = struct.pack("<I", LARGE_CHUNK) + text
    suffix = struct.pack("<I", 0) + tokens.done(tokens.DONE_COUNT, 1)
    return meta + head, unit, repeat, suffix


def replies(shape, rows):
    if shape == "large_value":
        meta, run, repeat, suffix = large_value(rows)
    else:
        meta, run, columns = bulk.encoded(shape)
        repeat, rest = divmod(rows, bulk.RUN_ROWS)
        suffix = encode_rows(columns, [bulk.shape_row(shape, i) for i in range(rest)], "auto") if rest else b""
        suffix += tokens.done(tokens.DONE_COUNT, rows)
    login_head = (tokens.envchange_text(1, "master", "master")
                  + tokens.info(5701, "Changed database context to 'master'.", state=2)
                  + tokens.envchange_bytes(7, bytes.fromhex("0904D00034"))
                  + tokens.envchange_text(2, "us_english", "")
                  + tokens.info(5703, "Changed language setting to us_english.", state=1)
                  + tokens.loginack())
    query = "BULK %s %d" % (shape, rows)
    return {
        "prelogin": prelogin.answer(prelogin.ENCRYPTION["NOT_SUP"]),
        "login_head": login_head,
        "login_tail": tokens.done(0),
        "query": query.encode(),
        "meta": meta,
        "unit": run,
        "repeat": struct.pack("<Q", repeat),
        "suffix": suffix,
        "columns": bulk.encoded(shape if shape in bulk.SHAPES else "wide_text")[0] + tokens.done(tokens.DONE_COUNT, 0),
        "set": tokens.done(0),
        "unknown": tokens.error(2812, "bulk_server answers %s only." % query, state=62)
        + tokens.done(tokens.DONE_ERROR),
    }


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bulk_replies.py SHAPE ROWS")
    out = sys.stdout.buffer
    for name, data in replies(sys.argv[1], int(sys.argv[2])).items():
        out.write(bytes([len(name)]) + name.encode() + struct.pack("<Q", len(data)) + data)
    out.flush()


if __name__ == "__main__":
    main()
