"""The demo board shipped with the program, reached as the number DEMO.

1. A first call with the factory configuration, as the README's first-call
   section tells a newcomer: terminal mode, ATDT DEMO, ALT-M to ANSI and
   ENTER at the name prompt: the welcome screen shows again, in colour; the caller logs on, reads a message page
   by page, downloads the board's binary file by Zmodem and by Xmodem (PgDn
   and the protocol list; both copies byte for byte as the board holds it),
   answers the board's unexpected question, uploads a file by Zmodem and
   finds it in the board's file list, says goodbye and sees NO CARRIER.
2. A directory entry for DEMO whose script does not exist yet: the first
   call learns the logon (name, password) while the test types it; the
   second call logs on with nobody typing.
"""

import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import test_scripts  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from test_ansi_display import display_colours  # noqa: E402
from test_transfer import Halverin  # noqa: E402
from tmuxlib import parse_cells  # noqa: E402

BAR = "\u2502"
WELCOME = "Welcome to the HALVERIN demo board"
COMMAND = "Command?"
TERMINAL_TYPE = 82  # byte of a directory record: 0 teletype, 1 ANSI


def board_file(build, name):
    """A file of the board's file area, as the board itself writes it."""
    with tempfile.TemporaryDirectory() as area:
        subprocess.run([str(pathlib.Path(build) / "demoboard"), "--make-files", area], check=True)
        return (pathlib.Path(area) / name).read_bytes()


def ansi_bar(screen):
    return BAR + "ANSI " + BAR in screen.split("\n")[24]


def last_row(screen):
    text = [r.rstrip() for r in screen.split("\n")[:24] if r.strip()]
    return text[-1] if text else ""


def at_prompt(prompt):
    return lambda screen: last_row(screen).endswith(prompt)


def answer(s, prompt, text):
    """Waits until prompt is the last text on the terminal screen, then types text and ENTER."""
    s.wait_until(at_prompt(prompt), timeout=60, what="the prompt " + prompt)
    s.send_text(text)
    s.send_keys("Enter")


def find(cells, text):
    """(column, row), 1-based, of the first cell of text on the screen."""
    for row, line in enumerate(cells, start=1):
        chars = "".join(c.char for c in line)
        at = chars.find(text)
        if at >= 0:
            return at + 1, row
    return None


def colours_of(cells, where):
    column, row = where
    return display_colours(cells[row - 1][column - 1])


def download(h, protocol_key, board_key, saved=None):
    """D at the board's menu, DEMO.BIN, the board's protocol; then PgDn and HALVERIN's protocol (a
    Zmodem download starts by itself)."""
    answer(h.s, COMMAND, "D")
    answer(h.s, "File to download?", "DEMO.BIN")
    answer(h.s, "[Z]modem?", board_key)
    h.s.wait_for("Start your download now.", timeout=60)
    if board_key != "Z":  # a Zmodem download starts by itself on the board's first header
        h.pick("PgDn", protocol_key, "Download Menu")
    if saved is not None:
        h.answer_prompt("Enter the filename to be downloaded.", saved)
        h.s.wait_until(lambda sc: not ansi_bar(sc), timeout=30, what="the transfer program started")
    h.s.wait_until(ansi_bar, timeout=180, what="the terminal screen back after the download")

    def report(sc):
        return sc.split("Start your download now.")[-1]
    screen = h.s.wait_until(lambda sc: "Transfer complete." in report(sc) or "Transfer failed" in report(sc),
                            timeout=60, what="the board's report")
    check("Transfer complete." in report(screen), "the board reports the transfer complete", screen)
    if board_key == "Z":  # the start frame the board sent was for the program, not the screen
        check("B0000" not in report(screen) and "\u25c4" not in report(screen),
              "no Zmodem frame on the screen after the download", screen)
    answer(h.s, "Press ENTER for the menu.", "")


def test_first_call(build):
    expected = board_file(build, "DEMO.BIN")
    with Halverin(build) as h:
        s = h.s
        h.terminal_mode()
        s.send_text("ATDT DEMO")
        s.send_keys("Enter")
        # Teletype first: ALT-M to ANSI, and an empty answer has the board draw its screen again.
        s.wait_until(at_prompt("What is your name?"), timeout=60, what="the name prompt")
        s.send_keys("M-m")
        s.wait_for("MODIFY DISPLAY TYPE TO ANSI (Y/N)?", timeout=30)
        s.send_text("y")
        s.wait_until(ansi_bar, timeout=60, what="ANSI on the bar")
        s.send_keys("Enter")

        # The welcome screen, in colour.
        screen = s.wait_until(lambda sc: at_prompt("What is your name?")(sc) and "\u2190[" not in sc,
                              timeout=60, what="the welcome screen again, without codes")
        cells = parse_cells(s.tmux("capture-pane", "-p", "-e", "-N", "-t", "main"))
        welcome = find(cells, WELCOME)
        check(welcome is not None, "the welcome text shows", screen)
        check(colours_of(cells, welcome) == (15, 1), "welcome text white on blue: %s" %
              (colours_of(cells, welcome),), screen)
        banner = find(cells, "\u2588\u2588\u2588\u2588\u2584")
        check(banner is not None and colours_of(cells, banner) == (14, 0), "the banner in yellow blocks", screen)
        check("[0;" not in screen and "CONNECT" not in screen, "no sequence text; the screen was cleared", screen)
        check(screen.count("What is your name?") == 1, "one name prompt on the new screen", screen)
        check("The password is DEMO" in screen, "the welcome screen tells the password", screen)

        # Log on and read a message.
        answer(s, "What is your name?", "Tester")
        answer(s, "Password:", "demo")
        s.wait_for("Welcome, Tester! You are logged on.", timeout=60)
        answer(s, COMMAND, "M")
        screen = s.wait_until(at_prompt("More (Y/n)?"), timeout=60, what="the pager's question")
        check("Message 1 of 3" in screen and "Welcome aboard" in screen, "the first message shows", screen)
        s.send_keys("Enter")
        s.wait_for("End of messages.", timeout=60)

        # Zmodem, then the board's unexpected question, then Xmodem.
        download(h, "z", "Z")
        got = h.dir.path / "DOWNLOAD" / "DEMO.BIN"
        got = got.read_bytes() if got.exists() else b""
        check(got == expected, "Zmodem download byte for byte (%d bytes of %d)" % (len(got), len(expected)))
        answer(s, "Continue? (y/n)", "y")
        download(h, "x", "X", saved="GOT.BIN")
        got = h.dir.path / "DOWNLOAD" / "GOT.BIN"
        got = got.read_bytes() if got.exists() else b""
        check(got == expected, "Xmodem download byte for byte (%d bytes of %d)" % (len(got), len(expected)))

        # A Zmodem upload shows in the board's file list.
        (h.dir.path / "UPLOAD" / "MINE.BIN").write_bytes(expected[:5000])
        answer(s, COMMAND, "U")
        answer(s, "[Z]modem?", "Z")
        s.wait_for("Start your upload now.", timeout=60)
        # The board's rz asks for a file at once, and HALVERIN offers the upload by itself.
        h.answer_prompt("Enter the filename to be uploaded.", "MINE.BIN")
        s.wait_until(lambda sc: not ansi_bar(sc), timeout=30, what="the upload program started")
        s.wait_until(ansi_bar, timeout=180, what="the terminal screen back after the upload")
        answer(s, "Press ENTER for the menu.", "")
        answer(s, COMMAND, "F")
        screen = s.wait_until(lambda sc: "MINE.BIN" in sc.split("Command? F")[-1], timeout=60,
                              what="the upload in the file list")
        check(re.search(r"MINE\.BIN +5000 ", screen), "the upload listed whole", screen)

        answer(s, "Continue? (y/n)", "n")  # every third command after the second

        # Goodbye hangs up.
        answer(s, COMMAND, "G")
        screen = s.wait_for("NO CARRIER", timeout=60)
        check("Thank you for calling, Tester. Goodbye!" in screen, "the board says goodbye", screen)


def test_learnt_logon_replays(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-demo-", copy=True)
    try:
        (d.path / "SPT").mkdir()
        d.write("HALVERIN.CFG", test_scripts.configuration(d.program_path()))
        entry = bytearray(test_scripts.directory_entry("DEMO BOARD", "DEMO", "DEMO", "DEMO"))
        entry[TERMINAL_TYPE] = 1
        d.write("HALVERIN.PHN", bytes(entry))
        (d.path / "HALVERIN.PHN").chmod(0o600)
        s = tmuxlib.Session(cfgfixture.command(), env=cfgfixture.environment("modem"), cwd=str(d.path))
        with s:
            s.wait_for("MAIN MENU", timeout=30)
            s.send_keys("Enter")
            s.wait_for("DEMO BOARD", timeout=30)

            # Learning while the test logs on; ALT-F ends it at the menu.
            s.send_keys("d")
            s.wait_until(at_prompt("What is your name?"), timeout=60, what="the name prompt")
            s.wait_until(lambda sc: sc.split("\n")[24].rstrip().endswith("L"), timeout=30,
                         what="the status bar's learning flag")
            answer(s, "What is your name?", "JOHN SMITH")
            answer(s, "Password:", "DEMO")
            s.wait_until(at_prompt(COMMAND), timeout=60, what="the menu")
            s.send_keys("M-f")
            s.wait_until(lambda sc: not sc.split("\n")[24].rstrip().endswith("L"), timeout=30,
                         what="learning ended")
            answer(s, COMMAND, "G")
            s.wait_until(lambda sc: "DEMO BOARD" in sc and WELCOME not in sc, timeout=60,
                         what="the directory after the learning call")
            learnt = d.read("SPT/DEMO.SPT").decode("latin-1")
            for line in ['RECEIVE "What is your name?"', 'SEND "*NAME#"', 'RECEIVE "Password:"',
                         'SEND "*PASSWORD#"']:
                check(line + "\r\n" in learnt, "learnt: %s" % line, learnt)
            check("SEND \"G" not in learnt, "learnt: nothing after ALT-F", learnt)

            # The replay: nobody types until the menu.
            s.send_keys("d")
            screen = s.wait_until(lambda sc: "Welcome, JOHN SMITH! You are logged on." in sc and
                                  at_prompt(COMMAND)(sc), timeout=60, what="the logon by the script")
            check("Wrong password" not in screen, "the script sent the entry's password", screen)
            answer(s, COMMAND, "G")
            s.wait_until(lambda sc: "DEMO BOARD" in sc and WELCOME not in sc, timeout=60,
                         what="the directory after the scripted call")
    finally:
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_first_call, test_learnt_logon_replays],
                         programs=("halverin", "xhal", "demoboard"), tools=("tmux", "sz", "sx")))
