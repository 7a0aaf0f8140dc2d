"""The command keys of terminal mode against a loopback BBS that records what it receives.

HALVERIN FAST runs in tmux (80 x 25) from a fresh program directory; COM1 is
the built-in modem with a phone book that sends the number 5550100 to the
test BBS over telnet (so that a break reaches it as IAC BRK) and LPT1 is a
file. After ATDT 5550100 the test presses each command key that has an
effect and checks the screen, the BBS's record and the files: local echo,
line feeds, destructive backspace, ANSI display, the status bar, XOFF,
break, capture, snapshot, printer capture, a note in the log, a prepared
text upload, ALT-= passing ALT-H through, mouse movement sending nothing,
the help boxes of F1, and the scrollback while a flood arrives. ALT-H hangs
up at the end.

A second test runs terminal mode on a socat pty with carrier forced on: the
call is answered at once, ESC goes to the far end, and ALT-H still ends the
call so that ESC leaves terminal mode."""

import os
import pathlib
import queue
import select
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import test_terminal_modem as common  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

BAR = "\u2502"
IAC = 255
FLOOD_LINES = 400  # 6.8 KB: half a minute at the line's 2400 bit/s


def without_telnet(data):
    """The data bytes of a telnet stream (commands and negotiations removed, IAC IAC as 255)."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b != IAC:
            out.append(b)
            i += 1
            continue
        if i + 1 >= len(data):
            break
        command = data[i + 1]
        if command == IAC:
            out.append(IAC)
            i += 2
        elif command in (251, 252, 253, 254):  # WILL WONT DO DONT option
            i += 3
        elif command == 250:  # SB ... IAC SE
            end = data.find(bytes([IAC, 240]), i + 2)
            i = len(data) if end < 0 else end + 2
        else:
            i += 2
    return bytes(out)


class RecordingBbs(e2elib.LoopbackServer):
    """One call: sends what the test queues, records every byte the caller sends."""

    def __init__(self):
        self.raw = bytearray()
        self.lock = threading.Lock()
        self.outgoing = queue.Queue()
        self.done = threading.Event()
        super().__init__(timeout=300)

    def serve(self, conn):
        conn.setblocking(False)
        pending = b""
        while not self.done.is_set():
            while not self.outgoing.empty():
                pending += self.outgoing.get()
            ready, writable, _ = select.select([conn], [conn] if pending else [], [], 0.05)
            if ready:
                data = conn.recv(4096)
                if not data:
                    return
                with self.lock:
                    self.raw += data
                pending += self.negotiate(data)
            if writable and pending:
                try:
                    sent = conn.send(pending)
                    pending = pending[sent:]
                except BlockingIOError:
                    pass

    @staticmethod
    def negotiate(data):
        """Answers the caller's option requests: binary and suppress go-ahead yes, others no."""
        answer = b""
        for i in range(len(data) - 2):
            if data[i] == IAC and data[i + 1] in (251, 253):  # WILL, DO
                option = data[i + 2]
                agree = option in (0, 3)
                if data[i + 1] == 251:
                    answer += bytes([IAC, 253 if agree else 254, option])  # DO / DONT
                else:
                    answer += bytes([IAC, 251 if agree else 252, option])  # WILL / WONT
        return answer

    def release(self):
        self.done.set()

    def send(self, data):
        self.outgoing.put(data)

    def data(self):
        with self.lock:
            return without_telnet(bytes(self.raw))

    def raw_bytes(self):
        with self.lock:
            return bytes(self.raw)

    def mark(self):
        """How much has been received so far (for since())."""
        return len(self.data())

    def since(self, mark):
        return self.data()[mark:]

    def wait_for(self, predicate, what, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.05)
        check(False, "BBS: timed out waiting for %s; received %r" % (what, self.data()[-200:]))
        return False


def alt(s, letter):
    s.send_keys("M-" + letter)


def message(s, text, timeout=30):
    """Waits for a message window's text and for it to close (it is shown for a second)."""
    screen = s.wait_for(text, timeout=timeout)
    s.wait_gone(text, timeout=timeout)
    return screen


def dial_the_bbs(s, bbs):
    s.send_text("ATDT 5550100")
    s.send_keys("Enter")
    bbs.send(b"Welcome to the recording BBS\r\n")
    s.wait_for("Welcome to the recording BBS", timeout=30)
    return s.wait_until(lambda sc: BAR + "TTY  " + BAR in sc.split("\n")[24], timeout=30, what="the status bar")


def toggles(s, bbs):
    # Local echo: typed keys on the screen and at the BBS.
    alt(s, "e")
    message(s, "LOCAL ECHO ENABLED")
    mark = bbs.mark()
    s.send_text("echoed")
    bbs.wait_for(lambda: bbs.since(mark) == b"echoed", "the typed text")
    screen = e2elib.screen_when(s, lambda sc: "echoed" in sc)  # the echo may follow the send
    check("echoed" in screen, "local echo shows the typed text", screen)
    alt(s, "e")
    message(s, "LOCAL ECHO DISABLED")
    s.send_keys("Enter")

    # Added line feeds: a bare CR from the BBS starts a new line.
    alt(s, "l")
    message(s, "LINE FEEDS ENABLED")
    bbs.send(b"first\rsecond\r")
    screen = s.wait_for("second")
    lines = [line.rstrip() for line in screen.split("\n")]
    first = [i for i, line in enumerate(lines) if line.endswith("first")]
    check(first and lines[first[0] + 1] == "second", "line feeds: CR gives a new line", screen)
    alt(s, "l")
    message(s, "LINE FEEDS DISABLED")

    # Destructive backspace off and on.
    alt(s, "t")
    message(s, "DESTRUCTIVE BACKSPACE DISABLED")
    mark = bbs.mark()
    s.send_keys("BSpace")
    bbs.wait_for(lambda: bbs.since(mark) == b"\x08", "a single BS")
    alt(s, "t")
    message(s, "DESTRUCTIVE BACKSPACE ENABLED")
    mark = bbs.mark()
    s.send_keys("BSpace")
    bbs.wait_for(lambda: bbs.since(mark) == b"\x08 \x08", "BS, blank, BS")

    # XOFF and break.
    mark = bbs.mark()
    alt(s, "x")
    message(s, "XOFF CHARACTER SENT")
    bbs.wait_for(lambda: bbs.since(mark) == b"\x13", "XOFF")
    raw = len(bbs.raw_bytes())
    alt(s, "b")
    message(s, "BREAK SIGNAL SENT")
    bbs.wait_for(lambda: bytes([IAC, 243]) in bbs.raw_bytes()[raw:], "the break (IAC BRK)")

    # ANSI display after ALT-M.
    alt(s, "m")
    s.wait_for("MODIFY DISPLAY TYPE TO ANSI (Y/N)?")
    s.send_keys("y")
    s.wait_until(lambda sc: BAR + "ANSI " + BAR in sc.split("\n")[24], timeout=30, what="ANSI on the status bar")
    bbs.send(b"\x1b[1;31mRED TEXT\x1b[0m plain\r\n")
    screen = s.wait_for("RED TEXT plain")
    check("[1;31m" not in screen, "ANSI sequences are interpreted, not shown", screen)
    cells = tmuxlib.parse_cells(s.capture(colours=True))
    row = [r for r, line in enumerate(screen.split("\n"), 1) if line.startswith("RED TEXT")][0]
    check(tmuxlib.pc_colours(tmuxlib.cell_at(cells, 1, row))[0] == 12, "RED TEXT in bright red")

    # F1: the keys on line in terminal mode, ESC closes the box.
    s.send_keys("F1")
    s.wait_for("KEYSTROKES WHEN ON LINE IN TERMINAL MODE", timeout=30)
    s.send_keys("Escape")
    s.wait_gone("KEYSTROKES WHEN ON LINE IN TERMINAL MODE", timeout=30)

    # The status bar off and on again.
    alt(s, "r")
    s.wait_until(lambda sc: sc.split("\n")[24].strip() == "", timeout=30, what="row 25 cleared")
    alt(s, "r")
    s.wait_until(lambda sc: BAR in sc.split("\n")[24], timeout=30, what="the status bar back")


def capture_snapshot_printer(s, bbs, workdir):
    alt(s, "c")
    s.wait_for("TURN CAPTURE FILE ON? (Y/N)")
    s.send_keys("y")
    s.wait_for("HALVERIN.CAP")
    s.send_text("session.cap")
    s.send_keys("Enter")
    s.wait_until(lambda sc: sc.split("\n")[24].rstrip().endswith(BAR + "C"), timeout=30, what="C on the status bar")
    bbs.send(b"captured\tline\r\n")
    s.wait_for("captured")

    alt(s, "s")
    message(s, "SCREEN SAVED TO SNAPSHOT FILE")
    snapshot = (workdir / "HALVERIN.SNP").read_bytes()
    check(b"Welcome to the recording BBS\r\n" in snapshot and snapshot.endswith(b"-" * 80 + b"\r\n"),
          "snapshot: the screen's text and the dash line", snapshot[-300:])
    check(BAR.encode() not in snapshot and b"\xb3" not in snapshot, "snapshot: no status bar")

    alt(s, "p")
    message(s, "PRINTER CAPTURE ENABLED")
    bbs.send(b"to the printer\r\n")
    s.wait_for("to the printer")
    s.wait_until(lambda sc: s.cursor()[0] == 1, timeout=30, what="the line end after the text")
    alt(s, "p")
    message(s, "PRINTER CAPTURE DISABLED")
    printed = (workdir / "LPT1.OUT").read_bytes() if (workdir / "LPT1.OUT").exists() else b""
    check(printed == b"to the printer\r\n", "printer capture wrote the line, found %r" % printed)


def note_upload_passthrough(s, bbs, workdir):
    alt(s, "n")
    s.wait_for("MAKE A NOTE IN LOG FILE")
    s.send_text("called for the test")
    s.send_keys("Enter")
    s.wait_gone("MAKE A NOTE IN LOG FILE")

    (workdir / "UPLOAD").mkdir(exist_ok=True)
    (workdir / "UPLOAD" / "REPLY.TXT").write_bytes(b"Dear sysop,\r\n\r\nthanks \x01 for \x1a the board\nbye")
    mark = bbs.mark()
    alt(s, "u")
    s.wait_for("UPLOAD PREPARED TEXT FILE")
    s.send_text("reply.txt")
    s.send_keys("Enter")
    bbs.wait_for(lambda: bbs.since(mark).endswith(b"bye\r"), "the uploaded file")
    check(bbs.since(mark) == b"Dear sysop,\r\rthanks \x01 for \x1a the board\rbye\r",
          "upload: the file line by line, every byte, found %r" % bbs.since(mark))

    # A long upload stopped with ESC once the board has three lines; the key
    # typed before the ESC goes out after the upload's last line.
    lines = [b"long line %03d " % i + b"." * 36 for i in range(1, 101)]
    (workdir / "UPLOAD" / "LONG.TXT").write_bytes(b"".join(line + b"\r\n" for line in lines))
    mark = bbs.mark()
    alt(s, "u")
    s.wait_for("UPLOAD PREPARED TEXT FILE")
    s.send_text("long.txt")
    s.send_keys("Enter")
    bbs.wait_for(lambda: bbs.since(mark).count(b"\r") >= 3, "three uploaded lines")
    s.send_text("x")
    s.send_keys("Escape")
    bbs.wait_for(lambda: bbs.since(mark).endswith(b"x"), "the key typed during the upload")
    got = bbs.since(mark)
    sent_lines = got[:-1].split(b"\r")
    check(got.endswith(b"\rx") and sent_lines[-1] == b"" and 3 <= len(sent_lines) - 1 < len(lines)
          and sent_lines[:-1] == lines[:len(sent_lines) - 1],
          "upload stopped by ESC after a whole line, the typed key after it, found %r" % got[-120:])

    alt(s, "=")
    message(s, "EXTENDED KEYSTROKES DISABLED!")
    mark = bbs.mark()
    alt(s, "h")
    bbs.wait_for(lambda: bbs.since(mark) == bytes([163]), "ALT-H as 163")
    check("HANG UP" not in s.capture(), "no hang-up question with the command keys disabled")
    alt(s, "=")
    message(s, "EXTENDED KEYSTROKES RE-ENABLED!")

    # Mouse movement over the terminal screen sends nothing.
    mark = bbs.mark()
    for column, row in ((10, 5), (11, 5), (12, 6)):
        s.mouse_move(column, row)
    s.send_text("!")
    bbs.wait_for(lambda: bbs.since(mark).endswith(b"!"), "the key after the mouse moves")
    check(bbs.since(mark) == b"!", "mouse movement reached the BBS: %r" % bbs.since(mark))
    check(s.pane_format("#{mouse_any_flag}") in ("0", ""), "the mouse is left to the terminal")


def scrollback_during_flood(s, bbs):
    flood = b"".join(b"flood line %05d\r\n" % i for i in range(1, FLOOD_LINES + 1))
    bbs.send(flood)
    s.wait_for("flood line 00030", timeout=30)  # lines have scrolled off by then
    alt(s, "v")
    s.wait_for("SCROLLBACK", timeout=30)
    s.send_keys("Home")
    s.wait_until(lambda sc: "SCROLLBACK" in sc and "-" in sc.split("\n")[24]
                 and "LIVE" not in sc.split("\n")[24], timeout=30, what="the view scrolled back")
    screen = e2elib.check_screen(s, lambda sc: "Welcome to the recording BBS" in sc,
                                 "Home shows the first lines of the call")
    s.send_keys("PgDn")
    s.wait_until(lambda sc: "Welcome to the recording BBS" not in sc, timeout=30, what="a page down")
    s.send_keys("Escape")
    screen = s.wait_for("flood line %05d" % FLOOD_LINES, timeout=90)
    check("SCROLLBACK" not in screen, "ESC returns to the live screen", screen)

    def flood_rows(sc):
        return [line for line in sc.split("\n") if line.startswith("flood line")]
    # The last line's CR LF may still be on its way when the line itself shows.
    try:
        s.wait_until(lambda sc: flood_rows(sc)[-1:] == ["flood line %05d" % FLOOD_LINES]
                     and len(flood_rows(sc)) == 23, timeout=30, what="the flood's last lines")
    except tmuxlib.TmuxError as e:
        check(False, "the live screen ends with the flood's last lines: %s" % e)
    # The view opened again shows the lines above, up to the oldest kept.
    alt(s, "v")
    s.wait_for("SCROLLBACK", timeout=30)
    s.send_keys("PgUp")
    # A page up: the 23 lines above, and the screen's old top line at the bottom.
    s.wait_for("flood line %05d" % (FLOOD_LINES - 45), timeout=30)
    screen = e2elib.screen_when(s, lambda sc: sc.split("\n")[23:24] == ["flood line %05d" % (FLOOD_LINES - 22)])
    rows = screen.split("\n")
    check(rows[0] == "flood line %05d" % (FLOOD_LINES - 45) and rows[23] == "flood line %05d" % (FLOOD_LINES - 22),
          "PgUp pages by 23 lines", screen)
    s.send_keys("Escape")
    s.wait_gone("SCROLLBACK", timeout=30)


def check_files(workdir, flood_expected):
    capture = (workdir / "SESSION.CAP").read_bytes()
    check(capture.startswith(b"captured\tline\r\n"), "capture: TAB kept, found %r" % capture[:40])
    flood = b"".join(b"flood line %05d\r\n" % i for i in range(1, FLOOD_LINES + 1))
    check(flood in capture, "capture: the whole flood, in order")
    check(capture.endswith(b"\r\n" + b"-" * 80 + b"\r\n"), "capture: closed with the dash line")
    log = (workdir / "HALVERIN.LOG").read_bytes()
    untimed = b" " * 9 + b"\xb3 "
    for line in (b"Connected by Terminal Mode 5550100", b"Baud ", b"NOTE: called for the test",
                 b"Capture file : SESSION.CAP Opened.", b"Uploaded prepared text file REPLY.TXT\r\n",
                 b"Upload of prepared text file LONG.TXT stopped with ESC.\r\n",
                 b"Extended keystrokes disabled.", b"Extended keystrokes re-enabled.",
                 b"Capture file Closed by Halverin.", b"Logged off.", b"Time Connected "):
        check(line in log, "log: %r" % line, log.decode("cp437"))
    check(untimed + b"NOTE: called for the test\r\n" in log, "log: the note as an untimed line")


def run(build):
    directory = common.make_program_directory(build)
    workdir = directory.path
    bbs = RecordingBbs()
    (workdir / "BBS.PHB").write_text("5550100 = telnet:127.0.0.1:%d\n" % bbs.port)
    try:
        # Paced, so the flood is still arriving while the scrollback view is open.
        env = {"HALVERIN_COM1": "modem,phonebook=BBS.PHB,pace=on", "HALVERIN_LPT1": str(workdir / "LPT1.OUT")}
        with tmuxlib.Session(e2elib.saving_shell("./halverin FAST", "exit-status"), cwd=str(workdir), env=env) as s:
            common.through_first_start(s)
            common.enter_terminal_mode(s)
            dial_the_bbs(s, bbs)
            toggles(s, bbs)
            capture_snapshot_printer(s, bbs, workdir)
            note_upload_passthrough(s, bbs, workdir)
            scrollback_during_flood(s, bbs)
            alt(s, "h")
            s.wait_for("HANG UP - ARE YOU SURE? (Y/N)")
            s.send_keys("y")
            s.wait_for(common.OFFLINE_BAR, timeout=30)
            s.send_keys("F1")
            s.wait_for("KEYSTROKES WHEN OFF LINE IN TERMINAL MODE", timeout=30)
            s.send_keys("Escape")
            s.wait_gone("KEYSTROKES WHEN OFF LINE IN TERMINAL MODE", timeout=30)
            s.send_keys("Escape")
            s.wait_for("MAIN MENU", timeout=30)
            check_files(workdir, FLOOD_LINES)
            check(bbs.error is None, "BBS: %s" % bbs.error)
            s.send_keys("Escape")
            s.wait_for("QUIT HALVERIN? (Y/N)", timeout=30)
            s.send_keys("y")
            check(common.exit_status(s) == 0, "exit code 0")
    finally:
        bbs.close()
        directory.remove()


class FarEnd:
    """The other side of a socat pty pair: records what arrives."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.received = bytearray()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.received += os.read(self.fd, 256)
                except OSError:
                    return

    def close(self):
        self.stop.set()
        self.thread.join(2)
        os.close(self.fd)


def run_trapped(build):
    """Carrier forced on: the call ends with ALT-H anyway and ESC then leaves."""
    directory = common.make_program_directory(build)
    workdir = directory.path
    pair = None
    far = None
    try:
        pair = __import__("test_terminal_pty").PtyPair()
        far = FarEnd(pair.modem_side)
        with common.start_halverin(workdir, pair.halverin_side + ",carrier=on") as s:
            common.through_first_start(s)
            s.send_keys("Down", "Down", "Enter")
            s.wait_until(lambda sc: sc.split("\n")[24].startswith(" AUTO ANSWER MODE  "), timeout=30,
                         what="an answered call at once")
            s.send_keys("Escape")
            deadline = time.monotonic() + 30
            while b"\x1b" not in far.received and time.monotonic() < deadline:
                time.sleep(0.05)
            check(b"\x1b" in far.received, "online ESC goes to the far end, found %r" % bytes(far.received))
            alt(s, "h")
            s.wait_for("HANG UP - ARE YOU SURE? (Y/N)", timeout=30)
            s.send_keys("y")
            # The hang-up tries ten times before it warns that it failed; the call ends then.
            s.wait_for("WARNING - HANG UP FAILED!", timeout=120)
            screen = s.wait_for(common.OFFLINE_BAR, timeout=30)
            check("AUTO ANSWER MODE" not in screen.split("\n")[24], "the call is over", screen)
            # ESC leaves terminal mode there, then the quit questions (keys for the main menu only once it shows).
            common.quit_with_questions(s)
            log = (workdir / "HALVERIN.LOG").read_bytes()
            check(b"Logged off." in log, "log: the call ended", log.decode("cp437"))
            # No connect message on the screen: the port keeps the speed it was opened with.
            check(b"\xb3 Baud 2400\r\n" in log, "log: the port's speed", log.decode("cp437"))
    finally:
        if far is not None:
            far.close()
        if pair is not None:
            pair.close()
        directory.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([run, run_trapped], tools=("tmux", "socat")))
