"""ANSI art from a loopback server, shown by HALVERIN in terminal mode.

HALVERIN runs in tmux with the built-in modem on COM1 and the display type
set to ANSI in its configuration. Terminal mode dials the server with ATDT;
once connected the server sends a small piece of ANSI art (colours, bold,
blink, reverse, hidden, cursor positioning, a line clear, saved and restored
cursor, code page 437 blocks, one sequence split over several sends). The
colours of every checked cell on the terminal (capture-pane -e) must be the
attribute the display rules give for it."""

import pathlib
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from tmuxlib import ANSI_TO_PC, cell_at, parse_cells  # noqa: E402

TERMINAL_TYPE_OFFSET = 3537  # byte of the directory defaults in HALVERIN.CFG: 0 teletype, 1 ANSI

E = b"\x1b["
# Pieces sent one after another; the split ones are one sequence each.
ART = [
    E + b"2J" + E + b"1;31mRED" + E + b"0m " + E + b"32;44mGREEN" + E + b"0m",
    E + b"3;1H" + E + b"42mLINE" + E + b"K" + E + b"0m",
    E + b"5;10H" + E + b"1;33mYELLOW" + E + b"0m " + E + b"33mBROWN",
    E + b"7;1H" + E + b"0;1;5;37;41mBLINK",
    E + b"8;1H" + E + b"0;34;47m" + E + b"7mREV",
    E + b"9;1H" + E + b"0;8mHID",
    E + b"12;20H" + E + b"0;1;36;44m\xdb\xb2\xb1\xb0",
    E + b"14;5", b"H" + E + b"1;3", b"5mSPL", b"IT\x1b", b"[0m",
    E + b"20;30H" + E + b"s" + E + b"1;80H" + E + b"0mZ" + E + b"u",
]

# column, row, text, foreground, background, blink (PC colours)
EXPECTED = [
    (1, 1, "RED", 12, 0, False),
    (5, 1, "GREEN", 2, 1, False),
    (1, 3, "LINE", 7, 2, False),
    (10, 5, "YELLOW", 14, 0, False),
    (17, 5, "BROWN", 6, 0, False),
    (1, 7, "BLINK", 15, 4, True),
    (1, 8, "REV", 7, 1, False),
    (1, 9, "HID", 0, 0, False),
    (20, 12, "\u2588\u2593\u2592\u2591", 11, 1, False),
    (5, 14, "SPLIT", 13, 1, False),
    (80, 1, "Z", 7, 0, False),
]

def display_colours(cell):
    fg = 7 if cell.fg is None else ANSI_TO_PC.get(cell.fg, cell.fg)
    bg = 0 if cell.bg is None else ANSI_TO_PC.get(cell.bg, cell.bg)
    if cell.bold and fg < 8:
        fg += 8
    if cell.reverse:
        fg, bg = bg, fg
    return fg, bg


class ArtServer(e2elib.LoopbackServer):
    """Accepts one call and sends the art once `go` is set."""

    def __init__(self):
        self.go = threading.Event()
        self.done = threading.Event()
        self.stop = threading.Event()
        super().__init__(timeout=300)

    def serve(self, conn):
        if not self.go.wait(120):
            return
        for piece in ART:
            conn.sendall(piece)
            time.sleep(0.1)  # each piece its own segment; well within the sequence wait
        self.done.set()
        self.stop.wait(120)

    def release(self):
        self.stop.set()
        self.go.set()


def start_halverin(workdir):
    # The program directory is where it is started and holds the program.
    return tmuxlib.Session([str(workdir / "halverin"), "FAST"], cwd=str(workdir),
                           env={"HALVERIN_COM1": "modem", "HALVERIN_LPT1": "none"})


def reach_main_menu(s):
    # One key ends the title screen (no READ.ME here); Home puts the bar on the first item.
    e2elib.title_to_main_menu(s)
    s.send_keys("Home")


def make_ansi_configuration(workdir):
    # The first run writes the default configuration (past the missing-file
    # notice, the configuration menu left with EXIT); the display type is
    # then switched to ANSI.
    cfg = workdir / "HALVERIN.CFG"
    with start_halverin(workdir) as s:
        s.wait_for("PRESS ANY KEY", timeout=30)
        s.send_keys("Home")
        e2elib.exit_configuration_menu(s)
        # Saved whole (a new file renamed into place): the title screen follows the save.
        s.wait_until(lambda sc: e2elib.TITLE in sc and cfg.exists(), timeout=30, what="HALVERIN.CFG written")
    data = bytearray(cfg.read_bytes())
    data[TERMINAL_TYPE_OFFSET] = 1
    cfg.write_bytes(bytes(data))


def run(build):
    directory = e2elib.ProgramDirectory(build, prefix="halverin-ansi-")
    workdir = directory.path
    server = None
    try:
        make_ansi_configuration(workdir)
        server = ArtServer()
        with start_halverin(workdir) as s:
            reach_main_menu(s)
            s.send_keys("Down", "Down", "Enter")
            s.wait_for("ESC exits", timeout=30)
            s.send_text("ATDT 127.0.0.1:%d" % server.port)
            s.send_keys("Enter")
            s.wait_for("\u2502ANSI \u2502", timeout=30)
            server.go.set()
            check(server.done.wait(60), "the server should have sent the art (%s)" % server.error)
            screen = s.wait_for("SPLIT", timeout=30)
            s.wait_until(lambda sc: cell_at(parse_cells(sc), 80, 1).char == "Z", timeout=30, colours=True)
            coloured = s.tmux("capture-pane", "-p", "-e", "-N", "-t", "main")  # -N: keep trailing blanks
            cells = parse_cells(coloured)
            for column, row, text, fg, bg, blink in EXPECTED:
                for i, ch in enumerate(text):
                    cell = cell_at(cells, column + i, row)
                    where = "%r at column %d, row %d" % (ch, column + i, row)
                    check(cell.char == ch, "%s: found %r" % (where, cell.char), screen)
                    check(display_colours(cell) == (fg, bg), "%s: colours %s, expected %s" % (
                        where, display_colours(cell), (fg, bg)))
                    check(cell.blink == blink, "%s: blink %s" % (where, cell.blink))
            # the line clear reaches the right edge in the background of the moment
            for column in (5, 40, 80):
                check(display_colours(cell_at(cells, column, 3))[1] == 2, "row 3 column %d cleared in green" % column,
                      coloured)
            # the clear removed the modem's dialogue, the sequences left no visible trace
            check("CONNECT" not in screen and "ATDT" not in screen, "ESC [ 2 J clears the window", screen)
            check("[" not in screen.replace("\u2502", ""), "no sequence text on the screen", screen)
            # ESC [ u put the cursor back where ESC [ s saved it (the last bytes may still be on the line)
            deadline = time.monotonic() + 30
            while s.cursor()[:2] != (30, 20) and time.monotonic() < deadline:
                time.sleep(0.05)
            column, row, _ = s.cursor()
            check((column, row) == (30, 20), "cursor at the saved position, found %d,%d" % (column, row))
    finally:
        if server is not None:
            server.close()
        directory.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([run]))
