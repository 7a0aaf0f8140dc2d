"""Logon scripts learnt from a live call and replayed, against a loopback BBS.

A fresh program directory holds HALVERIN.CFG (COM1 the built-in modem, the
user JOHN SMITH, a script time-out of 10 seconds, the script path SPT/) and
HALVERIN.PHN with one entry that dials a loopback BBS and names the script
LOOPBACK, which does not exist yet. The BBS asks for a name and a password,
shows the minutes left with its command prompt and a mail-door question.

1. The first call learns the script while the test types the answers;
   SPT/LOOPBACK.SPT then holds RECEIVE/SEND lines with *NAME and *PASSWORD,
   and not the password.
2. The second call logs in with nobody typing.
3. The BBS asks an extra question the script does not expect: the smart
   answer (N) goes out, the script still completes, and the log has the
   warning with the line number.
4. The BBS never sends the first prompt: after the second time-out the
   script ends with error 2 (shown, and in HALVERIN.ERF).
"""

import pathlib
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

PASSWORD = "Sesame42"
SCRIPT_TIMEOUT = 10  # each prompt must come within it: room for a BBS thread on a busy machine
DIRECTORY_TITLE = "DIALLING DIRECTORY"


class LogonBbs:
    """Answers calls on a loopback port, one at a time; each call follows the mode set before it."""

    def __init__(self):
        self.listener = e2elib.listening_socket(300)
        self.port = self.listener.getsockname()[1]
        self.mode = "normal"
        self.calls = []  # per call: the lines it read
        self.error = None
        self.done = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            lines = []
            self.calls.append(lines)
            try:
                with conn:
                    conn.settimeout(60)
                    self._call(conn, lines, self.mode)
            except OSError as e:
                self.error = "%s (%s)" % (e, self.mode)
            self.done.set()

    @staticmethod
    def _read_line(conn, lines, echo=None):
        """A line up to CR, echoed as typed (or one echo character per byte)."""
        line = bytearray()
        while True:
            data = conn.recv(1)
            if not data:
                raise OSError("caller hung up")
            if data == b"\r":
                conn.sendall(b"\r\n")
                lines.append(line.decode("latin-1"))
                return lines[-1]
            if data == b"\n":
                continue
            line += data
            conn.sendall(echo or data)

    def _call(self, conn, lines, mode):
        conn.sendall(b"\r\nWelcome to the LOOPBACK BBS\r\n")
        if mode == "silent":
            # Never asks anything; hangs up once the test has seen the script end.
            while not self.stop.is_set() and not self.release_silent.wait(0.1):
                pass
            return
        conn.sendall(b"What is your name? ")
        self._read_line(conn, lines)
        conn.sendall(b"Password: ")
        self._read_line(conn, lines, echo=b"*")
        if mode == "extra":
            conn.sendall(b"Read the new bulletins (Y/N)? ")
            self._read_line(conn, lines)
        minutes = 45 - len(self.calls)
        conn.sendall(b"You have %d minutes left. Command: " % minutes)
        self._read_line(conn, lines)
        conn.sendall(b"QMAIL door: 3 new messages.\r\nDo you wish to receive these messages (Y/N)? ")
        self._read_line(conn, lines)
        conn.sendall(b"Packing... done.\r\nCommand: ")
        self._read_line(conn, lines)
        conn.sendall(b"Goodbye!\r\n")
        time.sleep(0.5)

    release_silent = threading.Event()

    def close(self):
        self.stop.set()
        self.release_silent.set()
        self.listener.close()
        self.thread.join(5)


def text(s, capacity):
    data = s.encode("latin-1")[:capacity]
    return data + bytes(capacity - len(data))


def directory_entry(name, number, password, script):
    """One 94-byte directory record: 2400 8-N-1, teletype, protocol A, one call made already (so the
    new-system capture question is not asked)."""
    return (text(name, 30) + text(number, 20) + text(password, 15) + text(script, 8) +
            struct.pack("<H", 2400) + b"N" + struct.pack("<HH", 1, 8) +
            bytes([0, 1, 0]) + b"A" + bytes([0, 0, 1, 30]) + struct.pack("<iH", 0, 1))


def configuration(program_path):
    f = bytearray(cfgfixture.record(program_path, user="JOHN SMITH", port=1))
    f[3525] = 1  # log on
    f[3526] = 0  # sound off
    f[3527:3534] = struct.pack("<H", 2400) + b"N" + struct.pack("<HH", 8, 1)
    f[3561:3564] = bytes([15]) + struct.pack("<H", SCRIPT_TIMEOUT)
    return bytes(f)


def to_directory(s):
    s.wait_for("MAIN MENU", timeout=30)
    s.send_keys("Enter")
    return s.wait_for("LOOPBACK BBS", timeout=30)


def dial(s, bbs):
    bbs.done.clear()
    s.send_keys("d")
    return s.wait_for("Welcome to the LOOPBACK BBS", timeout=30)


def back_in_directory(s, bbs, what):
    check(bbs.done.wait(60), "%s: the BBS call ended" % what)
    return s.wait_until(lambda sc: "LOOPBACK BBS" in sc and "Welcome" not in sc, timeout=30,
                        what="the directory after " + what)


def test_learn_and_replay(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-scripts-", copy=True)
    bbs = LogonBbs()
    try:
        (d.path / "SPT").mkdir()
        d.write("HALVERIN.CFG", configuration(d.program_path()))
        d.write("HALVERIN.PHN", directory_entry("LOOPBACK BBS", "127.0.0.1:%d" % bbs.port, PASSWORD, "LOOPBACK"))
        (d.path / "HALVERIN.PHN").chmod(0o600)
        s = tmuxlib.Session(cfgfixture.command(), env=cfgfixture.environment("modem"), cwd=str(d.path))
        with s:
            to_directory(s)

            # 1. Learning while the test answers.
            dial(s, bbs)
            s.wait_for("What is your name?", timeout=30)
            s.wait_until(lambda sc: sc.split("\n")[24].rstrip().endswith("L"), timeout=30,
                         what="the status bar's learning flag")
            # Typed as the configuration and the entry hold them: the script
            # replays exactly what was typed, through *NAME and *PASSWORD.
            s.send_text("JOHN SMITH")
            s.send_keys("Enter")
            s.wait_for("Password:", timeout=30)
            s.send_text(PASSWORD)
            s.send_keys("Enter")
            s.wait_for("minutes left. Command:", timeout=30)
            s.send_text("M")
            s.send_keys("Enter")
            s.wait_for("(Y/N)?", timeout=30)
            s.send_text("y")
            s.send_keys("Enter")
            # The prompt on the row after "done." (the user answers what is on the screen).
            s.wait_until(lambda sc: "done." in sc and sc.split("done.")[-1].strip().startswith("Command:"),
                         timeout=30, what="the command prompt after the packing")
            s.send_text("G")
            s.send_keys("Enter")
            back_in_directory(s, bbs, "the learning call")
            learnt = d.read("SPT/LOOPBACK.SPT").decode("latin-1")
            check(learnt.startswith(";Script file for LOOPBACK BBS\r\n\r\n"), "learnt: the comment line", learnt)
            for line in ['RECEIVE "What is your name?"', 'SEND "*NAME#"', 'RECEIVE "Password:"',
                         'SEND "*PASSWORD#"', 'RECEIVE " minutes left. Command:"', 'SEND "M#"',
                         'RECEIVE "Do you wish to receive these messages (Y/N)?"', 'SEND "y#"',
                         'RECEIVE "Command:"', 'SEND "G#"']:
                check(line + "\r\n" in learnt, "learnt: %s" % line, learnt)
            check(PASSWORD.lower() not in learnt.lower(), "learnt: no password in clear", learnt)
            mode = (d.path / "SPT" / "LOOPBACK.SPT").stat().st_mode & 0o777
            check(mode == 0o600, "learnt: readable by its owner only (%o)" % mode)

            # 2. The script logs in with nobody typing.
            dial(s, bbs)
            back_in_directory(s, bbs, "the scripted call")
            check(bbs.calls[-1] == ["JOHN SMITH", PASSWORD, "M", "y", "G"], "scripted call: %r" % bbs.calls[-1])

            # 3. An extra question: the smart answer, then the script goes on.
            bbs.mode = "extra"
            dial(s, bbs)
            s.wait_for("GUESSING 'SMART' CHARACTER", timeout=60)
            back_in_directory(s, bbs, "the call with an extra question")
            check(bbs.calls[-1] == ["JOHN SMITH", PASSWORD, "N", "M", "y", "G"],
                  "smart answer call: %r" % bbs.calls[-1])
            log = d.read("HALVERIN.LOG").decode("latin-1")
            check(" WARNING : Unexpected prompt received, at script line " in log and
                  "number 9. Smart script interpreter enabled." in log, "log: the smart answer warning", log)

            # 4. No prompt at all: two time-outs end the script.
            bbs.mode = "silent"
            dial(s, bbs)
            s.wait_for("GUESSING 'SMART' CHARACTER", timeout=60)
            s.wait_for("SCRIPT FILE TIME OUT", timeout=60)
            screen = e2elib.check_screen(s, lambda sc: "SCRIPT FILE ABORTED" in sc, "error 2 shown")
            s.wait_gone("SCRIPT FILE TIME OUT", timeout=30)
            try:
                s.wait_until(lambda sc: not sc.split("\n")[24].rstrip().endswith("S"), timeout=30,
                             what="the status bar without the script flag")
            except tmuxlib.TmuxError as e:
                check(False, "status bar: no script running (%s)" % e)
            bbs.release_silent.set()
            back_in_directory(s, bbs, "the silent call")
            errors = d.read("HALVERIN.ERF").decode("latin-1")
            check("ERROR #2 - SCRIPT FILE TIME OUT! - SCRIPT FILE ABORTED!" in errors, "HALVERIN.ERF: error 2",
                  errors)
            check(bbs.calls[-1] == [], "silent call: only the guessed Enter reached it: %r" % bbs.calls[-1])
        check(bbs.error is None, "BBS: %s" % bbs.error)
    finally:
        bbs.close()
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_learn_and_replay]))
