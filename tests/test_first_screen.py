"""Boards that talk at once: the first screen comes with the connect message.

A loopback board sends its first screen, 24 KB of ANSI art, the moment it
accepts the call (a telnet board first offers its options), as real boards
do; the test never waits for anything on the screen before it is sent.

1. Dialled from the directory, an ANSI entry on a raw board: the dialler
   connects (no error 4, no modem command reaches the board), the new-system
   question is answered Y with the proposed capture name, the art shows in
   colour (no sequence text on the screen) and the capture holds every
   character of it.
2. Terminal mode with ANSI configured, capture on, ATDT to a telnet board:
   the same, and no telnet byte reaches the screen or the capture.
3. Terminal mode, teletype, capture on: while the ALT-M question is open the
   board sends 1 MB; after the answer all of it is shown and captured, in
   order, byte for byte."""

import pathlib
import re
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import test_ansi_display as ansi  # noqa: E402
import test_terminal_modem as common  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from tmuxlib import cell_at, parse_cells  # noqa: E402

BAR = "\u2502"
DIRECTORY_TITLE = "Dialling Directory HALVERIN"
IAC, WILL, DO = 255, 251, 253
TELNET_OFFER = bytes([IAC, WILL, 1, IAC, WILL, 3])  # WILL ECHO, WILL SUPPRESS-GO-AHEAD
CSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")
LAST_LINE = b"END OF THE FIRST SCREEN"


def make_art(size=24 * 1024):
    """Coloured lines of at least size bytes, the last one bright yellow without a line end."""
    lines = []
    total = 0
    i = 0
    while total < size:
        line = b"\x1b[1;3%dm%05d %s\x1b[0m\r\n" % (1 + i % 7, i, bytes([0x41 + i % 26]) * 64)
        lines.append(line)
        total += len(line)
        i += 1
    lines.append(b"\x1b[1;33m" + LAST_LINE + b"\x1b[0m")
    return b"".join(lines)


def shown_text(art):
    """What the ANSI display shows and captures of art: its characters, not its sequences."""
    return CSI.sub(b"", art)


class Board(e2elib.LoopbackServer):
    """Sends first (and, when told, more) the moment it accepts; keeps reading what the caller
    sends until told to hang up."""

    def __init__(self, first, telnet=False, more=b""):
        self.first = (TELNET_OFFER if telnet else b"") + first
        self.more = more
        self.go = threading.Event()
        self.hang_up = threading.Event()
        self.sent_more = 0
        self.received = bytearray()
        super().__init__(timeout=300)

    def serve(self, conn):
        conn.sendall(self.first)
        reader = threading.Thread(target=e2elib.receive_until, args=(conn, self.hang_up, self.received.extend),
                                  daemon=True)
        reader.start()
        if self.more and self.go.wait(300):
            for at in range(0, len(self.more), 16384):
                conn.sendall(self.more[at:at + 16384])
                self.sent_more = at + len(self.more[at:at + 16384])
        self.hang_up.wait(300)
        reader.join(5)

    def release(self):
        self.go.set()
        self.hang_up.set()


def entry_record(name, number):
    """An ANSI entry at 57600 8-N-1, no handshaking, prefix 1, never called."""
    return struct.pack("<30s20s15s8sHcHHBBBcBBBBiH", name.encode(), number.encode(), b"", b"", 57600, b"N", 1, 8,
                       0, 1, 1, b"A", 0, 0, 1, 60, 0, 0)


def check_art_on_screen(s, what):
    """The last line of the art shown bright yellow on black, and no sequence text in rows 1-24."""
    screen = s.wait_for(LAST_LINE.decode(), timeout=120)
    coloured = s.tmux("capture-pane", "-p", "-e", "-N", "-t", "main")
    cells = parse_cells(coloured)
    rows = screen.split("\n")
    row = next(i for i, text in enumerate(rows) if LAST_LINE.decode() in text) + 1
    column = rows[row - 1].index(LAST_LINE.decode()) + 1
    cell = cell_at(cells, column, row)
    check(ansi.display_colours(cell) == (14, 0), "%s: the art in colour, found %s" % (
        what, ansi.display_colours(cell)), screen)
    text = "\n".join(rows[:24])
    check("[" not in text and "\u2190" not in text, "%s: no sequence text on the screen" % what, screen)
    check("\u00ff" not in text and "\u00a0" not in text, "%s: no telnet byte on the screen" % what, screen)
    return screen


def check_capture(path, expected, what):
    data = path.read_bytes() if path.exists() else b""
    check(expected in data, "%s: the capture holds all %d bytes in order (file %d bytes, %d of them in order)" % (
        what, len(expected), len(data), common_prefix(data, expected)))
    check(bytes([IAC]) not in data, "%s: no telnet byte in the capture" % what)


def common_prefix(data, expected):
    """How much of expected the capture holds from its start (where a loss shows)."""
    at = data.find(expected[:64])
    if at < 0:
        return 0
    n = 0
    while n < len(expected) and at + n < len(data) and data[at + n] == expected[n]:
        n += 1
    return n


def run_dialled(build):
    directory = common.make_program_directory(build)
    workdir = directory.path
    art = make_art()
    board = Board(art)
    directory.write("HALVERIN.PHN", entry_record("ART BOARD", "127.0.0.1:%d" % board.port))
    try:
        with common.start_halverin(workdir, "modem") as s:
            common.through_first_start(s)
            s.send_keys("Enter")
            s.wait_for(DIRECTORY_TITLE, timeout=30)
            s.wait_for("ART BOARD", timeout=30)
            s.send_keys("d")
            s.wait_for("NEW SYSTEM BEING CONTACTED - TURN CAPTURE FILE ON? (Y/N)", timeout=60)
            s.send_keys("y")
            s.wait_for("ARTBOARD.CAP", timeout=30)
            s.send_keys("Enter")
            screen = check_art_on_screen(s, "dialled")
            check("ERROR #4" not in screen, "the connect message is found", screen)
            s.wait_until(lambda sc: BAR + "ANSI " + BAR in sc.split("\n")[24], timeout=30, what="the status bar")
            board.close()
            s.wait_for(DIRECTORY_TITLE, timeout=60)
            check(b"AT" not in bytes(board.received), "no modem command reached the board: %r" % bytes(
                board.received[:80]))
            check(not (workdir / "HALVERIN.ERF").exists() or b"#4" not in (workdir / "HALVERIN.ERF").read_bytes(),
                  "no error 4 logged")
            check_capture(workdir / "ARTBOARD.CAP", shown_text(art), "dialled")
            s.send_keys("Escape")
            s.wait_for("MAIN MENU", timeout=30)
    finally:
        board.close()
        directory.remove()


def start_terminal_with_capture(s, name):
    """Terminal mode from the main menu, capture turned on into name (relative to the program directory)."""
    common.enter_terminal_mode(s)
    s.send_keys("M-c")
    s.wait_for("TURN CAPTURE FILE ON? (Y/N)", timeout=30)
    s.send_keys("y")
    s.wait_for("HALVERIN.CAP", timeout=30)
    s.send_text(name)  # typing replaces the proposed name
    s.send_keys("Enter")
    s.wait_gone("ESC to Abort", timeout=30)


def leave_terminal_mode(s):
    """After the board's hang-up: NO CARRIER and the off-line bar, then ESC to the main menu."""
    s.wait_until(lambda sc: common.OFFLINE_BAR in sc and "NO CARRIER" in sc, timeout=60,
                 what="the off-line bar and NO CARRIER")
    s.send_keys("Escape")
    s.wait_for("MAIN MENU", timeout=30)


def run_terminal_telnet(build):
    directory = e2elib.ProgramDirectory(build, prefix="halverin-first-")
    workdir = directory.path
    art = make_art()
    board = None
    try:
        ansi.make_ansi_configuration(workdir)
        board = Board(art, telnet=True)
        with ansi.start_halverin(workdir) as s:
            ansi.reach_main_menu(s)
            start_terminal_with_capture(s, "ART.CAP")
            s.send_text("ATDT 127.0.0.1:%d" % board.port)
            s.send_keys("Enter")
            check_art_on_screen(s, "terminal mode, telnet")
            board.close()
            leave_terminal_mode(s)
        check_capture(workdir / "ART.CAP", shown_text(art), "terminal mode, telnet")
    finally:
        if board is not None:
            board.close()
        directory.remove()


def run_window_during_flood(build):
    directory = common.make_program_directory(build)
    workdir = directory.path
    flood = b"".join(b"%07d the quick brown fox jumps over the lazy dog 0123456789\r\n" % i for i in range(17000))
    flood += b"END OF THE FLOOD\r\n"
    check(len(flood) >= 1 << 20, "the flood is 1 MB")
    board = Board(b"READY FOR THE FLOOD\r\n", more=flood)
    try:
        with common.start_halverin(workdir, "modem") as s:
            common.through_first_start(s)
            start_terminal_with_capture(s, "FLOOD.CAP")
            s.send_text("ATDT 127.0.0.1:%d" % board.port)
            s.send_keys("Enter")
            s.wait_for("READY FOR THE FLOOD", timeout=60)
            s.wait_until(lambda sc: BAR + "TTY  " + BAR in sc.split("\n")[24], timeout=30, what="the status bar")
            s.send_keys("M-m")
            s.wait_for("MODIFY DISPLAY TYPE TO ANSI (Y/N)?", timeout=30)
            board.go.set()
            # The question stays open until the board has sent it all, or is held by the line's flow control
            # (nothing more goes out for a while).
            last, still = -1, 0
            while board.sent_more < len(flood) and still < 20:
                time.sleep(0.1)
                still = still + 1 if board.sent_more == last else 0
                last = board.sent_more
            check("MODIFY DISPLAY TYPE TO ANSI" in s.capture(), "the question is still open")
            held = board.sent_more
            s.send_keys("n")
            s.wait_for("END OF THE FLOOD", timeout=300)
            board.close()
            leave_terminal_mode(s)
        print("flood: %d bytes had gone out while the question was open" % held)
        check_capture(workdir / "FLOOD.CAP", flood, "ALT-M during a 1 MB flood")
    finally:
        board.close()
        directory.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([run_dialled, run_terminal_telnet, run_window_during_flood], tools=("tmux",)))
