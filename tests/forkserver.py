"""Runs of `python [options] -c CODE` that cost a fork instead of an interpreter start.

A server is an interpreter started with the run's options and environment,
exactly as the run would be started, that has imported PRELOADED and nothing
of the module or the host. It forks one child per run; the child takes the
run's working directory, environment and standard streams and runs CODE as
`-c` would, ending through the interpreter's own finalisation. One server is
kept per interpreter, option list and environment, for the life of the test
process. `fresh=True` starts a new interpreter for the run instead.
`quick_exit=True` ends the child after its exit handlers and a flush of its
standard streams, without the interpreter's finalisation (which costs a child
more than most runs): for sweeps of many runs that look at what a run does,
not at how the interpreter ends.
"""

import atexit
import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

# The standard modules every run imports (the traced import, the suite and
# the sample host, and _colorize, which the interpreter's traceback printer
# imports only when it first prints on 3.15; 3.12 has none), so no run pays
# for them. py_compile is left out: a host may shadow it from its own tree.
PRELOADED = ("ast", "json", "re", "traceback", "importlib.util", "_colorize")

_SERVER = r'''
import sys
for _name in PRELOADED:
    if _name != "_colorize" or sys.version_info >= (3, 13):
        __import__(_name)
# what the server itself imports beyond these, a child drops from the module
# table, so a run that wants one imports it anew
_preloaded = set(sys.modules)
import atexit, json, linecache, os, select, signal, socket
_main = sys.modules["__main__"]
_main_at_start = dict(vars(_main))


def _serve():
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(SOCKET)
    listener.listen(64)
    os.write(1, b"ready\n")  # below sys.stdout, whose buffer stays empty for the children
    running = {}  # pidfd -> (pid, connection)
    while True:
        ready = select.select([0, listener, *running], [], [])[0]
        if 0 in ready and not os.read(0, 64):
            for pid, _ in running.values():
                os.kill(pid, signal.SIGKILL)
            return None
        if listener in ready:
            conn = listener.accept()[0]
            message, fds, _, _ = socket.recv_fds(conn, 1 << 22, 2)
            pid = os.fork()
            if pid == 0:
                for fd in running:
                    os.close(fd)
                for _, other in running.values():
                    other.close()
                listener.close()
                conn.close()
                return json.loads(message), fds
            for fd in fds:
                os.close(fd)
            conn.send(json.dumps({"pid": pid}).encode())
            running[os.pidfd_open(pid)] = (pid, conn)
        for fd in [fd for fd in ready if fd in running]:
            pid, conn = running.pop(fd)
            status = os.waitpid(pid, 0)[1]
            os.close(fd)
            try:
                conn.send(json.dumps({"status": os.waitstatus_to_exitcode(status)}).encode())
            except OSError:
                pass  # the client has gone
            conn.close()


_sigint = []


def _end_by_sigint():
    # as the interpreter ends a run that an interrupt stopped: by the signal
    if _sigint:
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)


def _run(request, fds):
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.close(null)
    os.dup2(fds[0], 1)
    os.dup2(fds[1], 2)
    for fd in fds:
        os.close(fd)
    for name in set(sys.modules) - _preloaded:
        del sys.modules[name]
    os.chdir(request["cwd"])
    os.environ.clear()
    os.environ.update(request["env"])
    vars(_main).clear()
    vars(_main).update(_main_at_start)
    atexit.register(_end_by_sigint)  # first registered, so the last to run
    if request.get("quick_exit"):
        try:
            _exec(request["code"])
            status = 0
        except SystemExit as exc:
            status = _exit_status(exc.code)
        atexit._run_exitfuncs()  # the interrupt's own end among them
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
        os._exit(status)
    _exec(request["code"])


def _exit_status(code):
    # as the interpreter turns an exit request's code into the status
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    try:
        sys.stderr.write(f"{code}\n")
    except Exception:
        pass
    return 1


def _exec(source):
    try:
        code = compile(source, "<string>", "exec")
        if hasattr(linecache, "_register_code"):
            linecache._register_code(code, source, "<string>")
        exec(code, vars(_main))
    except SystemExit:
        raise  # the interpreter ends the process with its code, as after -c
    except BaseException as exc:
        # printed as the interpreter prints it, without this function's frame
        exc.__traceback__ = exc.__traceback__.tb_next
        sys.last_exc = sys.last_value = exc
        sys.last_type, sys.last_traceback = type(exc), exc.__traceback__
        sys.excepthook(type(exc), exc, exc.__traceback__)
        if isinstance(exc, KeyboardInterrupt):
            _sigint.append(True)
        raise SystemExit(1) from None


import gc
gc.freeze()  # what a child collects is what it made, not all the server loaded
_job = _serve()
if _job is not None:
    del _serve
    _run(*_job)
'''


class ServerGone(RuntimeError):
    pass


class _Server:
    def __init__(self, python, args, env):
        self._dir = tempfile.mkdtemp(prefix="vendrik-fork-")
        self.socket = os.path.join(self._dir, "server")
        namespace = {"__name__": "_forkserver", "SOCKET": self.socket, "PRELOADED": PRELOADED}
        boot = f"exec(compile({_SERVER!r}, 'forkserver', 'exec'), {namespace!r})"
        # started in an empty directory, so nothing there shadows a preloaded module
        self.process = subprocess.Popen([python, *args, "-c", boot], cwd=self._dir, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self._errors = []
        threading.Thread(target=self._drain, daemon=True).start()
        if self.process.stdout.readline() != b"ready\n":
            self.process.wait()
            raise ServerGone(f"the fork server did not start: {self.errors()}")

    def _drain(self):
        with self.process.stderr:
            self._errors.append(self.process.stderr.read())

    def errors(self):
        return b"".join(self._errors).decode("utf-8", "backslashreplace")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # the server ends on end of input
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        shutil.rmtree(self._dir, ignore_errors=True)

    def run(self, code, cwd, env, timeout, quick_exit=False):
        # the streams are files in memory, not pipes: a run that writes a line
        # at a time does not wake this process for each
        out = os.memfd_create("stdout")
        err = os.memfd_create("stderr")
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            conn.connect(self.socket)
            request = json.dumps({"code": code, "cwd": str(cwd), "env": env,
                                  "quick_exit": quick_exit}).encode()
            socket.send_fds(conn, [request], [out, err])
        except OSError as exc:
            os.close(out)
            os.close(err)
            raise ServerGone(f"the fork server is gone ({exc}): {self.errors()}") from None
        return _collect(conn, out, err, timeout, self)


def _collect(conn, out, err, timeout, server):
    """Waits for the run's status and reads what it wrote; kills a run that
    outlives its time, keeping what it wrote."""
    pid = status = None
    deadline = time.monotonic() + timeout
    timed_out = False
    try:
        while status is None:
            left = deadline - time.monotonic()
            if left <= 0 and not timed_out:
                timed_out = True
                if pid is not None:
                    os.kill(pid, 9)
                deadline = time.monotonic() + 10  # for the kill to be reported
                continue
            if left <= 0:
                raise ServerGone("a killed run was not reported")
            if select.select([conn], [], [], left)[0]:
                message = conn.recv(4096)
                if not message:
                    raise ServerGone(f"the fork server is gone: {server.errors()}")
                reply = json.loads(message)
                pid = reply.get("pid", pid)
                status = reply.get("status", status)
        written = []
        for fd in (out, err):
            os.lseek(fd, 0, os.SEEK_SET)
            chunks = []
            while chunk := os.read(fd, 1 << 20):
                chunks.append(chunk)
            written.append(b"".join(chunks))
    finally:
        conn.close()
        os.close(out)
        os.close(err)
    return status, written[0], written[1], timed_out


_servers = {}
_lock = threading.Lock()


def _server(python, args, env):
    key = (python, tuple(args), tuple(sorted(env.items())))
    with _lock:
        server = _servers.get(key)
        if server is None or server.process.poll() is not None:
            server = _servers[key] = _Server(python, args, env)
        return server


@atexit.register
def _close_all():
    for server in _servers.values():
        server.close()


class Timeout(AssertionError):
    pass


def run(python, args, code, cwd, env, timeout, fresh=False, quick_exit=False):
    """Runs `python *args -c code` in cwd with exactly env; returns
    (status, stdout bytes, stderr bytes). A run still going after timeout
    seconds is killed and raises Timeout with what it had written."""
    if fresh:
        try:
            done = subprocess.run([python, *args, "-c", code], cwd=cwd, env=env,
                                  capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired as exc:
            raise Timeout(_timeout_text(timeout, exc.stdout or b"", exc.stderr or b"")) from None
        return done.returncode, done.stdout, done.stderr
    status, out, err, timed_out = _server(python, args, env).run(code, cwd, env, timeout,
                                                                 quick_exit)
    if timed_out:
        raise Timeout(_timeout_text(timeout, out, err))
    return status, out, err


def _timeout_text(timeout, out, err):
    show = lambda b: b.decode("utf-8", "backslashreplace")[-3000:]
    return f"the run was killed after {timeout} s\nstdout:\n{show(out)}\nstderr:\n{show(err)}"
