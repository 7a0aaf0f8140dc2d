"""Fatal errors and the exit handler of halverin in tmux: a full disk while
saving HALVERIN.CFG is error 26 and the program goes on; a run-time error (a
fatal signal) is shown as error 1 with " System error at ...", written to
HALVERIN.ERF and ends with exit code 1; the serial line (a tcp: peer) is closed with DTR dropped before the
program ends; SIGTERM ends through the handler and gives the terminal back;
SIGINT and SIGQUIT are ignored."""

import contextlib
import os
import pathlib
import re
import signal
import socket
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from tmuxlib import cell_at, parse_cells, pc_colours  # noqa: E402

TITLE = "COMMUNICATIONS SOFTWARE"
MENU = "HALVERIN MAIN MENU"
FATAL_LINES = ["A fatal error occurred within HALVERIN. Please consult HALVERIN.ERF and",
               "documentation for details."]
ERF_LINE = re.compile(r"^(January|February|March|April|May|June|July|August|September|October|November|"
                      r"December) \d{1,2}, \d{4}$")

def program_pid(session):
    shell = session.pane_pid()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        children = pathlib.Path("/proc/%d/task/%d/children" % (shell, shell)).read_text().split()
        if children:
            return int(children[0])
        time.sleep(0.05)
    raise tmuxlib.TmuxError("halverin did not start")


def check_erf_line(line, message, name):
    """date, 15-character time field, message."""
    date_end = line.find(",") + 6
    check(ERF_LINE.match(line[:date_end]) is not None, "%s: ERF line starts with the date: %r" % (name, line))
    time_field = line[date_end:date_end + 15]
    check(re.fullmatch(r" *\d{1,2}:\d\d:\d\d [ap]\.m\.", time_field) is not None and len(time_field) == 15,
          "%s: 15-character time field %r" % (name, time_field))
    check(line[date_end + 15:] == message, "%s: ERF message %r" % (name, line[date_end + 15:]))


def check_fatal_end(s, d, name, message):
    """The error window, then the fatal text and exit code 1."""
    screen = s.wait_for(message.strip(), timeout=30)
    lines = screen.split("\n")
    row = lines[13]
    left = (80 - len(message)) // 2 + 1
    check(row.find(message) == left, "%s: message at column %d on row 14" % (name, left + 1), screen)
    cells = parse_cells(s.capture(colours=True))
    check(cell_at(cells, left, 13).char == "╔" and cell_at(cells, left + len(message) + 1, 15).char == "╝",
          "%s: double-line window from column %d" % (name, left), screen)
    check(pc_colours(cell_at(cells, left + 2, 14)) == (15, 4), "%s: white on red" % name)
    check("HALVERIN-EXIT" not in screen, "%s: shown before the end" % name)
    screen = s.wait_for("HALVERIN-EXIT", timeout=30)
    check("HALVERIN-EXIT rc=1" in screen, "%s: exit code 1" % name, screen)
    for text in FATAL_LINES:
        check(text in screen, "%s: fatal text %r" % (name, text), screen)
    erf = d.read("HALVERIN.ERF").decode("latin-1") if d.exists("HALVERIN.ERF") else ""
    check(erf.endswith("\r\n") and erf.count("\r\n") == 1, "%s: one ERF line with CR LF: %r" % (name, erf))
    if erf:
        check_erf_line(erf[:-2], message, name)


def test_full_disk_while_saving(build):
    name = "full disk while saving"
    with cfgfixture.halverin(build, limit_blocks=1) as (d, s):
        s.start()
        s.wait_for("PRESS ANY KEY TO COMMENCE CONFIGURATION")
        s.send_keys("x")
        e2elib.exit_configuration_menu(s)
        # An error, not the end: the settings stay in memory and the program goes on.
        s.wait_for(" ERROR #26 - CANNOT WRITE TO CONFIGURATION FILE! ", timeout=30)
        screen = s.wait_for(TITLE, timeout=30)
        check("HALVERIN-EXIT" not in screen, "%s: the program goes on" % name, screen)
        check(not d.exists("HALVERIN.CFG") and not d.exists("HALVERIN.CFG.NEW"),
              "%s: no cut-off file left" % name)


@contextlib.contextmanager
def in_terminal_mode(build):
    """halverin with COM1 on a TCP peer, in terminal mode (the port open, DTR up):
    (program directory, session, the peer's end of the line, the program's pid)."""
    peer = e2elib.listening_socket(60)
    try:
        with cfgfixture.halverin(build, com1="tcp:127.0.0.1:%d" % peer.getsockname()[1]) as (d, s):
            d.write("HALVERIN.CFG", cfgfixture.record(d.program_path(), port=1))
            s.start()
            s.wait_for(TITLE, timeout=30)
            s.send_keys("Enter")
            s.wait_for(MENU)
            s.send_keys("Down", "Down", "Enter")
            s.wait_gone(MENU)
            connection, _ = peer.accept()
            yield d, s, connection, program_pid(s)
    finally:
        peer.close()


def line_closed(connection, timeout):
    connection.settimeout(timeout)
    try:
        while True:
            if connection.recv(4096) == b"":
                return True
    except (socket.timeout, ConnectionResetError):
        return False


def test_fatal_signal_drops_the_line_first(build):
    name = "fatal signal"
    with in_terminal_mode(build) as (d, s, connection, pid):
        os.kill(pid, signal.SIGSEGV)
        check(line_closed(connection, 20), "%s: the peer sees the line close" % name)
        check(os.path.exists("/proc/%d" % pid) and "HALVERIN-EXIT" not in s.capture(),
              "%s: the line closes while the error is still shown" % name)
        # The whole message line, up to the window's right edge (a capture can catch it half written).
        screen = s.wait_until(lambda sc: re.search(r"SYSTEM ERROR AT .* ERROR CODE = \d+ ║", sc) is not None,
                              timeout=30, what="the fatal error message")
        message = [line for line in screen.split("\n") if "SYSTEM ERROR AT" in line][0].strip().strip("║")
        check(message.startswith(" FATAL ERROR -  SYSTEM ERROR AT ") and message.endswith(" ERROR CODE = 11 "),
              "%s: message %r" % (name, message))
        check_fatal_end(s, d, name, message)


def terminal_modes(s):
    return e2elib.modes_restored(s.wait_for("MODES-END", timeout=30))


def test_sigterm_and_ignored_signals(build):
    name = "SIGTERM"
    with in_terminal_mode(build) as (d, s, connection, pid):
        for sig in (signal.SIGINT, signal.SIGQUIT):
            os.kill(pid, sig)
        # A key typed afterwards reaching the line shows the program went on past both signals.
        s.send_text("k")
        connection.settimeout(30)
        typed = b""
        while b"k" not in typed:
            data = connection.recv(256)
            if not data:
                break
            typed += data
        check(os.path.exists("/proc/%d" % pid) and "HALVERIN-EXIT" not in s.capture(),
              "SIGINT and SIGQUIT are ignored", s.capture())
        os.kill(pid, signal.SIGTERM)
        check(line_closed(connection, 20), "%s: the peer sees the line close" % name)
        screen = s.wait_for("HALVERIN-EXIT", timeout=30)
        check("HALVERIN-EXIT rc=143" in screen, "%s: exit code 128 + 15" % name, screen)
        check(not d.exists("HALVERIN.ERF"), "%s: not an error" % name)
        check(terminal_modes(s), "%s: terminal given back" % name, s.capture())


if __name__ == "__main__":
    sys.exit(e2elib.main([test_full_disk_while_saving, test_fatal_signal_drops_the_line_first,
                          test_sigterm_and_ignored_signals], errors=(tmuxlib.TmuxError, socket.timeout, OSError)))
