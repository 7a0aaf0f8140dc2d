"""exec: phone book lines: a local program as the built-in modem's remote.

HALVERIN in tmux, COM1 the built-in modem with a phone book of two small
shell programs, terminal mode:

1. ATDT 555-0300: the program's first line shows its TERM and the pty's size
   (80 x 24 beside the status bar); ALT-R takes the bar away and a typed line
   reaches the program, which now finds 80 x 25; ENTER ends it and carrier
   drops (NO CARRIER).
2. ATDT 555-0301: a program that would wait ten minutes; ALT-H hangs up, and
   the process is gone (ended and reaped: no orphan, no zombie).
"""

import os
import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import test_scripts  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

BAR = "\u2502"
BOOK = (
    "555-0300 = exec:/bin/sh -c 'echo \"first term=$TERM size=$(stty size)\"; read line;"
    " echo \"got=$line size=$(stty size)\"; read line'\n"
    "555-0301 = exec:/bin/sh -c 'echo \"pid=$$ waits\"; exec sleep 600'\n")


def online(screen):
    """The status bar (shown while connected) is on row 25."""
    return "8-N-1" + BAR in screen.split("\n")[24]


def gone(pid, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def test_exec_lines(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-exec-")
    try:
        d.write("HALVERIN.CFG", test_scripts.configuration(d.program_path()))
        d.write("MODEM.PHB", BOOK.encode())
        s = tmuxlib.Session(cfgfixture.command(), env=cfgfixture.environment("modem,phonebook=MODEM.PHB"),
                            cwd=str(d.path))
        with s:
            s.wait_for("MAIN MENU", timeout=30)
            s.send_keys("Down", "Down", "Enter")
            s.wait_for("ESC exits", timeout=30)

            # 1. Output, input, the window size and its change, the program's end.
            s.send_text("ATDT 555-0300")
            s.send_keys("Enter")
            screen = s.wait_for("first term=", timeout=60)
            check("first term=ansi size=24 80" in screen, "TERM=ansi and 80 x 24 beside the bar", screen)
            s.wait_until(online, timeout=30, what="the status bar")
            s.send_keys("M-r")
            s.wait_until(lambda sc: not online(sc), timeout=30, what="the status bar gone")
            s.send_text("hello")
            s.send_keys("Enter")
            screen = s.wait_until(lambda sc: re.search(r"got=\S* size=\d+ \d+\n", sc), timeout=60,
                                  what="the program's answer")
            check("got=hello size=25 80" in screen, "the typed line and 80 x 25 reach the program", screen)
            s.send_keys("M-r")
            s.wait_until(online, timeout=30, what="the status bar back")
            s.send_keys("Enter")
            s.wait_for("NO CARRIER", timeout=60)
            s.wait_until(lambda sc: not online(sc), timeout=30, what="carrier dropped")

            # 2. A hang-up ends the program.
            s.send_text("ATDT 555-0301")
            s.send_keys("Enter")
            screen = s.wait_until(lambda sc: re.search(r"pid=\d+ waits", sc), timeout=60, what="the pid")
            pid = int(re.search(r"pid=(\d+) waits", screen).group(1))
            s.wait_until(online, timeout=30, what="the status bar")
            s.send_keys("M-h")
            s.wait_for("(Y/N)", timeout=30)
            s.send_text("y")
            s.wait_until(lambda sc: not online(sc), timeout=30, what="the call ended")
            check(gone(pid), "the program ended and was reaped after the hang-up (pid %d)" % pid)
    finally:
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_exec_lines]))
