#!/usr/bin/env python3
"""Fails when a source file includes a header from a room above its own.

The libraries link only downward, but a header-only include across the line
would still compile; this check catches it.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Room -> rooms whose headers it may include (its own included).
MAY_USE = {
    "sqlserver/base": {"sqlserver/base"},
    "sqlserver/text": {"sqlserver/base", "sqlserver/text"},
    "sqlserver/values": {"sqlserver/base", "sqlserver/text", "sqlserver/values"},
    "sqlserver/net": {"sqlserver/base", "sqlserver/text", "sqlserver/net"},
    "sqlserver/wire": {"sqlserver/base", "sqlserver/text", "sqlserver/values", "sqlserver/net", "sqlserver/wire"},
    "sqlserver/auth": {"sqlserver/base", "sqlserver/text", "sqlserver/auth"},
    "sqlserver/session": {"sqlserver/base", "sqlserver/text", "sqlserver/values", "sqlserver/net",
                          "sqlserver/wire", "sqlserver/auth", "sqlserver/session"},
    "sqlserver": {"sqlserver/base", "sqlserver/text", "sqlserver/values", "sqlserver/net", "sqlserver/wire",
                  "sqlserver/auth", "sqlserver/session", "sqlserver"},
    # Delivering the document needs nothing but failure values and the
    # platform.
    "output": {"sqlserver/base", "output"},
    # Rendering and the program see the client's public face, the content
    # types (below) and the shared character rules; no TDS byte is read in
    # render/.
    "render": {"sqlserver/base", "sqlserver/text", "output", "render"},
    "cmd": {"sqlserver/base", "sqlserver/text", "output", "render", "cmd"},
}
# The client's public face: the headers at the root of sqlserver/, and the
# value holder its query result hands out. The session implements the face's
# interfaces, so it sees them too.
PUBLIC = {"sqlserver/client.h", "sqlserver/query_result.h", "sqlserver/connection_settings.h",
          "sqlserver/row_decoder.h", "sqlserver/values/column_value.h"}
SEES_PUBLIC = ("render", "cmd", "sqlserver/session")
# What rendering may see of sqlserver/values/ beyond the public face: the
# content types (a column's type and content, the holder with DateClock).
# Every rule about the bytes stays below: render/ is handed decoded content
# by the row decoder (sqlserver/row_decoder.h).
CONTENT_INTERFACE = {"sqlserver/values/column_type.h", "sqlserver/values/column_value.h"}
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


def room_of(path: str) -> str:
    return str(pathlib.PurePosixPath(path).parent)


def main() -> int:
    wrong = []
    for room, allowed in MAY_USE.items():
        for source in sorted((ROOT / room).glob("*")):
            if source.suffix not in (".h", ".cc"):
                continue
            for header in INCLUDE.findall(source.read_text()):
                if room_of(header) in allowed:
                    continue
                if room in SEES_PUBLIC and header in PUBLIC:
                    continue
                if room == "render" and header in CONTENT_INTERFACE:
                    continue
                wrong.append(f"{source.relative_to(ROOT)} includes {header}")
    for source in sorted((ROOT / "sqlserver").glob("*.h")):
        if f"sqlserver/{source.name}" not in PUBLIC:
            wrong.append(f"{source.relative_to(ROOT)} is not part of the public face: move it into a room")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
