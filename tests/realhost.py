"""A real Unix host on loopback for end-to-end tests: inetutils telnetd under
socat, with /bin/login, bash and lrzsz.

    with realhost.RealHost() as host:
        host.address            # "127.0.0.1:PORT", to dial with ATDT
        host.user, host.password
        host.home               # pathlib.Path: the user's home, files to send or to find
        host.prompt             # what bash shows when it waits for a command ("rhost$ ")
        host.cut_calls()        # every call ends at once (the server goes with them)

Each host is a throwaway user made for it (tests run as root) and removed
afterwards with every process it still has, and a socat of its own on a
free port (each connection gets a telnetd). The user's shell starts in its
home with a fixed prompt, TERM as the caller's terminal told telnetd, no
bracketed paste, no mail check and no login messages.

lrzsz flushes its terminal's output as it exits (tcflush TCIOFLUSH); on a pty
the kernel then throws away what telnetd has not read yet, so on a busy
machine the host itself loses sz's closing "OO" or rb's last ACK before they
reach the line. The host's programs run with a small preloaded library that
keeps that output (the input is still flushed): the tests are about what the
caller does with what the host sends, not about this race of the host's own.

    python3 tests/realhost.py     # starts a host and logs in once, to try the fixture
"""

import contextlib
import os
import pathlib
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import time

TELNETD = "/usr/sbin/telnetd"
PROMPT = "rhost$ "
# How long the host's programs may take to start or to go away.
WAIT = 30.0

_BASH_PROFILE = r"""# Written by the test fixture.
export PS1='rhost$ ' PS2='> '
unset MAILCHECK PROMPT_COMMAND
export LANG=C.UTF-8 HISTFILE=/dev/null
bind 'set enable-bracketed-paste off' 2>/dev/null
cd "$HOME"
"""

# Keeps a program's pending output when it flushes its terminal (see above).
_KEEP_OUTPUT_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>

static int input_only(int queue) { return queue == TCOFLUSH ? -1 : queue == TCIOFLUSH ? TCIFLUSH : queue; }

int tcflush(int fd, int queue) {
    static int (*real)(int, int);
    if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "tcflush");
    queue = input_only(queue);
    return queue < 0 ? 0 : real(fd, queue);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == TCFLSH) {
        int queue = input_only((int)(long)arg);
        return queue < 0 ? 0 : real(fd, request, (long)queue);
    }
    return real(fd, request, arg);
}
"""


class FixtureError(Exception):
    pass


def _run_locked(args):
    """Runs a user-database command; another test's useradd holding the lock is waited out."""
    deadline = time.monotonic() + WAIT
    while True:
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode == 0:
            return
        if "lock" not in (r.stderr + r.stdout) or time.monotonic() > deadline:
            raise FixtureError("%s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr.strip()))
        time.sleep(0.05)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    """True once something listens on 127.0.0.1:port (from /proc: no connection is made)."""
    wanted = ":%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(wanted) and fields[3] == "0A":
                return True
    return False


def _processes_of(uid):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat("/proc/" + entry).st_uid == uid:
                pids.append(int(entry))
        except OSError:
            pass
    return pids


class RealHost:
    """The context manager: see the module's text."""

    def __init__(self):
        if os.geteuid() != 0:
            raise FixtureError("the real-host fixture makes a user: run the tests as root")
        for program in (TELNETD, "/bin/login", shutil.which("socat") or "socat", shutil.which("sz") or "sz"):
            if not os.path.exists(program):
                raise FixtureError("%s is missing: scripts/test.sh installs inetutils-telnetd, login, socat, lrzsz"
                                   % program)
        self.user = "rh" + secrets.token_hex(5)
        self.password = "pw" + secrets.token_hex(6)
        self.prompt = PROMPT
        self._top = pathlib.Path(tempfile.mkdtemp(prefix="realhost-"))
        os.chmod(self._top, 0o755)
        self.home = self._top / self.user
        self.port = None
        self.address = None
        self._socat = None
        self._uid = None

    def __enter__(self):
        try:
            self._make_user()
            self._start_server()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _make_user(self):
        _run_locked(["useradd", "--create-home", "--home-dir", str(self.home), "--shell", "/bin/bash",
                     "--user-group", "--no-log-init", self.user])
        self._uid = pwd.getpwnam(self.user).pw_uid
        r = subprocess.run(["chpasswd"], input="%s:%s\n" % (self.user, self.password), capture_output=True,
                           text=True)
        if r.returncode != 0:
            _run_locked(["chpasswd"])  # reports the error
        profile = _BASH_PROFILE + "export LD_PRELOAD=%s\n" % self._build_keep_output()
        self.write(".bash_profile", profile)
        self.write(".bashrc", profile)
        self.write(".hushlogin", "")

    def _build_keep_output(self):
        source = self._top / "keep_output.c"
        library = self._top / "keep_output.so"
        source.write_text(_KEEP_OUTPUT_C)
        r = subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(library), str(source), "-ldl"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise FixtureError("cannot build the host's output-keeping library: " + r.stderr.strip())
        os.chmod(library, 0o755)
        return library

    def _start_server(self):
        # A port taken meanwhile by someone else: socat fails to bind, and another is tried.
        for _ in range(20):
            port = _free_port()
            proc = subprocess.Popen(
                ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
                 "EXEC:nice -n -15 %s -h,nofork" % TELNETD],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                start_new_session=True)
            deadline = time.monotonic() + WAIT
            while proc.poll() is None and not _listening(port):
                if time.monotonic() > deadline:
                    break
                time.sleep(0.02)
            if proc.poll() is None and _listening(port):
                self._socat = proc
                self.port = port
                self.address = "127.0.0.1:%d" % port
                return
            _stop(proc)
        raise FixtureError("socat did not start listening")

    def write(self, name, data):
        """A file in the user's home, owned by the user (text or bytes); its path."""
        path = self.home / name
        if isinstance(data, str):
            data = data.encode()
        path.write_bytes(data)
        if self._uid is not None:
            os.chown(path, self._uid, self._uid)
        return path

    def cut_calls(self):
        """Ends every call at once, as a line that drops: socat and the telnetds it started."""
        if self._socat is not None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self._socat.pid, signal.SIGKILL)
            self._socat.wait()
            self._socat = None

    def close(self):
        if self._socat is not None:
            _stop(self._socat)
            self._socat = None
        if self._uid is not None:
            # The sessions of this user (telnetd's login shells and what they run) end with it.
            deadline = time.monotonic() + WAIT
            while True:
                pids = _processes_of(self._uid)
                if not pids or time.monotonic() > deadline:
                    break
                for pid in pids:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, signal.SIGKILL)
                time.sleep(0.02)
            with contextlib.suppress(FixtureError):
                _run_locked(["userdel", "--force", "--remove", self.user])
            self._uid = None
        shutil.rmtree(self._top, ignore_errors=True)


def _stop(proc):
    """Ends socat and the telnetd sessions it started (its process group)."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


# ---- trying the fixture by hand: a minimal telnet client ----

def _client_session(host):
    """Logs in, runs a command and returns what the host sent (telnet options all refused)."""
    conn = socket.create_connection(("127.0.0.1", host.port), timeout=WAIT)
    got = bytearray()

    def read_until(marker):
        while marker not in got:
            data = conn.recv(4096)
            if not data:
                raise FixtureError("host closed: %r" % bytes(got[-200:]))
            i = 0
            while i < len(data):
                if data[i] == 255 and i + 2 < len(data) and data[i + 1] in (251, 252, 253, 254):
                    reply = 254 if data[i + 1] in (251, 252) else 252
                    conn.sendall(bytes([255, reply, data[i + 2]]))
                    i += 3
                else:
                    got.append(data[i])
                    i += 1

    read_until(b"login: ")
    conn.sendall(host.user.encode() + b"\r\n")
    read_until(b"Password:")
    conn.sendall(host.password.encode() + b"\r\n")
    read_until(host.prompt.encode())
    conn.sendall(b"echo fixture-$((6*7))\r\n")
    read_until(b"fixture-42")
    conn.close()
    return bytes(got)


if __name__ == "__main__":
    with RealHost() as h:
        print(h.address, h.user, h.home)
        print(_client_session(h).decode(errors="replace"))
