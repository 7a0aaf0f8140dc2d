"""Dialling from the directory screen, three ways.

1. The built-in modem and a loopback BBS: a first start, main menu item 1
   creates HALVERIN.PHN (owner-only) with one blank entry; Enter on it opens
   the editor, the entry gets a name and the BBS's address as its number and
   is saved; D dials it (ATZ, the initialisation, ATDT with the prefix), the
   new-system question is answered N, the BBS's text and the status bar show,
   the BBS hangs up, the directory is back with one call counted and the file
   rewritten.
2. A queue against refused ports: a directory written byte by byte with three
   entries, two of them tagged, both on loopback ports that refuse calls
   (BUSY); the dialler goes round them until the second one starts listening,
   whose call then connects and leaves the queue; the first is dialled on its
   own until ESC. Statistics reach the file when the screen is left.
3. A real tty: a socat pty pair with a small scripted Hayes modem on the far
   end (as in the terminal pty test) relaying the call to a loopback BBS.
4. The same pair with a modem whose replies the test chooses: with carrier
   held off, a Mercury number whose dial line shows " (USING MERCURY)" and
   never the personal code, a modem that says nothing after the dial command
   (DIALLING TIMED OUT, the same entry again; SPACE skips to the next
   attempt), a modem that answers nothing at all (error 32); with a live
   cable, CONNECT 14400/ARQ switches the port to 14400 bit/s."""

import os
import select
import pathlib
import socket
import stat
import struct
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import test_terminal_modem as common  # noqa: E402
import test_terminal_pty as pty  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

BAR = "\u2502"
DIRECTORY_TITLE = "Dialling Directory HALVERIN"


def entry_record(name, number, calls=0, seconds=0, dial_time=60):
    """One 94-byte directory record: 2400 8-N-1, no handshaking, prefix 1, TELETYPE, protocol A."""
    return struct.pack("<30s20s15s8sHcHHBBBcBBBBiH", name.encode(), number.encode(), b"", b"", 2400, b"N", 1, 8,
                       0, 1, 0, b"A", 0, 0, 1, dial_time, seconds, calls)


def records(data):
    return [struct.unpack("<30s20s15s8sHcHHBBBcBBBBiH", data[i:i + 94]) for i in range(0, len(data), 94)]


class Bbs(e2elib.LoopbackServer):
    """A greeting, the caller's answer, then it hangs up."""

    def __init__(self, greeting=b"Welcome to the LOOPBACK BBS\r\nYour name: "):
        self.greeting = greeting
        self.received = bytearray()
        super().__init__(timeout=300)

    def serve(self, conn):
        conn.settimeout(120)
        conn.sendall(self.greeting)
        answer = e2elib.receive_answer(conn, self.received)
        if answer is None:
            return
        conn.sendall(b"\r\nGoodbye " + answer + b"\r\n")
        time.sleep(2.5)  # a call of a few seconds: time on line counts whole seconds


def to_directory(s, listed=()):
    """Enter on the main menu; the directory screen once it shows the texts listed."""
    s.send_keys("Enter")  # the bar starts on Dialling Directory
    s.wait_for(DIRECTORY_TITLE, timeout=30)
    return e2elib.screen_when(s, lambda sc: all(text in sc for text in listed))


def answer_new_system_no(s):
    s.wait_for("NEW SYSTEM BEING CONTACTED - TURN CAPTURE FILE ON? (Y/N)", timeout=30)
    s.send_keys("n")


def through_a_call(s, bbs):
    """The BBS's greeting, an answer typed, its goodbye, and back on the directory screen."""
    screen = s.wait_for("Your name:", timeout=30)
    check("CONNECT" in screen, "the connect message is shown", screen)
    row = s.wait_until(lambda sc: BAR + "TTY  " + BAR in sc.split("\n")[24], timeout=30,
                       what="the status bar").split("\n")[24]
    s.send_text("jane")
    s.send_keys("Enter")
    s.wait_for("Goodbye jane", timeout=30)
    s.wait_for(DIRECTORY_TITLE, timeout=30)
    screen = e2elib.screen_when(s, lambda sc: "Number Of Calls" in sc)
    bbs.close()
    check(bbs.error is None, "BBS: %s" % bbs.error)
    return row, screen


def leave_and_quit(s):
    s.send_keys("Escape")
    s.wait_for("MAIN MENU", timeout=30)
    s.send_keys("Escape")
    s.wait_for("QUIT HALVERIN? (Y/N)", timeout=30)
    s.send_keys("y")
    check(common.exit_status(s) == 0, "exit code 0 after quitting")


def run_builtin_modem(build):
    directory = common.make_program_directory(build)
    workdir = directory.path
    bbs = Bbs()
    try:
        with common.start_halverin(workdir, "modem") as s:
            common.through_first_start(s)
            screen = to_directory(s, ("   1" + BAR, "2400  " + BAR + "8-N-1"))
            phn = workdir / "HALVERIN.PHN"
            check(phn.exists() and len(phn.read_bytes()) == 94, "a missing directory is made with one entry")
            check(stat.S_IMODE(phn.stat().st_mode) == 0o600, "the directory is readable by its owner only")
            check("   1" + BAR + " " * 30 + BAR in screen, "one blank entry is listed", screen)
            check("2400  " + BAR + "8-N-1" in screen, "with the directory defaults", screen)

            s.send_keys("Enter")  # a blank entry: the editor instead of dialling
            s.wait_for("EDIT CURRENT DIRECTORY ENTRY", timeout=30)
            s.send_text("loopback bbs")
            s.send_keys("Enter")
            number = "127.0.0.1:%d" % bbs.port
            s.send_text(number)
            s.send_keys("Enter")
            s.send_keys("Escape")
            s.wait_for("Save this directory entry? (Y/N)", timeout=30)
            s.send_keys("y")
            screen = s.wait_until(lambda sc: "LOOPBACK BBS" in sc and "EDIT CURRENT" not in sc, timeout=30,
                                  what="the list with the new entry")
            check(records(phn.read_bytes())[0][0].rstrip(b"\0") == b"LOOPBACK BBS", "the entry is saved at once")

            s.send_keys("d")
            screen = s.wait_for("ATDT" + number, timeout=30)
            check("OK" in screen, "the modem's replies to reset and initialisation are shown", screen)
            answer_new_system_no(s)
            row, screen = through_a_call(s, bbs)
            check(row.startswith(" LOOPBACK BBS" + " " * 18 + BAR), "the status bar names the entry", row)
            check("Number Of Calls 1 " in screen, "the call is counted", screen)
            leave_and_quit(s)
        rec = records((workdir / "HALVERIN.PHN").read_bytes())[0]
        check(rec[17] == 1 and rec[16] >= 1, "calls and time on line saved, found %r" % (rec[16:],))
    finally:
        bbs.close()
        directory.remove()


def refused_port():
    """A loopback port nobody listens on (yet)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run_queue(build):
    directory = common.make_program_directory(build)
    workdir = directory.path
    first, second = refused_port(), refused_port()
    directory.write("HALVERIN.PHN", entry_record("FIRST BUSY BOARD", "127.0.0.1:%d" % first, calls=3)
                    + entry_record("NOT IN THE QUEUE", "127.0.0.1:9", calls=3)
                    + entry_record("SECOND BOARD", "127.0.0.1:%d" % second, calls=3, seconds=3600))
    bbs = None
    try:
        with common.start_halverin(workdir, "modem") as s:
            common.through_first_start(s)
            screen = to_directory(s, ("FIRST BUSY BOARD", "SECOND BOARD"))
            check("FIRST BUSY BOARD" in screen and "SECOND BOARD" in screen, "the written directory is listed", screen)
            check("1 hour(s), 0 minute(s) and 0 seconds" not in screen, "details follow the bar", screen)
            s.send_keys("t", "Down", "Down", "Space")
            s.wait_until(lambda sc: "1 hour(s), 0 minute(s) and 0 seconds" in sc, timeout=30,
                         what="the third entry's details")
            screen = e2elib.check_screen(s, lambda sc: "\u25ba  1" + BAR in sc and "\u25ba  3" + BAR in sc,
                                         "two entries tagged")
            s.send_keys("Enter")
            # Round the queue: first, second, first again, each line busy.
            s.wait_for("ATDT127.0.0.1:%d" % first, timeout=30)
            s.wait_for("BUSY", timeout=30)
            s.wait_for("ATDT127.0.0.1:%d" % second, timeout=30)
            s.wait_for("BUSY", timeout=30)
            # The second board opens while the first is being dialled again.
            s.wait_for("ATDT127.0.0.1:%d" % first, timeout=30)
            bbs = BoundBbs(second)
            s.wait_for("Your name:", timeout=60)
            row = e2elib.screen_when(s, lambda sc: "SECOND BOARD" in sc.split("\n")[24]).split("\n")[24]
            check("SECOND BOARD" in row, "the second board is connected", row)
            s.send_text("jane")
            s.send_keys("Enter")
            s.wait_for("Goodbye jane", timeout=30)
            # After its session only the first board is left: dialled again and again.
            s.wait_for("Connecting To FIRST BUSY BOARD", timeout=60)
            s.send_keys("Escape")
            screen = s.wait_for(DIRECTORY_TITLE, timeout=30)
            check("\u25ba" not in screen, "ESC empties the queue", screen)
            leave_and_quit(s)
        rec = records((workdir / "HALVERIN.PHN").read_bytes())
        check([r[17] for r in rec] == [3, 3, 4], "only the second board's call is counted, found %r" % [r[17] for r in rec])
        check(rec[2][16] > 3600, "its time on line grew")
        if bbs is not None:
            bbs.close()
            check(bbs.error is None, "BBS: %s" % bbs.error)
    finally:
        if bbs is not None:
            bbs.close()
        directory.remove()


class BoundBbs(Bbs):
    """The BBS on a given port."""

    def __init__(self, port):
        self.greeting = b"Welcome to the SECOND BOARD\r\nYour name: "
        self.received = bytearray()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(1)
        self.listener.settimeout(300)
        self.port = port
        self.error = None
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()


def call_through_pty(build, name, connect_reply):
    """One call of an entry through the pty pair: the scripted modem relays it to a loopback BBS
    after connect_reply; returns the status bar of the session."""
    directory = common.make_program_directory(build)
    workdir = directory.path
    bbs = Bbs()
    pair = pty.PtyPair()
    directory.write("HALVERIN.PHN", entry_record(name, "127.0.0.1:%d" % bbs.port, calls=1))
    try:
        modem = ScriptedModem(pair.modem_side, pair.close, connect_reply)
        with common.start_halverin(workdir, pair.halverin_side) as s:
            common.through_first_start(s)
            to_directory(s)
            s.send_keys("Enter")
            s.wait_for("ATDT127.0.0.1:%d" % bbs.port, timeout=30)
            row, screen = through_a_call(s, bbs)
            check(row.startswith(" %s " % name), "the status bar names the entry", row)
            check("Number Of Calls 2 " in screen, "the call is counted", screen)
            check(modem.error is None, "modem: %s" % modem.error)
            leave_and_quit(s)
        return row
    finally:
        bbs.close()
        pair.close()
        directory.remove()


def run_pty(build):
    row = call_through_pty(build, "PTY BOARD", b"\r\nCONNECT 2400\r\n")
    check(BAR + "2400 " + BAR in row, "the port at 2400 bit/s", row)


class ScriptedModem(pty.PtyModem):
    """The terminal pty test's modem, made to say what a test needs: OK to AT commands, and for
    ATD connect_reply and the relayed call, or with no connect_reply nothing; with `silent` set
    it says nothing at all."""

    def __init__(self, path, drop_line, connect_reply=None):
        self.connect_reply = connect_reply
        self.silent = False
        self.commands = []
        super().__init__(path, drop_line)

    def run(self):
        try:
            line = b""
            while True:
                ready, _, _ = select.select([self.fd], [], [], 120)
                if not ready:
                    return
                data = os.read(self.fd, 256)
                if not data:
                    return
                if self.silent:
                    continue
                self.write(data)
                line += data
                while b"\r" in line:
                    command, line = line.split(b"\r", 1)
                    command = command.strip().upper()
                    if not command.startswith(b"AT"):
                        continue
                    self.commands.append(command.decode(errors="replace"))
                    if not command.startswith(b"ATD"):
                        self.write(b"\r\nOK\r\n")
                    elif self.connect_reply is not None:
                        self.call(command[3:].lstrip(b"TP").strip().decode())
                        return
        except OSError as e:
            self.error = e

    def dials(self):
        return [c for c in self.commands if c.startswith("ATD")]


def wait_for_dials(s, modem, n, timeout=30):
    deadline = time.monotonic() + timeout
    while len(modem.dials()) < n:
        if time.monotonic() > deadline:
            raise tmuxlib.TmuxError("%d dial commands, %d expected" % (len(modem.dials()), n))
        time.sleep(0.1)


def run_pty_modem_replies(build):
    directory = common.make_program_directory(build)
    workdir = directory.path
    pair = pty.PtyPair()
    directory.write("HALVERIN.PHN", entry_record("MERCURY BOARD", "M0123", calls=1, dial_time=2))
    try:
        modem = ScriptedModem(pair.modem_side, pair.close)
        with common.start_halverin(workdir, pair.halverin_side + ",carrier=off") as s:
            common.through_first_start(s)
            to_directory(s)
            s.send_keys("Enter")
            screen = s.wait_for("ATDT0123 (USING MERCURY)", timeout=30)
            check("5550194826" not in screen, "the personal code is not shown", screen)
            screen = s.wait_for("DIALLING TIMED OUT", timeout=30)
            wait_for_dials(s, modem, 2)
            check(modem.dials()[0] == "ATDT131,55501948260123", "the Mercury prefix is dialled", modem.dials())
            s.wait_until(lambda sc: "MERCURY BOARD" in sc.split("\n")[24] and "secs" in sc.split("\n")[24],
                         timeout=30, what="the countdown of the second attempt")
            s.send_keys("Space")  # gives up this attempt: a single entry is dialled again
            wait_for_dials(s, modem, 3)
            s.send_keys("Escape")
            screen = s.wait_for(DIRECTORY_TITLE, timeout=30)
            check("\u25ba" not in screen, "ESC untags the entry", screen)

            modem.silent = True
            s.send_keys("Enter")
            screen = s.wait_for("ERROR #32 - NO REPLY RECEIVED FROM MODEM!", timeout=60)
            s.wait_for(DIRECTORY_TITLE, timeout=30)
            check(len(modem.dials()) == 3, "nothing is dialled without a reply", modem.dials())
            leave_and_quit(s)
        check(modem.error is None, "modem: %s" % modem.error)
    finally:
        pair.close()
        directory.remove()

    row = call_through_pty(build, "FAST BOARD", b"\r\nCONNECT 14400/ARQ\r\n")
    check("14400" in row, "the port follows the connect message", row)


if __name__ == "__main__":
    sys.exit(e2elib.main([run_builtin_modem, run_queue, run_pty, run_pty_modem_replies], tools=("tmux", "socat")))
