#!/usr/bin/python3
"""End-to-end runner: starts the test server with each case's scenario, runs
the real tdsjson binary and checks stdout bytes, exit status, stderr and the
server's log. Case format: tests/e2e/README.md.

    /usr/bin/python3 tests/e2e/run_e2e.py --tdsjson build/cmd/tdsjson [-k FILTER] [-v]
    /usr/bin/python3 tests/e2e/run_e2e.py --dump [-k FILTER]
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(ROOT, "testserver", "tdsserver.py")
SCENARIOS = os.path.join(ROOT, "testserver", "scenarios")
PYTHON = "/usr/bin/python3"
LOG_WAIT = 3.0  # seconds to wait for log records the server writes after tdsjson exits


class Failure(Exception):
    pass


def free_port():
    """A loopback port with nothing listening on it (for refused connects)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class RunningServer:
    def __init__(self, scenario, server_args, workdir):
        if isinstance(scenario, dict):
            path = os.path.join(workdir, "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
        else:
            path = os.path.join(SCENARIOS, scenario)
        self.log_path = os.path.join(workdir, "server.log")
        self.proc = subprocess.Popen(
            [PYTHON, SERVER, "--scenario", path, "--port", "0", "--log", self.log_path] + server_args,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.ports = {}
        line = self._readline(10)
        if not line.strip().isdigit():
            self.stop()
            raise Failure("server did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line)
        for rec in self.log():
            if rec["event"] == "listening":
                self.ports[rec["listener"]] = rec["port"]

    def _readline(self, timeout):
        import selectors
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        if not sel.select(timeout):
            return ""
        return self.proc.stdout.readline()

    def log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()


def substitute(value, env):
    if isinstance(value, str):
        return re.sub(r"\{(\w+)(?::(\w+))?\}", lambda m: str(env(m.group(1), m.group(2))), value)
    if isinstance(value, list):
        return [substitute(v, env) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, env) for k, v in value.items()}
    return value


def matches(expected, actual):
    """Expected dicts match any actual dict holding at least their keys; a
    string starting with "re:" is a regular expression; else equality."""
    if isinstance(expected, dict):
        return isinstance(actual, dict) and all(k in actual and matches(v, actual[k]) for k, v in expected.items())
    if isinstance(expected, list):
        return isinstance(actual, list) and len(expected) == len(actual) and all(
            matches(e, a) for e, a in zip(expected, actual))
    if isinstance(expected, str) and expected.startswith("re:"):
        return isinstance(actual, str) and re.search(expected[3:], actual) is not None
    if isinstance(expected, str) and isinstance(actual, int) and not isinstance(actual, bool):
        return expected == str(actual)  # a {port} placeholder in a numeric field
    return expected == actual


def check_log(case, records):
    pos = 0
    for want in case["log"]:
        while pos < len(records) and not matches(want, records[pos]):
            pos += 1
        if pos == len(records):
            raise Failure("log has no record matching %s (in order)" % json.dumps(want))
        pos += 1
    for bad in case["log_absent"]:
        for rec in records:
            if matches(bad, rec):
                raise Failure("log has a record it must not have: %s" % json.dumps(rec))
    for want in case["log_count"]:
        n = sum(1 for rec in records if matches(want["match"], rec))
        if n != want["count"]:
            raise Failure("log has %d records matching %s, expected %d" % (n, json.dumps(want["match"]), want["count"]))


def check_log_settled(case, server):
    """The server logs what follows the client's exit (ATTENTION, the
    disconnect) a moment later, so missing records are waited for, briefly."""
    if not any(case[k] for k in ("log", "log_absent", "log_count")):
        return
    deadline = time.monotonic() + LOG_WAIT
    while True:
        try:
            check_log(case, server.log() if server else [])
            return
        except Failure:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


# How a shell would open standard output for `>`, `>>` and `1<>`; "follow"
# is `{ echo before; tdsjson ...; } > file`: opened by `>`, with "before"
# already written through it.
FILE_MODES = {"write": os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
              "append": os.O_WRONLY | os.O_CREAT | os.O_APPEND,
              "readwrite": os.O_RDWR | os.O_CREAT,
              "follow": os.O_WRONLY}


def open_stdout_file(stdout_file, workdir):
    """A file holding stdout_file["before"], opened as stdout_file["mode"]
    says; returns its path and the descriptor. With "path" (a device such as
    /dev/full) that path is opened instead, and None comes back as the path:
    there is nothing to read back."""
    if "path" in stdout_file:
        return None, os.open(stdout_file["path"], FILE_MODES[stdout_file["mode"]])
    path = os.path.join(workdir, "stdout")
    with open(path, "wb") as f:
        f.write(stdout_file.get("before", "").encode("utf-8"))
    fd = os.open(path, FILE_MODES[stdout_file["mode"]])
    if stdout_file["mode"] == "follow":
        os.lseek(fd, 0, os.SEEK_END)
    return path, fd


def open_stdout_pipe(kind):
    """A pipe for standard output whose reader has already gone ("closed"),
    never reads ("stalled"), or never reads and is full before the run
    ("full"); returns the writing end and the reading end (None once
    closed)."""
    r, w = os.pipe()
    if kind == "closed":
        os.close(r)
        r = None
    if kind == "full":
        os.set_blocking(w, False)
        try:
            while True:
                os.write(w, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(w, True)
    return w, r


def open_stdout_pty():
    """A pseudo-terminal pair: the master becomes standard output (as for a
    program that runs tdsjson behind a terminal emulator), and what reaches
    the terminal side is read back, unchanged (raw mode)."""
    import tty
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave


class TerminalReader:
    """Reads the terminal side of a pseudo-terminal on a thread of its own
    for as long as the run lasts, so that the terminal never fills up. The
    master side stays open here too, as a terminal emulator keeps it: when
    its last descriptor closes, what the terminal still held is lost."""

    def __init__(self, fd, master):
        import threading
        self.fd = fd
        self.master = os.dup(master)
        self.data = b""
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        import select
        while True:
            if select.select([self.fd], [], [], 0.1)[0]:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:   # EIO: the master side is gone
                    return
                if not chunk:
                    return
                self.data += chunk
            elif self.done.is_set():
                return

    def finish(self):
        self.done.set()
        self.thread.join()
        os.close(self.fd)
        os.close(self.master)
        return self.data


def child_setup(closed_fds, limits):
    """A preexec function: closes the given standard descriptors in the
    child, after its standard streams are in place, and sets the limits
    ({"nproc": N}: the tasks its user may have, as `ulimit -u N`;
    {"address_space": BYTES}: as `ulimit -v`). Root is not held to the task
    limit, so as root the child becomes nobody first."""
    if not closed_fds and not limits:
        return None

    def setup():
        for fd in closed_fds or []:
            os.close(fd)
        import resource
        if limits and "address_space" in limits:
            resource.setrlimit(resource.RLIMIT_AS, (limits["address_space"], limits["address_space"]))
        if limits and "nproc" in limits:
            resource.setrlimit(resource.RLIMIT_NPROC, (limits["nproc"], limits["nproc"]))
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
    return setup


def act_while_running(proc, while_running, path, shared_fd, reader):
    """What happens once the server logged the awaited record: optionally a
    pause ("after"), a line appended to the standard output file by a second
    writer ("append_line"), a line written through the very open file that is
    tdsjson's standard output, as by a second job under the same `>`
    ("shared_line"), the pipe's reader going away ("close_reader"), the
    signal, and a second signal "again_after" seconds later. Returns the
    reader, None once closed."""
    if "after" in while_running:
        time.sleep(while_running["after"])
    if "append_line" in while_running:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND)
        os.write(fd, while_running["append_line"].encode("utf-8"))
        os.close(fd)
    if "shared_line" in while_running:
        os.write(shared_fd, while_running["shared_line"].encode("utf-8"))
    if while_running.get("close_reader") and reader is not None:
        os.close(reader)
        reader = None
    if "signal" in while_running:
        proc.send_signal(signal.Signals[while_running["signal"]])
        if "again_after" in while_running:
            time.sleep(while_running["again_after"])
            if proc.poll() is None:
                proc.send_signal(signal.Signals[while_running["signal"]])
    return reader


def run_tdsjson(tdsjson, argv, environment, timeout, while_running, server, stdout_file=None, workdir=None,
                stdout_pipe=None, closed_fds=None, stdout_pty=False, stderr_to_stdout=False, limits=None):
    """Runs tdsjson to its end. With while_running, first waits until the
    server has logged a record matching "wait_for", then checks that the
    process's command line lacks the text "cmdline_lacks", that ps shows its
    arguments exactly as "ps_shows" (a line feed added), and acts as
    act_while_running says; with "ends_within", the process must be gone
    that many seconds after. With stdout_file, standard output is a file (see
    open_stdout_file) and what it holds afterwards comes back as the output;
    with stdout_pipe, a pipe (see open_stdout_pipe) and the output is empty;
    with stdout_pty, a pseudo-terminal master and the output is what reached
    its terminal side. stderr_to_stdout makes standard error the same open
    file as standard output (`2>&1`); stderr then reads as empty.
    closed_fds are closed in the child before it starts, and limits set
    (see child_setup)."""
    reader = None
    terminal = None
    shared_fd = None
    if stdout_file:
        path, out_fd = open_stdout_file(stdout_file, workdir)
        if stdout_file.get("shared"):
            shared_fd = os.dup(out_fd)
    elif stdout_pipe:
        path, (out_fd, reader) = None, open_stdout_pipe(stdout_pipe)
    elif stdout_pty:
        path, (out_fd, terminal) = None, open_stdout_pty()
    else:
        path, out_fd = None, subprocess.PIPE
    if terminal is not None:
        terminal = TerminalReader(terminal, out_fd)
    try:
        proc = subprocess.Popen(argv, executable=tdsjson, env=environment, stdout=out_fd,
                                stderr=subprocess.STDOUT if stderr_to_stdout else subprocess.PIPE,
                                preexec_fn=child_setup(closed_fds, limits))
    finally:
        if out_fd != subprocess.PIPE:
            os.close(out_fd)
    try:
        if while_running:
            deadline = time.monotonic() + timeout
            while not any(matches(while_running["wait_for"], r) for r in server.log()):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise Failure("tdsjson ended or hung before the server logged %s" %
                                  json.dumps(while_running["wait_for"]))
                time.sleep(0.02)
            if "cmdline_lacks" in while_running:
                with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
                    cmdline = f.read()
                if while_running["cmdline_lacks"].encode() in cmdline:
                    raise Failure("the process list shows %r" % cmdline)
            if "ps_shows" in while_running:
                shown = subprocess.run(["ps", "-ww", "-o", "args=", "-p", str(proc.pid)],
                                       capture_output=True, check=False).stdout.decode("utf-8", "replace")
                if shown != while_running["ps_shows"] + "\n":
                    raise Failure("ps shows %r, not %r" % (shown, while_running["ps_shows"] + "\n"))
            reader = act_while_running(proc, while_running, path, shared_fd, reader)
            if "ends_within" in while_running:
                try:
                    proc.wait(while_running["ends_within"])
                except subprocess.TimeoutExpired:
                    raise Failure("tdsjson still ran %s s after the signal" % while_running["ends_within"])
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("tdsjson did not finish within %d s" % timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        if reader is not None:
            os.close(reader)
        if shared_fd is not None:
            os.close(shared_fd)
        if terminal is not None:
            out = terminal.finish()
    if path:
        with open(path, "rb") as f:
            out = f.read()
    elif out is None:
        out = b""
    if err is None:
        err = b""
    return subprocess.CompletedProcess(argv, proc.returncode, out, err)


def run_and_stop(program, args, tdsjson, seconds, environment):
    """For a tool that is meant to go on waiting: it must still run after
    `seconds`; then it is killed (SIGKILL, which it cannot answer) and what
    it had written so far is returned."""
    proc = subprocess.Popen([program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            executable=tdsjson, env=environment)
    try:
        out, err = proc.communicate(timeout=seconds)
        raise Failure("tdsjson ended with status %d within %s s; it should still wait (stdout %r)"
                      % (proc.returncode, seconds, out))
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def run_case(case, tdsjson, verbose, wire_dump=None):
    with tempfile.TemporaryDirectory(prefix="e2e-") as workdir:
        server = None
        # The test CA's certificate, written by the server when a case names it.
        ca_file = os.path.join(workdir, "test-ca.pem")
        if case["scenario"] is not None:
            server_args = list(case["server_args"])
            if "{ca_file}" in json.dumps(case):
                server_args += ["--ca-out", ca_file]
            if wire_dump:
                server_args += ["--wire-dump", wire_dump]
            server = RunningServer(case["scenario"], server_args, workdir)
        closed = free_port()

        def env(name, arg):
            if name == "port":
                return server.port if arg is None else server.ports[arg]
            if name == "closed_port":
                return closed
            if name == "tdsjson":
                return tdsjson
            if name == "ca_file":
                return ca_file
            raise Failure("unknown placeholder {%s}" % name)
        try:
            args = substitute(case["args"], env)
            program = substitute(case["program"], env)
            timeout = case["timeout"]
            started = time.monotonic()
            extra_env = substitute(case["env"], env)
            # A password variable in the runner's own environment must not
            # reach cases that do not set it.
            environment = {k: v for k, v in os.environ.items() if k != "TDSJSON_PASSWORD"}
            environment.update(extra_env)
            if case["stop_after"] is not None:
                proc = run_and_stop(program, args, tdsjson, case["stop_after"], environment)
            else:
                proc = run_tdsjson(tdsjson, [program] + args, environment, timeout,
                                   substitute(case["while_running"], env), server,
                                   case["stdout_file"], workdir, case["stdout_pipe"], case["closed_fds"],
                                   case["stdout_pty"], case["stderr_to_stdout"], case["limits"])
            elapsed = time.monotonic() - started
            if case["settle"]:
                time.sleep(case["settle"])   # let the server log what followed
            problems = []
            want_out = substitute(case["stdout"], env)
            if want_out is not None and proc.stdout != want_out.encode("utf-8"):
                problems.append("stdout\n  want %r\n  got  %r" % (want_out.encode("utf-8"), proc.stdout))
            if case["stdout_regex"] is not None and not re.fullmatch(substitute(case["stdout_regex"], env).encode(), proc.stdout, re.S):
                problems.append("stdout %r does not match %r" % (proc.stdout, case["stdout_regex"]))
            if case["stdout_count"] is not None:
                want = case["stdout_count"]
                got = proc.stdout.count(want["text"].encode("utf-8"))
                if got != want["count"]:
                    problems.append("stdout holds %r %d times, want %d" % (want["text"], got, want["count"]))
            want_exit = -signal.Signals[case["killed_by"]] if case["killed_by"] else case["exit"]
            if case["stop_after"] is None and proc.returncode != want_exit:
                problems.append("exit status %d, want %d" % (proc.returncode, want_exit))
            want_err = substitute(case["stderr"], env)
            if want_err is not None and proc.stderr != want_err.encode("utf-8"):
                problems.append("stderr\n  want %r\n  got  %r" % (want_err.encode("utf-8"), proc.stderr))
            if case["stderr_regex"] is not None and not re.fullmatch(substitute(case["stderr_regex"], env).encode(), proc.stderr, re.S):
                problems.append("stderr %r does not match %r" % (proc.stderr, case["stderr_regex"]))
            if problems:
                raise Failure("\n".join(problems))
            check_log_settled(substitute(case, env), server)
            if verbose:
                print("    %.2fs" % elapsed)
        except Failure as e:
            if server and verbose:
                e.args = (e.args[0] + "\n  server log:\n" + "\n".join(
                    "    " + json.dumps(r) for r in server.log()),)
            raise
        finally:
            if server:
                server.stop()


# Every field a case may hold, with the value it has when the case leaves it
# out (None: not checked, or not used).
FIELDS = {
    "name": None, "scenario": None, "server_args": [], "program": "{tdsjson}", "args": None, "env": {},
    "closed_fds": None, "stdout_file": None, "stdout_pipe": None, "stdout_pty": None, "stderr_to_stdout": None,
    "limits": None, "timeout": 60, "while_running": None,
    "stop_after": None, "settle": None, "stdout": None, "stdout_regex": None, "stdout_count": None,
    "exit": 0, "killed_by": None, "stderr": None, "stderr_regex": None,
    "log": [], "log_absent": [], "log_count": [],
}

# What a case starts from: the usual server and the usual way to reach it. A
# case file's "defaults", then the case itself, replace these field by field;
# "connect" is replaced option by option.
DEFAULTS = {
    "scenario": "basic.json",
    "connect": {"host": "127.0.0.1", "port": "{port}", "user": "sa", "password": "x"},
}
RUNTIME_PLACEHOLDERS = ("port", "closed_port", "tdsjson", "ca_file")


def merge_connect(layers, where):
    """The connection options after each layer in turn: null drops them all
    (or one option, given as its value), an object replaces the options it
    names."""
    options = {}
    for layer in layers:
        if "connect" in layer:
            if layer["connect"] is not None and not isinstance(layer["connect"], dict):
                raise SystemExit("%s: connect is an object of options or null, not %s"
                                 % (where, json.dumps(layer["connect"])))
            options = {} if layer["connect"] is None else dict(options, **layer["connect"])
    argv = []
    for option, value in options.items():
        if value is not None:
            argv += ["-" + option, value]
    return argv


def constant_text(value, where):
    """A constant's text: a string, or {"repeat": TEXT, "times": N} (TEXT N
    times) or {"repeat": TEXT, "length": N} (TEXT repeated and cut to N
    characters)."""
    if isinstance(value, str):
        return value
    if isinstance(value, dict) and set(value) == {"repeat", "times"}:
        return value["repeat"] * value["times"]
    if isinstance(value, dict) and set(value) == {"repeat", "length"}:
        return (value["repeat"] * (value["length"] // len(value["repeat"]) + 1))[:value["length"]]
    raise SystemExit("%s: a constant is a string, {repeat, times} or {repeat, length}: %s"
                     % (where, json.dumps(value)))


def insert_constants(value, constants):
    """Every {NAME} of a constant, in any string of value, replaced by its text."""
    if isinstance(value, str):
        return re.sub(r"\{(\w+)\}", lambda m: constants.get(m.group(1), m.group(0)), value)
    if isinstance(value, list):
        return [insert_constants(v, constants) for v in value]
    if isinstance(value, dict):
        return {k: insert_constants(v, constants) for k, v in value.items()}
    return value


def expand_case(case, defaults, constants, where):
    """The case as the runner runs it: the runner's defaults, then the file's,
    then the case's own fields; the connection options put before "args";
    constants inserted; every field of FIELDS in place (a missing or null
    field takes the value there)."""
    unknown = sorted(set(case) - set(FIELDS) - {"connect"})
    if unknown:
        raise SystemExit("%s: unknown case fields %s" % (where, ", ".join(unknown)))
    merged = dict(DEFAULTS, **defaults)
    merged.update(case)
    for required in ("name", "args"):
        if merged.get(required) is None:
            raise SystemExit("%s: a case needs %r" % (where, required))
    merged["args"] = merge_connect([DEFAULTS, defaults, case], where) + merged["args"]
    del merged["connect"]
    merged = insert_constants(merged, constants)
    return {k: merged[k] if merged.get(k) is not None else default for k, default in FIELDS.items()}


def read_case_file(path):
    """A case file holds a case, a list of cases, or an object with "cases"
    and optionally "defaults" (case fields every case of the file starts
    from) and "constants" (texts a case names as {NAME})."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if isinstance(data, dict) and "cases" in data:
        unknown = sorted(set(data) - {"cases", "defaults", "constants"})
        if unknown:
            raise SystemExit("%s: unknown sections %s" % (path, ", ".join(unknown)))
        return data["cases"], data.get("defaults", {}), data.get("constants", {})
    return (data if isinstance(data, list) else [data]), {}, {}


def load_cases(directory):
    cases = []
    for path in sorted(glob.glob(os.path.join(directory, "*.json"))):
        name = os.path.basename(path)
        file_cases, defaults, constants = read_case_file(path)
        unknown = sorted(set(defaults) - set(FIELDS) - {"connect"})
        if unknown:
            raise SystemExit("%s: unknown default fields %s" % (name, ", ".join(unknown)))
        clashes = sorted(set(constants) & set(RUNTIME_PLACEHOLDERS))
        if clashes:
            raise SystemExit("%s: constants may not be named %s" % (name, ", ".join(clashes)))
        texts = {k: constant_text(v, "%s constant %s" % (name, k)) for k, v in constants.items()}
        for index, case in enumerate(file_cases):
            case = expand_case(case, defaults, texts, "%s case %d" % (name, index + 1))
            case["_file"] = name
            cases.append(case)
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tdsjson")
    ap.add_argument("--cases", default=os.path.join(HERE, "cases"))
    ap.add_argument("-k", "--filter", default="")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("--wire-dump", default=None,
                    help="keep the bytes of every plain session here, a directory per case "
                         "(tests/e2e/check_dissector.py reads them)")
    ap.add_argument("--dump", action="store_true",
                    help="print every case as the runner sees it, all fields filled in, one JSON line "
                         "each, and run nothing (to compare case files before and after a rewrite)")
    args = ap.parse_args()
    if args.dump:
        for case in load_cases(args.cases):
            if args.filter in "%s: %s" % (case["_file"], case["name"]):
                print(json.dumps(case, ensure_ascii=False, sort_keys=True))
        return 0
    if not args.tdsjson:
        ap.error("--tdsjson is required")
    tdsjson = os.path.abspath(args.tdsjson)
    if args.wire_dump:
        shutil.rmtree(args.wire_dump, ignore_errors=True)
    failed = 0
    ran = 0
    # A sanitizer's runtime needs far more address space than a limit on it
    # leaves: such cases are for the plain build.
    with open(tdsjson, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    for case in load_cases(args.cases):
        label = "%s: %s" % (case["_file"], case["name"])
        if args.filter not in label:
            continue
        if sanitized and "address_space" in (case["limits"] or {}):
            print("SKIP %s (an address-space limit under a sanitizer)" % label, flush=True)
            continue
        ran += 1
        wire_dump = None
        if args.wire_dump:
            wire_dump = os.path.join(os.path.abspath(args.wire_dump), "%03d-%s" % (ran, re.sub(r"\W+", "_", label)[:150]))
        try:
            run_case(case, tdsjson, args.verbose, wire_dump)
            print("PASS %s" % label, flush=True)
        except Failure as e:
            failed += 1
            print("FAIL %s\n  %s" % (label, str(e).replace("\n", "\n  ")), flush=True)
    print("%d cases, %d failed" % (ran, failed))
    return 1 if failed or not ran else 0


if __name__ == "__main__":
    sys.exit(main())
