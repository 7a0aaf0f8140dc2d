"""Terminal mode against the built-in modem, from a first start to quitting.

HALVERIN FAST starts in tmux (80 x 25) in a fresh program directory holding
the program and the data files, with COM1 on the built-in modem. The test
goes through the first start (configuration written, title screen, READ.ME),
chooses Terminal Mode, types AT (OK), dials a loopback test server with
ATDT 127.0.0.1:PORT, reads its text, types back, sends ESC to it while
online, checks the status bar, has the server close (NO CARRIER), leaves
with ESC, answers N and then Y to the quit question, and starts once more to
see that READ.ME is not shown again. Then COM1 mapped to nothing gives error
17 and the menu, and a start inside the program's own shell (HALDCMD set)
is refused."""

import os
import pathlib
import re
import subprocess
import sys
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

TITLE = " HALVERIN COMMUNICATIONS SOFTWARE version 1.50 "
OFFLINE_BAR = "HALVERIN version 1.50 Terminal       F1 for HELP - ESC exits"
BAR = "\u2502"

class BbsServer(e2elib.LoopbackServer):
    """One call: a greeting, the line typed back, an answer to ESC, then it hangs up when told."""

    def __init__(self):
        self.hang_up = threading.Event()
        self.received = bytearray()
        super().__init__(timeout=300)

    def read_until(self, conn, marker):
        while marker not in self.received:
            data = conn.recv(256)
            if not data:
                raise OSError("caller hung up")
            self.received += data

    def serve(self, conn):
        conn.settimeout(120)
        conn.sendall(b"Welcome to the test BBS\r\nType something: ")
        self.read_until(conn, b"\r")
        typed = bytes(self.received).split(b"\r")[0]
        conn.sendall(b"\r\nYou typed: " + typed + b"\r\n")
        self.read_until(conn, b"\x1b")
        conn.sendall(b"ESC received\r\n")
        self.hang_up.wait(120)

    def release(self):
        self.hang_up.set()


def make_program_directory(build):
    """A fresh directory as installed: the programs and the data files."""
    return e2elib.ProgramDirectory(build, prefix="halverin-terminal-", copy=True)


def start_halverin(workdir, com1):
    # The shell records the exit status.
    return tmuxlib.Session(e2elib.saving_shell("./halverin FAST", "exit-status"), cwd=str(workdir),
                           env={"HALVERIN_COM1": com1, "HALVERIN_LPT1": "none"})


def through_first_start(s):
    """From the start to the main menu: configuration recovery (left with EXIT), title screen, READ.ME."""
    screen = s.wait_until(lambda sc: "PRESS ANY KEY" in sc or TITLE in sc, timeout=30,
                          what="the configuration warning or the title screen")
    if TITLE not in screen:
        s.send_keys("Enter")
        e2elib.exit_configuration_menu(s)
        screen = s.wait_for(TITLE, timeout=30)
    check("\u2593" in screen and "\u2554" in screen, "title screen: blocks and the double-line box", screen)
    pages = []
    screen = e2elib.title_to_main_menu(s, pages=pages)
    check(pages and "Welcome to HALVERIN" in pages[0], "READ.ME shown on the first start", pages[:1])
    return screen


def status_row(s):
    return s.lines()[24]


def enter_terminal_mode(s):
    s.send_keys("Down", "Down", "Enter")
    screen = s.wait_for(OFFLINE_BAR, timeout=30)
    s.wait_gone("INITIALISING SERIAL PORT", timeout=30)
    return screen


def call_the_server(s, server, expect_named, on_no_carrier=None):
    """Dial, read, type back, ESC online, status bar, hang-up by the server (on_no_carrier, when given,
    runs once NO CARRIER shows, before the test waits for the off-line bar)."""
    s.send_text("ATDT 127.0.0.1:%d" % server.port)
    s.send_keys("Enter")
    screen = s.wait_for("Type something:", timeout=30)
    check("CONNECT" in screen, "the connect message is shown", screen)
    row = s.wait_until(lambda sc: BAR + "TTY  " + BAR in sc.split("\n")[24], timeout=30,
                       what="the status bar").split("\n")[24]
    if expect_named:
        check(row.startswith(" 127.0.0.1:%d " % server.port), "the connection is named by the host dialled", row)
    check(re.search(r"\d\d:\d\d:\d\d" + BAR + r"\d\d:\d\d:\d\d", row) is not None,
          "status bar times", row)
    s.send_text("hello")
    s.send_keys("Enter")
    s.wait_for("You typed: hello", timeout=30)
    s.send_keys("Escape")
    s.wait_for("ESC received", timeout=30)
    check(OFFLINE_BAR not in s.capture(), "still online after ESC")
    server.close()
    check(server.error is None, "server: %s" % server.error)
    if on_no_carrier is not None:
        s.wait_for("NO CARRIER", timeout=30)
        on_no_carrier()
    return s.wait_until(lambda sc: OFFLINE_BAR in sc and "NO CARRIER" in sc, timeout=30,
                        what="the off-line bar and NO CARRIER")


def exit_status(s):
    s.exit_status(timeout=30)
    return e2elib.saved_exit_code(pathlib.Path(s.cwd) / "exit-status", timeout=0, remove=True)


def quit_with_questions(s):
    s.send_keys("Escape")
    s.wait_for("MAIN MENU", timeout=30)
    screen = e2elib.check_screen(s, lambda sc: "Enter terminal mode" in sc, "the bar stays on Terminal Mode")
    s.send_keys("Escape")
    s.wait_for("QUIT HALVERIN? (Y/N)", timeout=30)
    s.send_keys("n")
    s.wait_for("MAIN MENU", timeout=30)
    screen = e2elib.check_screen(s, lambda sc: "Enter terminal mode" in sc, "N returns to the menu on the same item")
    s.send_keys("Escape")
    s.wait_for("QUIT HALVERIN? (Y/N)", timeout=30)
    s.send_keys("y")
    status = exit_status(s)
    check(status == 0, "exit code 0 after quitting, found %s" % status, s.capture())


def run(build):
    directory = make_program_directory(build)
    workdir = directory.path
    server = BbsServer()
    try:
        with start_halverin(workdir, "modem") as s:
            screen = through_first_start(s)
            for item in ("Dialling Directory", "Configuration", "Terminal Mode", "Auto Dialling Facility",
                         "Macros", "Shell To", "QUIT HALVERIN"):
                check(item in screen, "main menu item %s" % item, screen)
            enter_terminal_mode(s)
            s.send_text("AT")
            s.send_keys("Enter")
            s.wait_for("OK", timeout=30)
            screen = call_the_server(s, server, expect_named=True)
            check("NO CARRIER" in screen, "NO CARRIER after the server hung up", screen)
            quit_with_questions(s)
        check((workdir / "HALVERIN.CFG").exists(), "the configuration was written")

        with start_halverin(workdir, "modem") as s:
            pages = []
            e2elib.title_to_main_menu(s, pages=pages)
            check(not pages, "READ.ME is shown only once", pages[:1])
            s.send_keys("Escape")
            s.wait_for("QUIT HALVERIN? (Y/N)", timeout=30)
            s.send_keys("Enter")
            check(exit_status(s) == 0, "ENTER at the quit question quits")

        # A COM port mapped to nothing: error 17, back to the menu.
        with start_halverin(workdir, "none") as s:
            e2elib.title_to_main_menu(s)
            s.send_keys("Down", "Down", "Enter")
            s.wait_for("ERROR #17 - CANNOT INITIALISE PORT COM1", timeout=30)
            screen = s.wait_for("MAIN MENU", timeout=30)
            check("ESC exits" not in screen, "terminal mode is left after error 17", screen)
            s.send_keys("Escape")
            s.wait_for("QUIT HALVERIN? (Y/N)", timeout=30)
            s.send_keys("y")
            status = exit_status(s)
            check(status == 0, "exit code 0 after error 17, found %s" % status, s.capture())

        # Inside its own shell the program refuses to start, before the screen is touched.
        env = dict(os.environ, HALDCMD="TRUE", HALVERIN_COM1="none")
        r = subprocess.run([str(workdir / "halverin"), "FAST"], cwd=str(workdir), env=env, capture_output=True,
                           timeout=30)
        check(r.returncode == 1, "exit code 1 when already running, found %d" % r.returncode)
        check(r.stdout == b"Halverin is already running!\n", "already-running message, found %r" % r.stdout)
    finally:
        server.close()
        directory.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([run]))
