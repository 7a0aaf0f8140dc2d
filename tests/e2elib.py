"""Plumbing shared by the end-to-end scripts (tmuxlib is the tmux layer):

- check() and the failures it collects, safe from several threads;
- the command line (--build), what a script needs before it runs, running its
  tests one after another or in threads, and the exit code;
- a fresh program directory for one run of halverin;
- shell lines that report a program's exit status (the shell, not tmux,
  collects it: a signal shows as 128 + its number);
- loopback servers and helper processes (socat and the like).

A script:

    def test_something(build):
        ...
        e2elib.check(found == expected, "something: found %r" % found, screen)

    if __name__ == "__main__":
        sys.exit(e2elib.main([test_something]))
"""

import argparse
import concurrent.futures
import os
import pathlib
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import tmuxlib

REPO = pathlib.Path(__file__).resolve().parent.parent

# ---- checks ----

failures = []
passes = 0
_lock = threading.Lock()


def check(condition, message, screen=None):
    """Counts a check; a failed one is kept and printed (with the screen when given), and the test goes on."""
    global passes
    with _lock:
        if condition:
            passes += 1
            return
        failures.append(message)
        print("FAIL:", message, flush=True)
        if screen is not None:
            print(screen, flush=True)


# ---- running a script ----

# Debian packages of the tools the scripts use, for the missing-tool message.
PACKAGES = {"sx": "lrzsz", "rx": "lrzsz"}


def arguments(parser=None):
    """The command line (--build BUILDDIR and what parser adds), the build directory resolved."""
    parser = parser or argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    args.build = pathlib.Path(args.build).resolve()
    return args


def missing(build, programs=(), tools=()):
    """Says what the script needs and does not find (built programs, tools on PATH); True when anything is missing."""
    absent = ["%s (Debian package %s)" % (tool, PACKAGES.get(tool, tool)) for tool in tools
              if shutil.which(tool) is None]
    absent += ["%s in %s" % (program, build) for program in programs if not (build / program).exists()]
    for what in absent:
        print("FAIL: missing", what)
    return bool(absent)


def run_tests(build, tests, errors=(tmuxlib.TmuxError,)):
    """Runs each test(build) in turn; one of the errors it raises is a failed check, and the next test runs."""
    for test in tests:
        try:
            test(build)
        except errors as e:
            check(False, "%s: %s" % (test.__name__, e))


def run_parallel(jobs, workers):
    """Runs the jobs (functions without arguments) in threads; any exception in one is a failed check."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for future in [pool.submit(job) for job in jobs]:
            try:
                future.result()
            except Exception as error:
                check(False, "harness: %r" % error)


def result(started=None):
    """Prints the counts (and the time since started); the script's exit code, 1 when a check failed."""
    line = "%d passed, %d failed" % (passes, len(failures))
    if started is not None:
        line += " (%.1f s)" % (time.monotonic() - started)
    print(line, flush=True)
    return 1 if failures else 0


def main(tests, programs=("halverin",), tools=("tmux",), errors=(tmuxlib.TmuxError,)):
    """The usual script: the command line, its needs, the tests in turn, the exit code."""
    build = arguments().build
    if missing(build, programs, tools):
        return 1
    run_tests(build, tests, errors)
    return result()


# ---- program directory ----

class ProgramDirectory:
    """A fresh temporary directory holding halverin: a link to the build's, or with copy a copy together
    with xhal, the demo board and the data files (a directory as it is installed)."""

    def __init__(self, build, prefix="halverin-e2e-", copy=False):
        build = pathlib.Path(build).resolve()
        self.path = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
        if copy:
            shutil.copy(build / "halverin", self.path / "halverin")
            for program in ("xhal", "demoboard"):
                if (build / program).exists():
                    shutil.copy(build / program, self.path / program)
            for f in (REPO / "data").glob("*"):
                if f.is_file():
                    shutil.copy(f, self.path / f.name)
        else:
            (self.path / "halverin").symlink_to(build / "halverin")

    def program_path(self):
        return str(self.path) + "/"

    def file(self, name):
        return self.path / name

    def write(self, name, data):
        (self.path / name).write_bytes(data)

    def read(self, name):
        return (self.path / name).read_bytes()

    def exists(self, name):
        return (self.path / name).exists()

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---- the first start ----

TITLE = " HALVERIN COMMUNICATIONS SOFTWARE version 1.50 "


def settled_screen(session, predicate, timeout, what):
    """The screen once predicate holds and two captures in a row agree (a page is not half drawn)."""
    deadline = time.monotonic() + timeout
    while True:
        screen = session.wait_until(predicate, timeout=max(0.1, deadline - time.monotonic()), what=what)
        time.sleep(0.1)
        if session.capture() == screen:
            return screen


def screen_when(session, predicate, timeout=tmuxlib.WAIT, colours=False):
    """The screen once predicate holds, or the last one after timeout: for checks of things drawn after
    what the test waited for (a later write), which then look at a finished screen and fail on it."""
    try:
        return session.wait_until(predicate, timeout=timeout, colours=colours)
    except tmuxlib.TmuxError:
        return session.capture(colours)


def check_screen(session, predicate, message, timeout=tmuxlib.WAIT, colours=False):
    """Checks predicate on the screen once it holds (or on the last screen after timeout); the screen."""
    screen = screen_when(session, predicate, timeout, colours)
    check(predicate(screen), message, screen)
    return screen


def title_to_main_menu(session, timeout=30.0, pages=None):
    """From the title screen through the pages of READ.ME (when shown) to the main menu; its screen.
    Each READ.ME page seen is appended to pages when given. One ENTER a page: a key sent before a
    page is fully shown would reach the main menu."""
    session.wait_for(TITLE, timeout=timeout)
    session.send_keys("Enter")
    before = None
    while True:
        screen = settled_screen(session, lambda sc: sc != before and ("MAIN MENU" in sc
                                                                      or "Press any key to continue" in sc),
                                timeout, "READ.ME or the main menu")
        if "MAIN MENU" in screen:
            return screen
        if pages is not None:
            pages.append(screen)
        session.send_keys("Enter")
        before = screen


def exit_configuration_menu(session, timeout=30.0):
    """On the configuration menu a first start runs (after its warning): EXIT, which saves."""
    session.wait_for("CONFIGURATION MENU", timeout=timeout)
    session.send_keys("End", "Enter")


# ---- exit status through a shell ----

TERMINAL_MODES = "stty -a | tr ' ;' '\\n\\n' | grep -x -e -icanon -e icanon -e -echo -e echo | tr '\\n' ' '"


def _words(command):
    return command if isinstance(command, str) else " ".join(shlex.quote(w) for w in command)


def reporting_shell(command, marker, before=""):
    """A shell line that runs command (words or a line) after before, then shows "<marker> rc=<status>",
    the terminal modes it left and MODES-END, and stays (the pane keeps the screen)."""
    return "%s%s; echo %s rc=$?; %s; echo MODES-END; sleep 600" % (before, _words(command), marker, TERMINAL_MODES)


def modes_restored(screen):
    """Whether a reporting_shell screen shows the terminal back in canonical mode with echo."""
    words = screen.split()
    return "icanon" in words and "echo" in words and "-icanon" not in words and "-echo" not in words


def saving_shell(command, path):
    """A shell line that runs command (words or a line) and writes its exit status to path."""
    return "%s; echo $? > %s" % (_words(command), shlex.quote(str(path)))


def saved_exit_code(path, timeout=30.0, remove=False):
    """The exit status a saving_shell wrote to path, waiting up to timeout for it; None when none came."""
    path = pathlib.Path(path)
    deadline = time.monotonic() + timeout
    while True:
        text = path.read_text().strip() if path.exists() else ""
        if text:
            if remove:
                path.unlink()
            return int(text)
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


# ---- loopback peers and helper processes ----

def listening_socket(timeout):
    """A TCP listener on a free loopback port (accept times out after timeout seconds)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(timeout)
    return listener


class LoopbackServer:
    """Answers one call on a free loopback port, in a thread of its own. A subclass sets up what
    serve() uses before calling this constructor; an OSError ends the call and is kept in error."""

    def __init__(self, timeout):
        self.listener = listening_socket(timeout)
        self.port = self.listener.getsockname()[1]
        self.error = None
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        try:
            conn, _ = self.listener.accept()
            with conn:
                self.serve(conn)
        except OSError as e:
            self.error = e

    def serve(self, conn):
        raise NotImplementedError

    def release(self):
        """Lets serve() end where it waits (sets its events)."""

    def close(self):
        self.release()
        self.thread.join(5)
        self.listener.close()


def receive_answer(conn, received):
    """Adds what the caller sends to received (a bytearray) until a CR has come: the answer before
    it, or None when the caller hung up first."""
    while b"\r" not in received:
        data = conn.recv(256)
        if not data:
            return None
        received.extend(data)
    return bytes(received).split(b"\r")[0]


def receive_until(conn, event, take):
    """Hands what the caller sends to take until event is set or the caller hangs up."""
    conn.settimeout(0.2)
    while not event.is_set():
        try:
            data = conn.recv(256)
        except OSError:
            continue
        if not data:
            return
        take(data)


def socat_pty(link, command, cwd, stderr=subprocess.DEVNULL, timeout=30.0):
    """socat with a pty (raw, no echo) at link and command on its other side; returns once the link
    is there or after timeout (the caller sees which)."""
    link = pathlib.Path(link)
    proc = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s" % link, "EXEC:" + command], cwd=cwd, stderr=stderr)
    deadline = time.monotonic() + timeout
    while not link.exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    return proc


def stop_process(proc, terminate=True, timeout=30.0):
    """Ends a helper process: SIGTERM if it still runs (with terminate), SIGKILL after timeout.
    Its exit status, None when it had to be killed."""
    if terminate and proc.poll() is None:
        proc.terminate()
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def headless_environment(com, trace):
    """The environment of xhal run without a screen: COM1 on com, the trace to the file trace, no COM2."""
    env = dict(os.environ, HALVERIN_HEADLESS="1", HALVERIN_COM1=com, HALVERIN_TRACE=str(trace))
    env.pop("HALVERIN_COM2", None)
    return env
