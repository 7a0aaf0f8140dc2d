"""Keystroke macros and help pages, as a user meets them.

A first start writes HALVERIN.CFG (the user's name then set to JANE Q DOE).
The main menu's Macros item edits ALT-F1 to "HI~*FIRST#" and saves with F10;
HALVERIN.MAC then holds it as its first 201-byte record. After a restart,
terminal mode shows the off-line key page on F1 and the macro summary on F2;
on a call to a loopback board (ATDT) F1 shows the on-line key page and ALT-F1
types the macro: the board receives "HI", then after a pause of at least
450 ms "JANE" and CR."""

import pathlib
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from test_autodial import first_start  # noqa: E402

MACRO = "HI~*FIRST#"


class RecordingBoard(e2elib.LoopbackServer):
    """Greets the caller and records each byte it receives with the time it came."""

    def __init__(self):
        self.received = []  # (monotonic seconds, byte)
        self.lock = threading.Lock()
        self.done = threading.Event()
        super().__init__(timeout=600)

    def serve(self, conn):
        conn.sendall(b"Welcome to the macro board\r\n")
        e2elib.receive_until(conn, self.done, self.record)

    def record(self, data):
        now = time.monotonic()
        with self.lock:
            self.received.extend((now, b) for b in data)

    def text(self):
        with self.lock:
            return bytes(b for _, b in self.received)

    def release(self):
        self.done.set()


def quit_program(s, status):
    s.send_keys("Escape")
    s.wait_for("(Y/N)", timeout=30)
    s.send_keys("y")
    check(e2elib.saved_exit_code(status) == 0, "HALVERIN quits with 0")


def test_macro_editor_keys_and_help(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-macros-", copy=True)
    env = {"HALVERIN_COM1": "modem", "HALVERIN_LPT1": "none"}
    board = RecordingBoard()
    try:
        first_start(d, env)  # the user is JANE Q DOE
        status = d.file("exit-status")
        with tmuxlib.Session(e2elib.saving_shell("./halverin FAST", status), cwd=str(d.path), env=env) as s:
            e2elib.title_to_main_menu(s)
            s.send_keys("Down", "Down", "Down", "Down", "Enter")
            s.wait_for(" MACRO STRINGS ", timeout=30)
            screen = e2elib.check_screen(s, lambda sc: "CTRL-F10" in sc, "the editor lists the twenty keys")
            s.send_text(MACRO)
            s.send_keys("F1")
            s.wait_for("EDITING MACROS", timeout=30)
            screen = e2elib.check_screen(s, lambda sc: "*FIRST will be replaced by your first name." in sc,
                                         "F1 shows the macro help")
            s.send_keys("Escape")
            s.wait_gone("EDITING MACROS", timeout=30)
            s.send_keys("F10")
            s.wait_for("MAIN MENU", timeout=30)
            quit_program(s, status)
        mac = d.path.joinpath("HALVERIN.MAC").read_bytes()
        check(len(mac) == 20 * 201, "HALVERIN.MAC holds twenty records (%d bytes)" % len(mac))
        check(mac[:201] == bytes([len(MACRO)]) + MACRO.encode() + bytes(200 - len(MACRO)),
              "ALT-F1's record holds the macro", repr(mac[:20]))

        status.unlink()
        with tmuxlib.Session(e2elib.saving_shell("./halverin FAST", status), cwd=str(d.path), env=env) as s:
            e2elib.title_to_main_menu(s)
            s.send_keys("Down", "Down", "Enter")
            # "Terminal" alone is on the main menu too: F1 there would open the menu's help.
            s.wait_for("Terminal       F1 for HELP - ESC exits", timeout=30)
            s.send_keys("F1")
            s.wait_for("KEYSTROKES WHEN OFF LINE IN TERMINAL MODE", timeout=30)
            screen = e2elib.check_screen(s, lambda sc: "F7       Clear the screen" in sc, "the off-line page lists F7")
            s.send_keys("Escape")
            s.wait_gone("KEYSTROKES WHEN OFF LINE", timeout=30)
            s.send_keys("F2")
            s.wait_for("SUMMARY OF MACROS AVAILABLE", timeout=30)
            screen = e2elib.screen_when(s, lambda sc: "ALT-F1   " + MACRO in sc and "ALT-F2   is not assigned." in sc)
            check("ALT-F1   " + MACRO in screen, "F2 shows the macro", screen)
            check("ALT-F2   is not assigned." in screen, "an unused key is not assigned", screen)
            s.send_keys("Escape")
            s.wait_gone("SUMMARY OF MACROS", timeout=30)

            s.send_text("ATDT 127.0.0.1:%d" % board.port)
            s.send_keys("Enter")
            s.wait_for("Welcome to the macro board", timeout=30)
            s.send_keys("F1")
            s.wait_for("KEYSTROKES WHEN ON LINE IN TERMINAL MODE", timeout=30)
            screen = e2elib.check_screen(s, lambda sc: "Page Dn  Download from remote system" in sc, "the on-line page")
            s.send_keys("Escape")
            s.wait_gone("KEYSTROKES WHEN ON LINE", timeout=30)
            s.send_keys("M-F1")
            deadline = time.monotonic() + 30
            while b"\r" not in board.text() and time.monotonic() < deadline:
                time.sleep(0.05)
            with board.lock:
                received = list(board.received)
            text = bytes(b for _, b in received)
            check(text == b"HI" + b"JANE\r", "the board receives the expanded macro", repr(text))
            gap = received[2][0] - received[1][0]
            check(gap >= 0.45, "a pause of at least 450 ms at '~' (%.3f s)" % gap)
    finally:
        board.close()
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_macro_editor_keys_and_help]))
