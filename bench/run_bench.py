#!/usr/bin/python3
"""Whole-process benchmark of tdsjson against the test server's bulk mode on
loopback, side by side with the wire limit, the write floor and other TDS
clients.

    /usr/bin/python3 bench/run_bench.py --build build [--runs 5] [--large]

Every workload runs its programs interleaved (A B C A B C ...), `--runs`
times each, and reports per program the median whole-process wall time, the
min-max, the median peak RSS (the child's ru_maxrss, what
`/usr/bin/time -f %M` prints) and its page faults (`%R`: on this VM a fault
on a small page costs about 12 microseconds). Every run's output is checked (row count or
reply size) so that nothing is timed doing nothing; a program that fails a
check is reported as failed, not timed.

Programs: tdsjson; wire_client (reads and discards the reply: the wire
limit); dd (bs=1M copy of tdsjson's output to the same file system: the write
floor); FreeTDS freebcp -c and bsqldb (on the shapes it can print); Node
tedious and pytds writing a JSON array. `--large` runs 10,000,000 mixed rows
to a file and through `| cat > file`, tdsjson only, next to 1,000,000, and
one row with a 200 MB nvarchar(max) value.
"""
import argparse
import glob
import json
import mmap
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "testserver"))
from tds import bulk  # noqa: E402
PYTHON = "/usr/bin/python3"

SELECT_ONE = "SELECT 1 AS a"


def scenario(encryption):
    """The bulk queries need no entry; freebcp and bsqldb also send SET
    options and ask for the columns of SELECT 1 first."""
    one = {"columns": [{"name": "a", "type": "int"}]}
    return {"prelogin": {"encryption": encryption}, "login": {"action": "accept"},
            "queries": [{"text": SELECT_ONE, "response": [{"result": dict(one, rows=[[1]])}]},
                        {"text": "SET FMTONLY ON %s SET FMTONLY OFF" % SELECT_ONE,
                         "response": [{"result": dict(one, rows=[])}]},
                        {"regex": r"^\s*(?i:set) ", "response": [{"done": {"status": []}}]}]}


class BulkServer:
    """bench/bulk_server serving one bulk query from memory (NOT_SUP only),
    with a FreeTDS configuration for it."""

    def __init__(self, build, query, workdir):
        _, shape, rows = query.split()
        replies = subprocess.run([PYTHON, os.path.join(HERE, "bulk_replies.py"), shape, rows],
                                 stdout=subprocess.PIPE, check=True).stdout
        self.proc = subprocess.Popen([os.path.join(build, "bench", "bulk_server")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=False)
        self.proc.stdin.write(replies)
        self.proc.stdin.close()
        self.port = int(self.proc.stdout.readline())
        self.freetds_env = freetds_env(workdir, "bulk-%s-%s" % (shape, rows), self.port)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def freetds_env(workdir, name, port):
    conf = os.path.join(workdir, "freetds-%s.conf" % name)
    with open(conf, "w") as f:
        f.write("[global]\n\ttds version = 7.4\n[bench]\n\thost = 127.0.0.1\n\tport = %d\n"
                "\ttds version = 7.4\n\tencryption = request\n" % port)
    return dict(os.environ, FREETDSCONF=conf, HOME=workdir, LC_ALL="C.UTF-8")


class Server:
    def __init__(self, encryption, workdir):
        path = os.path.join(workdir, "scenario-%s.json" % encryption)
        with open(path, "w") as f:
            json.dump(scenario(encryption), f)
        self.proc = subprocess.Popen([PYTHON, os.path.join(ROOT, "testserver", "tdsserver.py"),
                                      "--scenario", path, "--port", "0", "--log", os.devnull],
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.freetds_env = freetds_env(workdir, encryption, self.port)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def count_in_file(path, text):
    """Occurrences of text in a file of any size, read in pieces."""
    needle, total, tail = text.encode(), 0, b""
    with open(path, "rb") as f:
        while True:
            piece = f.read(16 << 20)
            if not piece:
                return total
            block = tail + piece
            total += block.count(needle)
            # Keep what could start a match that the next piece completes.
            keep = len(needle) - 1
            tail = block[-keep:] if keep else b""
            total -= tail.count(needle)


def file_lines(path):
    return count_in_file(path, "\n")


class Run:
    """One program's runs within one workload."""

    def __init__(self, name):
        self.name, self.seconds, self.rss_kib, self.cpu, self.failure = name, [], [], [], None
        self.faults = []
        self.main_cpu, self.writer_cpu = [], []


PAGE = 4096


def warm_memory(size):
    """Touches and frees `size` bytes. Memory this VM left free for a few
    seconds has gone back to its host, and the first touch of it afterwards
    costs up to 0.4 s per 256 MB; a timed run that finds it warm measures the
    program, not the host."""
    if size <= 0:
        return
    area = mmap.mmap(-1, size)
    for at in range(0, size, PAGE):
        area[at] = 1
    area.close()


def thread_times(path):
    """(main thread CPU, CPU of every other thread) from thread_cpu's report."""
    main, others = 0.0, 0.0
    with open(path) as f:
        for line in f:
            name, user, system = line.rsplit(None, 2)
            if name == "main":
                main += float(user) + float(system)
            else:
                others += float(user) + float(system)
    return main, others


def timed(argv, stdout_path=None, env=None, pipe_to_cat=False):
    """Runs argv under /usr/bin/time; returns (seconds, peak RSS KiB, CPU
    seconds and page faults of argv's process, exit status, stderr). The wall
    time covers the whole pipeline."""
    if stdout_path and os.path.exists(stdout_path):
        os.unlink(stdout_path)  # the previous run's output goes before the clock starts
    rss_file = tempfile.NamedTemporaryFile(prefix="rss-", delete=False)
    rss_file.close()
    argv = ["/usr/bin/time", "-q", "-f", "%M %U %S %R", "-o", rss_file.name] + argv
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = tempfile.TemporaryFile()
    try:
        start = time.monotonic()
        if pipe_to_cat:
            proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, env=env)
            cat = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=out)
            proc.stdout.close()
            proc.wait()
            cat.wait()
        else:
            proc = subprocess.Popen(argv, stdout=out, stderr=err, env=env)
            proc.wait()
        seconds = time.monotonic() - start
    finally:
        if stdout_path:
            out.close()
    with open(rss_file.name) as f:
        lines = f.read().split()
    os.unlink(rss_file.name)
    rss, cpu, faults = ((int(lines[-4]), float(lines[-3]) + float(lines[-2]), int(lines[-1]))
                        if len(lines) >= 4 else (0, 0.0, 0))
    err.seek(0)
    return seconds, rss, cpu, faults, proc.returncode, err.read().decode(errors="replace")


class Bench:
    def __init__(self, build, workdir, runs, baseline=None):
        self.baseline = baseline
        self.build = build
        self.tdsjson = os.path.join(build, "cmd", "tdsjson")
        self.wire = os.path.join(build, "bench", "wire_client")
        self.thread_cpu = os.path.join(build, "bench", "thread_cpu")
        self.tedious = os.path.join(build, "node", "node_modules", "tedious")
        self.workdir, self.runs = workdir, runs
        self.servers = {}

    def server(self, encryption, query=None):
        """The bulk queries go to bench/bulk_server, the rest to the test server."""
        key = query if query and query.startswith("BULK") else encryption
        if key not in self.servers:
            self.servers[key] = (BulkServer(self.build, query, self.workdir) if key == query
                                 else Server(encryption, self.workdir))
        return self.servers[key]

    def out(self, name):
        return os.path.join(self.workdir, name + ".out")

    # Each program: (argv, stdout file, env, check(stdout path, stderr) -> failure text or None)
    def programs(self, query, rows, encryption, shapes_ok_for_bsqldb):
        srv = self.server(encryption, query)
        port = str(srv.port)
        login = ["127.0.0.1", port, "sa", "x", query]
        # One member per row that every shape has: its first column's name.
        id_key = '"a":' if query == SELECT_ONE else '"n":' if query.startswith("BULK int ") else '"id":'

        # freebcp -c ends each row with a line feed, and keeps those inside values.
        breaks = bulk.line_breaks(query.split()[1], rows) if query.startswith("BULK ") else 0

        def rows_in(text_count):
            return None if text_count == rows else "%d rows, want %d" % (text_count, rows)

        progs = {
            "tdsjson": ([self.tdsjson, "-host", "127.0.0.1", "-port", port, "-user", "sa", "-password", "x",
                         "-query", query], self.out("tdsjson"), None,
                        lambda path, err, code: rows_in(count_in_file(path, id_key)) if code == 0 else "exit %d" % code),
            "wire limit": ([self.wire] + login, None, None,
                           lambda path, err, code: None if code == 0 and "reply bytes" in err else err[-200:]),
        }
        if self.baseline:
            progs["tdsjson (baseline)"] = ([self.baseline] + progs["tdsjson"][0][1:], self.out("baseline"), None,
                                           progs["tdsjson"][3])
        if query != SELECT_ONE:
            progs["write floor (dd)"] = (["dd", "if=" + self.out("tdsjson"), "of=" + self.out("dd"), "bs=1M",
                                          "status=none"], None, None,
                                         lambda path, err, code: None if os.path.getsize(self.out("dd")) ==
                                         os.path.getsize(self.out("tdsjson")) else "size differs")
        progs["freebcp -c"] = (["freebcp", query, "queryout", self.out("freebcp"), "-c", "-S", "bench",
                                "-U", "sa", "-P", "x"], None, srv.freetds_env,
                               lambda path, err, code: rows_in(file_lines(self.out("freebcp")) - breaks))
        if shapes_ok_for_bsqldb:
            qfile = os.path.join(self.workdir, "bsqldb-%s.sql" % "".join(c if c.isalnum() else "_" for c in query))
            with open(qfile, "w") as f:
                f.write(query + "\n")
            progs["bsqldb"] = (["bsqldb", "-S", "bench", "-U", "sa", "-P", "x", "-i", qfile],
                               self.out("bsqldb"), srv.freetds_env,
                               lambda path, err, code: None if count_in_file(path, "\n") >= rows and
                               "%d rows affected" % rows in err else "no '%d rows affected'" % rows)
        tedious_env = dict(os.environ, TEDIOUS_PATH=self.tedious)
        progs["tedious (Node)"] = (["node", os.path.join(HERE, "tedious_json.js")] + login, self.out("tedious"),
                                   tedious_env, lambda path, err, code: None if err.strip() == "%d rows" % rows
                                   else err[-200:])
        if encryption != "NOT_SUP":
            return progs  # pytds as packaged here cannot make the TLS login
        progs["pytds"] = ([PYTHON, os.path.join(HERE, "pytds_json.py")] + login, self.out("pytds"), None,
                          lambda path, err, code: None if err.strip() == "%d rows" % rows else err[-200:])
        return progs

    def workload(self, title, progs, warm_bytes=0):
        print("## %s" % title, flush=True)
        results = {name: Run(name) for name in progs}
        order = list(progs)
        for i in range(self.runs):
            for name in order:
                result = results[name]
                if result.failure:
                    continue
                argv, stdout_path, env, check = progs[name]
                pipe = name.endswith("piped to cat")
                threads = None
                # Per-thread CPU for the bulk workloads; tracing would weigh on a login's few ms.
                if name.startswith("tdsjson") and warm_bytes > 0:
                    threads = os.path.join(self.workdir, "threads.txt")
                    argv = [self.thread_cpu, threads] + argv
                warm_memory(warm_bytes)
                seconds, rss, cpu, faults, code, err = timed(argv, stdout_path, env, pipe_to_cat=pipe)
                failure = check(stdout_path, err, code)
                if failure:
                    result.failure = failure
                    print("  %s failed: %s" % (name, failure), flush=True)
                    continue
                result.seconds.append(seconds)
                result.rss_kib.append(rss)
                result.faults.append(faults)
                result.cpu.append(cpu)
                if threads:
                    main_cpu, writer_cpu = thread_times(threads)
                    result.main_cpu.append(main_cpu)
                    result.writer_cpu.append(writer_cpu)
        return [results[name] for name in order]


def median(values):
    return statistics.median(values) if values else float("nan")


def table(title, results, notes):
    lines = ["### " + title, "",
             "| program | median s | min-max s | CPU s (user+sys) | main / writer thread CPU s | peak RSS MiB | page faults |",
             "|---|---|---|---|---|---|---|"]
    for r in results:
        if r.failure or not r.seconds:
            lines.append("| %s | failed: %s | | | | | |" % (r.name, (r.failure or "no run").replace("|", "/")[:80]))
            continue
        threads = "%.2f / %.2f" % (median(r.main_cpu), median(r.writer_cpu)) if r.main_cpu else ""
        lines.append("| %s | %.3f | %.3f-%.3f | %.2f | %s | %.1f | %d |" % (
            r.name, median(r.seconds), min(r.seconds), max(r.seconds), median(r.cpu), threads,
            median(r.rss_kib) / 1024, median(r.faults)))
    lines += [""] + notes + [""]
    return "\n".join(lines)


def ratios(results):
    by = {r.name: r for r in results if r.seconds and not r.failure}
    notes = []
    if "tdsjson" in by and "wire limit" in by:
        tool, wire = median(by["tdsjson"].seconds), median(by["wire limit"].seconds)
        if "write floor (dd)" in by:
            # The server must be much faster than the client it measures.
            if wire <= tool / 5:
                notes.append("- the server is not the bottleneck: wire limit / tdsjson = %.2f (at most 0.2)"
                             % (wire / tool))
            else:
                notes.append("- WARNING: the server may be the bottleneck: wire limit / tdsjson = %.2f "
                             "(more than 0.2); tdsjson's ratio to the floor says little here" % (wire / tool))
            floor = wire + median(by["write floor (dd)"].seconds)
            notes.append("- floor (wire limit + dd) %.3f s; tdsjson / floor = %.2fx" % (floor, tool / floor))
        else:
            notes.append("- tdsjson / wire limit = %.2fx" % (tool / wire))
        for peer in ("tdsjson (baseline)", "freebcp -c", "bsqldb", "tedious (Node)", "pytds"):
            if peer in by:
                notes.append("- %s / tdsjson = %.2fx" % (peer, median(by[peer].seconds) / tool))
    return notes


# About the JSON bytes per row of each shape, for warming twice the output.
JSON_BYTES_PER_ROW = {"mixed": 280, "long_mixed": 400, "int": 12, "wide_text": 560}


def warm_size(query, rows):
    shape = query.split()[1] if query.startswith("BULK") else None
    return 2 * rows * JSON_BYTES_PER_ROW.get(shape, 0)


def callgrind_instructions(bench, query, rows):
    """Instructions per thread of one tdsjson run under callgrind: the main
    thread first, then the others (the writer), summed."""
    srv = bench.server("NOT_SUP", query)
    prefix = os.path.join(bench.workdir, "callgrind-%d" % rows)
    for old in glob.glob(prefix + "*"):
        os.unlink(old)
    argv = ["valgrind", "--tool=callgrind", "--separate-threads=yes", "--callgrind-out-file=" + prefix + ".%p",
            bench.tdsjson, "-host", "127.0.0.1", "-port", str(srv.port), "-user", "sa", "-password", "x",
            "-query", query]
    with open(bench.out("callgrind"), "wb") as out:
        subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, check=True)
    per_thread = {}
    for path in glob.glob(prefix + ".*"):
        # --separate-threads names the files PREFIX.PID-NN, NN = 01 for the main thread.
        numbered = re.search(r"-(\d+)$", path)
        if not numbered:
            continue
        thread = int(numbered.group(1))
        with open(path) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    per_thread[thread] = int(line.split()[1])
                    break
    main_thread = per_thread.pop(1, 0)
    return main_thread, sum(per_thread.values())


# (title, shape, rows): instructions per row = (run of rows - run of 0 rows) / rows.
INSTRUCTION_WORKLOADS = [("100,000 mixed rows", "mixed", 100000), ("100,000 long_mixed rows", "long_mixed", 100000),
                         ("100,000 int rows", "int", 100000),
                         ("10,000 wide_text rows", "wide_text", 10000)]


def instructions_table(bench, only):
    lines = ["### Instructions per row (callgrind, start-up subtracted)", "",
             "| workload | total per row | main thread per row | writer thread per row |", "|---|---|---|---|"]
    for title, shape, rows in INSTRUCTION_WORKLOADS:
        if only and only not in title:
            continue
        main_n, writer_n = callgrind_instructions(bench, "BULK %s %d" % (shape, rows), rows)
        main_0, writer_0 = callgrind_instructions(bench, "BULK %s 0" % shape, 0)
        # The writer thread only calls write(): its few instructions differ by a
        # handful between runs, which is noise, not a negative cost.
        main, writer = (main_n - main_0) / rows, max(0.0, (writer_n - writer_0) / rows)
        lines.append("| %s | %.0f | %.0f | %.0f |" % (title, main + writer, main, writer))
        print(lines[-1], flush=True)
    return "\n".join(lines + [""])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--large", action="store_true", help="10,000,000 rows to a file and a pipe")
    parser.add_argument("--only", help="run the workloads whose title contains this text")
    parser.add_argument("--baseline", help="another tdsjson binary to run beside the built one")
    parser.add_argument("--programs", help="comma-separated texts: run only the programs whose names contain one")
    parser.add_argument("--json", help="also write the raw timings here")
    parser.add_argument("--instructions", choices=("yes", "no", "only"), default="yes",
                        help="count instructions per row under callgrind (only: nothing else)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("freebcp", "bsqldb", "node", "dd", "cat", "valgrind"):
        if shutil.which(tool) is None:
            sys.exit("run_bench: %s is missing (make deps node-peers)" % tool)
    # Outputs go to the build tree's file system, where dd writes too.
    workdir = tempfile.mkdtemp(prefix="bench-", dir=build)
    bench = Bench(build, workdir, args.runs, args.baseline and os.path.abspath(args.baseline))
    report, raw = [], {}
    try:
        if args.large:
            workloads = []
            for rows in (1000000, 10000000):
                progs = bench.programs("BULK mixed %d" % rows, rows, "NOT_SUP", False)
                keep = ("tdsjson", "wire limit", "write floor (dd)")
                warm = warm_size("BULK mixed", rows)
                workloads.append(("%d mixed rows to a file" % rows, {k: progs[k] for k in keep if k in progs}, warm))
                workloads.append(("%d mixed rows to a pipe (| cat > file)" % rows,
                                  {"tdsjson, piped to cat": progs["tdsjson"]}, warm))
            # One value of 200 MB of UTF-16: memory must follow its JSON text, not a multiple.
            progs = bench.programs("BULK large_value 200", 1, "NOT_SUP", False)
            keep = ("tdsjson", "tdsjson (baseline)", "wire limit", "write floor (dd)")
            workloads.append(("one 200 MB nvarchar(max) value to a file", {k: progs[k] for k in keep if k in progs},
                              2 * 100 * 1000 * 1000))
        else:
            fast = ("tdsjson", "wire limit", "write floor (dd)", "freebcp -c")
            int_progs = bench.programs("BULK int 1000000", 1000000, "NOT_SUP", True)
            workloads = [
                ("100,000 mixed rows", bench.programs("BULK mixed 100000", 100000, "NOT_SUP", False),
                 warm_size("BULK mixed", 100000)),
                ("1,000,000 mixed rows", bench.programs("BULK mixed 1000000", 1000000, "NOT_SUP", False),
                 warm_size("BULK mixed", 1000000)),
                ("1,000,000 long_mixed rows", bench.programs("BULK long_mixed 1000000", 1000000, "NOT_SUP", False),
                 warm_size("BULK long_mixed", 1000000)),
                ("1,000,000 int rows", {k: v for k, v in int_progs.items() if k.startswith(fast)},
                 warm_size("BULK int", 1000000)),
                ("10,000 wide_text rows (nvarchar(max))", bench.programs("BULK wide_text 10000", 10000, "NOT_SUP", True),
                 warm_size("BULK wide_text", 10000)),
                ("login + SELECT 1, encryption NOT_SUP", bench.programs(SELECT_ONE, 1, "NOT_SUP", True), 0),
                ("login + SELECT 1, encryption OFF (TLS login)", bench.programs(SELECT_ONE, 1, "OFF", True), 0),
            ]
        if args.instructions != "no" and not args.large:
            text = instructions_table(bench, args.only)
            print(text, flush=True)
            report.append(text)
        if args.instructions == "only":
            workloads = []
        for title, progs, warm in workloads:
            if args.only and args.only not in title:
                continue
            if args.programs:
                wanted = args.programs.split(",")
                progs = {name: p for name, p in progs.items() if any(w in name for w in wanted)}
            results = bench.workload(title, progs, warm)
            text = table(title, results, ratios(results))
            print(text, flush=True)
            report.append(text)
            raw[title] = {r.name: {"seconds": r.seconds, "cpu": r.cpu, "rss_kib": r.rss_kib, "faults": r.faults,
                                   "failure": r.failure,
                                   "main_cpu": r.main_cpu, "writer_cpu": r.writer_cpu}
                          for r in results}
    finally:
        for srv in bench.servers.values():
            srv.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    print("\n# Summary (%s, %d runs each, %s)\n" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), args.runs,
                                                     os.uname().nodename))
    print("\n".join(report))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(raw, f, indent=1)


if __name__ == "__main__":
    main()
