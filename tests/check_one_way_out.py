#!/usr/bin/env python3
"""Fails when product code other than the one way out can end the process.

A run ends in cmd/run_end.cc (endRun), and by a stop signal through the
signal path it calls (StopSignals::endBySignal in cmd/stop_signals.cc): only
there is the document settled and the output restored first. Anywhere else a
failure is a value handed back to the caller.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
ROOMS = ("cmd", "render", "output", "sqlserver")
# Calls that end the process, or raise a signal whose default ends it.
ENDS = re.compile(r"\b(?:std::)?(exit|_exit|_Exit|quick_exit|abort|terminate|raise|kill)\s*\(")
ALLOWED = {"cmd/run_end.cc": {"_Exit"}, "cmd/stop_signals.cc": {"_exit", "raise"}}


def code_only(text: str) -> str:
    """The text without comments and string literals."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group().count("\n"), text, flags=re.DOTALL)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def main() -> int:
    wrong = []
    for room in ROOMS:
        for source in sorted((ROOT / room).rglob("*")):
            if source.suffix not in (".h", ".cc"):
                continue
            name = str(source.relative_to(ROOT))
            for number, line in enumerate(code_only(source.read_text()).splitlines(), 1):
                for call in ENDS.findall(line):
                    if call not in ALLOWED.get(name, set()):
                        wrong.append(f"{name}:{number}: {call}() ends the process outside the one way out")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
