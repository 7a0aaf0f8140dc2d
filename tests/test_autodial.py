"""The auto dialler unattended, through the built-in modem against loopback
boards, with the clock set a little before the first start time.

A first start writes HALVERIN.CFG (the no-data time-out then set to one
minute). FRIENDS.PHN holds three entries and FRIENDS.AUT three records, one a
minute: a board that refuses the call (BUSY until its finish time: "Did not
connect"), a board that asks for a name which the entry's script answers
("Connected OK, directory updated"), and a board that never sends anything
(cut by the no-data watchdog: "Connected OK but script timed out").
`halverin AUTO=FRIENDS.AUT` runs them, leaves the report and exits 0;
HALVERIN.PHN's calls and times are then in FRIENDS.PHN. A second run, on a
scripted modem that never answers the dial, is stopped with ESC during the
countdown: " - No attempt made to connect"."""

import os
import pathlib
import socket
import struct
import sys
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

NO_DATA_MINUTES_OFFSET = 3561
USER_NAME_OFFSET = 3072
USER = b"JANE Q DOE"


def field(text, width):
    data = text.encode("latin-1")[:width]
    return data + bytes(width - len(data))


def entry(name, number, script, calls=0, seconds=0, dial_time=30):
    """One 94-byte directory record, field by field."""
    return (field(name, 30) + field(number, 20) + field("", 15) + field(script, 8) +
            struct.pack("<H", 2400) + b"N" + struct.pack("<HH", 1, 8) +
            bytes([0, 1, 0, ord("A"), 0, 0, 1, dial_time]) + struct.pack("<iH", seconds, calls))


def control_record(position, directory_entry, start, finish, maximum):
    """One 101-byte control record; times as (hours, minutes)."""
    return bytes([position]) + directory_entry + bytes([*start, *finish, *maximum])


class GreetingBoard(e2elib.LoopbackServer):
    """Asks for a name, greets it, then hangs up."""

    def __init__(self):
        self.received = bytearray()
        super().__init__(timeout=600)

    def serve(self, conn):
        conn.settimeout(120)
        conn.sendall(b"\r\nStarlight BBS\r\nYour name? ")
        answer = e2elib.receive_answer(conn, self.received)
        if answer is not None:
            conn.sendall(b"\r\nWelcome, " + answer + b"! Goodbye.\r\n")


class SilentBoard(e2elib.LoopbackServer):
    """Answers and never says a word; it waits for the caller to hang up."""

    def __init__(self):
        self.hung_up = threading.Event()
        super().__init__(timeout=600)

    def serve(self, conn):
        conn.settimeout(300)
        while conn.recv(256):
            pass
        self.hung_up.set()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def first_start(d, env):
    """Writes HALVERIN.CFG through the first start and quits."""
    status = d.file("first-status")
    with tmuxlib.Session(e2elib.saving_shell("./halverin FAST", status), cwd=str(d.path), env=env) as s:
        s.wait_for("PRESS ANY KEY", timeout=30)
        s.send_keys("Enter")
        e2elib.exit_configuration_menu(s)
        e2elib.title_to_main_menu(s)
        s.send_keys("Escape")
        s.wait_for("(Y/N)", timeout=30)
        s.send_keys("y")
        check(e2elib.saved_exit_code(status) == 0, "the first start quits with 0")
    cfg = bytearray(d.path.joinpath("HALVERIN.CFG").read_bytes())
    cfg[NO_DATA_MINUTES_OFFSET] = 1
    cfg[USER_NAME_OFFSET:USER_NAME_OFFSET + 1 + len(USER)] = bytes([len(USER)]) + USER
    d.write("HALVERIN.CFG", bytes(cfg))


def report_lines(screen):
    return [line.strip() for line in screen.split("\n") if " - " in line]


def test_three_boards_unattended(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-autodial-", copy=True)
    env = {"HALVERIN_COM1": "modem", "HALVERIN_LPT1": "none"}
    greeting, silent = GreetingBoard(), SilentBoard()
    try:
        first_start(d, env)
        busy = entry("Busy Board", "127.0.0.1:%d" % closed_port(), "BUSY")
        logon = entry("Starlight BBS", "127.0.0.1:%d" % greeting.port, "STAR", calls=7, seconds=100)
        quiet = entry("Silent Board", "127.0.0.1:%d" % silent.port, "QUIET")
        d.write("FRIENDS.PHN", busy + logon + quiet)
        d.write("FRIENDS.AUT", control_record(1, busy, (2, 55), (2, 56), (0, 5)) +
                control_record(2, logon, (2, 56), (2, 59), (0, 10)) +
                control_record(3, quiet, (2, 57), (3, 10), (0, 30)) + bytes(2 * 101))
        scripts = d.path / "SCRIPTS"
        scripts.mkdir(exist_ok=True)
        (scripts / "STAR.SPT").write_text('RECEIVE "Your name? "\nSEND "*FIRST#"\n')
        (scripts / "QUIET.SPT").write_text('WAIT 600\nRECEIVE "login:"\n')
        (scripts / "BUSY.SPT").write_text('RECEIVE "login:"\n')

        status = d.file("exit-status")
        run_env = dict(env, HALVERIN_CLOCK="02:54:15", HALVERIN_TRACE=str(d.file("trace")))
        with tmuxlib.Session(e2elib.saving_shell("./halverin FAST AUTO=FRIENDS.AUT", status), cwd=str(d.path),
                             env=run_env) as s:
            s.wait_for("THIS COMPUTER IS NOT IDLE!", timeout=30)
            screen = e2elib.screen_when(s, lambda sc: "Busy Board" in sc and "AT 02:55" in sc)
            check("Busy Board" in screen and "AT 02:55" in screen, "the waiting screen names the first board",
                  screen)
            screen = s.wait_until(lambda sc: "Starlight BBS" in sc and "AT 02:56" in sc, timeout=120,
                                  what="the second board's waiting screen")
            screen = s.wait_until(lambda sc: "Silent Board" in sc and "AT 02:57" in sc, timeout=120,
                                  what="the third board's waiting screen")
            code = e2elib.saved_exit_code(status, timeout=300)
            screen = s.capture()
            check(code == 0, "AUTO ends the program with 0 after the report (got %r)" % code, screen)
            lines = report_lines(screen)
            check("Busy Board - Did not connect" in lines, "busy until the finish time", screen)
            check("Starlight BBS - Connected OK, directory updated" in lines, "the script logged on", screen)
            check("Silent Board - Connected OK but script timed out" in lines, "the watchdog cut the silent call",
                  screen)
            check("(Blank entry)" in screen, "the unused records are listed as blank", screen)
        check(silent.hung_up.wait(30), "the silent board was hung up on")
        check(bytes(greeting.received).startswith(b"JANE\r"), "the board got the script's answer",
              repr(bytes(greeting.received)))
        phn = d.path.joinpath("FRIENDS.PHN").read_bytes()
        check(len(phn) == 3 * 94, "the directory keeps its three entries")
        calls = [struct.unpack_from("<H", phn, 94 * i + 92)[0] for i in range(3)]
        seconds = [struct.unpack_from("<i", phn, 94 * i + 88)[0] for i in range(3)]
        check(calls == [0, 8, 1], "one call more for each board that connected: %r" % calls)
        check(seconds[1] >= 100 and seconds[2] >= 60, "their time on line was added: %r" % seconds)
        check(phn[:88] == busy[:88] and phn[94:94 + 88] == logon[:88], "no other field changed")
    finally:
        greeting.close()
        silent.close()
        if not os.environ.get("KEEP"):
            d.remove()
        else:
            print("kept", d.path)


def silent_modem(listener, stop):
    """A Hayes modem on a TCP null-modem cable: OK to every command, nothing ever to a dial."""
    listener.settimeout(300)
    try:
        conn, _ = listener.accept()
    except OSError:
        return
    with conn:
        conn.settimeout(0.5)
        line = b""
        while not stop.is_set():
            try:
                data = conn.recv(256)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            for byte in data:
                if byte == 13:
                    if line.upper().startswith(b"AT") and not line.upper().startswith(b"ATD"):
                        conn.sendall(b"\r\nOK\r\n")
                    line = b""
                elif byte != 10:
                    line += bytes([byte])


def test_esc_during_the_countdown_is_no_attempt(build):
    d = e2elib.ProgramDirectory(build, prefix="halverin-autodial-esc-", copy=True)
    listener = e2elib.listening_socket(60)
    stop = threading.Event()
    modem = threading.Thread(target=silent_modem, args=(listener, stop), daemon=True)
    try:
        first_start(d, {"HALVERIN_COM1": "none", "HALVERIN_LPT1": "none"})
        far = entry("Far Away BBS", "5550100", "FAR", dial_time=200)
        d.write("FRIENDS.PHN", far)
        d.write("FRIENDS.AUT", control_record(1, far, (2, 55), (3, 30), (0, 5)) + bytes(4 * 101))
        modem.start()
        status = d.file("exit-status")
        env = {"HALVERIN_COM1": "tcp:127.0.0.1:%d" % listener.getsockname()[1], "HALVERIN_LPT1": "none",
               "HALVERIN_CLOCK": "02:54:50"}
        with tmuxlib.Session(e2elib.saving_shell("./halverin FAST AUTO=FRIENDS.AUT", status), cwd=str(d.path),
                             env=env) as s:
            s.wait_for("THIS COMPUTER IS NOT IDLE!", timeout=30)
            s.wait_until(lambda sc: "5550100" in sc and "THIS COMPUTER" not in sc, timeout=60,
                         what="the dialling screen")
            s.send_escape()
            code = e2elib.saved_exit_code(status, timeout=60)
            screen = s.capture()
            check(code == 0, "the run ends the program (got %r)" % code, screen)
            check("Far Away BBS - No attempt made to connect" in report_lines(screen),
                  "ESC while counting down: no attempt", screen)
    finally:
        stop.set()
        listener.close()
        d.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_three_boards_unattended, test_esc_during_the_countdown_is_no_attempt]))
