#!/usr/bin/env python3
"""xhal's command line, exit codes and screens: the usage screen left on the
terminal, the codes of bad command lines, no carrier, and the transfer screen in tmux while a
file goes to lrzsz's rx (aborted with ESC) and comes from its sx.

    python3 tests/test_xhal_screen.py --build BUILD
"""

import concurrent.futures
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

YELLOW, LIGHT_CYAN, LIGHT_GREEN, WHITE, LIGHT_RED, LIGHT_MAGENTA, RED, BLUE, BLACK = 14, 11, 10, 15, 12, 13, 4, 1, 0


def pc_fg(cell):
    if cell.fg is None:
        return 7
    colour = tmuxlib.ANSI_TO_PC.get(cell.fg, -1)
    return colour + 8 if cell.bold and colour < 8 else colour


def pc_bg(cell):
    return 0 if cell.bg is None else tmuxlib.ANSI_TO_PC.get(cell.bg, -1)


class Peer:
    """A socat pty with a command (or nothing) on its other side."""

    def __init__(self, directory, command="sleep 60", carrier=None):
        self.link = Path(directory) / ("tty%d" % id(self))
        self.proc = e2elib.socat_pty(self.link, command, directory)
        self.com = str(self.link) + (",carrier=" + carrier if carrier else "")

    def stop(self):
        e2elib.stop_process(self.proc)


def in_pane(command, directory):
    """A shell line for the pane that keeps the program's exit code in a file."""
    return e2elib.saving_shell(command, Path(directory) / "code")


def exit_code(directory, timeout=30.0):
    return e2elib.saved_exit_code(Path(directory) / "code", timeout)


def run_headless(build, directory, args, com):
    env = e2elib.headless_environment(com, Path(directory) / "trace")
    r = subprocess.run([str(build / "xhal")] + args, env=env, cwd=directory, capture_output=True, timeout=60)
    trace = (Path(directory) / "trace").read_text(errors="replace") if (Path(directory) / "trace").exists() else ""
    return r.returncode, r.stdout.decode(errors="replace"), trace, r.stderr.decode(errors="replace")


USAGE_LINES = [
    "XHAL Xmodem version 1.3",
    "Written for HALVERIN COMMUNICATIONS SOFTWARE",
    "",
    "Usage : XHAL COMport [PortNumber] BAUD [BaudRate] Command [Options] Path/File",
    "",
    "Where",
    "",
    "PortNumber = The COM port to use, between 1 and 4. (Default is COM1)",
    "BaudRate   = The speed of the transfer, being one of 300, 1200, 2400, 4800,",
    "             9600 or 19200 baud. If the parameter is omitted then the baud",
    "             rate at which the serial port is currently set is used.",
    "Command    = SX to send data to the remote system",
    "             RX to receive data from the remote system",
    "Options    = -C for CRC mode transfers",
    "             -K for Xmodem 1K transfers",
    "             or Xmodem Checksum if omitted",
    "Path/File  = The name of the file to be sent or the destination of those being",
    "             received. Wildcards are not permitted.",
]


MESSAGES = {1: "ERROR ON OPENING FILE!", 8: "BAD ARGUMENTS PASSED TO PROGRAM - CONSULT DOCUMENTATION!",
            9: "BAD COMMAND LINE SWITCH GIVEN!", 10: "INVALID BAUD RATE PASSED!", 11: "INVALID PORT NUMBER PASSED!"}


def exit_codes(build):
    """Each case: (arguments, expected code, expected on the line). The port is
    a pty with nobody answering; codes 8 and up come before any transfer."""
    directory = tempfile.mkdtemp(prefix="xhal_codes_")
    try:
        Path(directory, "f.bin").write_bytes(b"x" * 10)
        cases = [
            ([], 0, "untouched"),  # the divisor is read only after the usage check and COMPORT
            (["/?"], 0, "untouched"),
            (["//help"], 0, "untouched"),
            (["COMPORT", "5", "RX", "f"], 11, "untouched"),
            (["comport", "x", "sx", "f"], 11, "untouched"),
            (["COMPORT", "2", "RX", "f"], 11, "untouched"),  # no UART at COM2
            (["BAUD", "57600", "RX", "f"], 10, "rate read"),
            (["RX", "-Z", "f"], 9, "rate read"),
            (["BAUD", "9600", "f.bin"], 8, "set"),  # no RX or SX: after the port has been opened and set
            (["BAUD", "9600", "RX"], 1, "set"),
            (["SX"], 1, "set"),
            (["SX", "missing.bin"], 1, "set"),
        ]

        def one(case):
            args, expected, port = case
            sub = tempfile.mkdtemp(dir=directory)
            shutil.copy(Path(directory, "f.bin"), sub)
            peer = Peer(sub)
            try:
                code, out, trace, errors = run_headless(build, sub, args, peer.com)
            finally:
                peer.stop()
            check(code == expected, "%s: code %s, expected %s" % (args, code, expected))
            touched = " control " in trace  # opening the port writes the modem control register
            if port == "untouched":
                check(not touched, "%s: the port was not touched" % args)
            elif port == "set":
                check("line 9600 8N1" in trace or args == ["SX"] or args == ["SX", "missing.bin"],
                      "%s: the port was set to 9600 8N1" % args)
                check(touched, "%s: the port was opened" % args)
            if expected == 0:
                check(out.rstrip("\n").split("\n") == USAGE_LINES, "%s: usage text left on the console" % args)
            else:
                # The result stays on the screen (left on the console) and, without a terminal, on standard error.
                message = MESSAGES[expected]
                lines = out.rstrip("\n").split("\n")
                check(lines[-1].strip() == message, "%s: result left on the console: %r" % (args, lines[-1]))
                check(errors.splitlines()[-1:] == [message], "%s: result on standard error: %r" % (args, errors))
            if args[:2] == ["COMPORT", "2"]:
                said = "COM2 is not wired: set HALVERIN_COM2 to a device, tcp:HOST:PORT or modem"
                check(said in out, "COMPORT 2 without a line says so: %r" % out)

        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            list(pool.map(one, cases))

        # SIGTERM while waiting for the receiver: the port is released (the
        # modem control register put back: RTS off as found) and the program ends.
        peer = Peer(directory)
        try:
            env = e2elib.headless_environment(peer.com, Path(directory) / "term.trace")
            proc = subprocess.Popen([str(build / "xhal"), "SX", "f.bin"], env=env, cwd=directory,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            trace = Path(directory) / "term.trace"
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not (trace.exists() and "RTS=1" in trace.read_text()):
                time.sleep(0.02)
            proc.terminate()
            code = proc.wait(30)
            controls = [line for line in trace.read_text().splitlines() if " control " in line]
            check(code == 128 + 15, "SIGTERM: exit code %s" % code)
            check(len(controls) == 2 and controls[-1].endswith("DTR=0 RTS=0"),
                  "SIGTERM: modem control put back: %s" % controls)
        finally:
            peer.stop()

        # No carrier on the line: 7 before the file is touched.
        peer = Peer(directory, carrier="off")
        try:
            code, _, _, _ = run_headless(build, directory, ["SX", "f.bin"], peer.com)
            check(code == 7, "no carrier when sending: code %s" % code)
            code, _, _, _ = run_headless(build, directory, ["RX", "new.bin"], peer.com)
            check(code == 7, "no carrier when receiving: code %s" % code)
            check(not Path(directory, "new.bin").exists(), "no carrier: no file created")
        finally:
            peer.stop()
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def usage_on_a_terminal(build, directory):
    """On a terminal the usage screen is left behind when the program ends:
    printed after the terminal is given back, with its colours."""
    import fcntl
    import pty
    import re
    import struct
    import termios
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, TERM="xterm-256color", HALVERIN_COM1="none")
    proc = subprocess.Popen([str(build / "xhal")], stdin=slave, stdout=slave, stderr=slave, env=env, cwd=directory)
    os.close(slave)
    output = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    os.close(master)
    check(proc.wait(30) == 0, "usage on a terminal: exit code 0")
    text = output.decode(errors="replace")
    start = text.rfind("\x1b[?1049l")  # after the terminal is given back (the normal screen)
    check(start >= 0, "usage on a terminal: the terminal was given back first")
    printed = text[start:].split("\r", 1)[-1] if start >= 0 else text
    lines = printed.split("\r\n")
    plain = [re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b>", "", line) for line in lines]
    check(plain[:len(USAGE_LINES)] == USAGE_LINES, "usage on a terminal: text %r" % plain[:3])

    def colour_at(line, column):
        """SGR foreground in effect at a 1-based column of a printed line, as a PC colour."""
        fg, col = None, 0
        line = re.sub(r"\x1b\[[0-9;?]*[A-Za-ln-z]|\x1b>", "", line)  # all but colour changes
        for token in re.findall(r"\x1b\[([0-9;]*)m|(.)", line):
            if token[1]:
                col += 1
                if col == column:
                    return fg
            else:
                for p in token[0].split(";"):
                    if p and 30 <= int(p) <= 37:
                        fg = tmuxlib.ANSI_TO_PC[int(p) - 30]
                    elif p and 90 <= int(p) <= 97:
                        fg = tmuxlib.ANSI_TO_PC[int(p) - 90 + 8]
        return None

    if len(lines) >= len(USAGE_LINES):
        check(colour_at(lines[0], 1) == YELLOW, "usage on a terminal: banner in yellow")
        check(colour_at(lines[3], 1) == LIGHT_CYAN, "usage on a terminal: usage line in light cyan")
        check(colour_at(lines[5], 1) == WHITE, "usage on a terminal: Where in white")
        for r in range(7, 17):
            check(colour_at(lines[r], 12) == LIGHT_GREEN and colour_at(lines[r], 14) == WHITE,
                  "usage on a terminal: term names light green, text white (line %d)" % (r + 1))
        check(colour_at(lines[17], 14) == WHITE, "usage on a terminal: the last line is not recoloured")


def value(lines, row):
    return lines[row - 1][27:73].rstrip()


@contextlib.contextmanager
def xhal_in_tmux(build, directory, peer_command, args):
    """xhal with args in tmux, COM1 a pty to peer_command paced at the bit rate (so the screen can be
    watched during the transfer); the peer is stopped at the end."""
    peer = Peer(directory, peer_command)
    try:
        # The pane stays after the program, to show what it left on the terminal.
        with tmuxlib.Session(in_pane([str(build / "xhal")] + args, directory) + "; sleep 60",
                             env={"HALVERIN_COM1": peer.com + ",pace=on"},
                             cwd=directory) as s:
            yield s
    finally:
        peer.stop()


def send_screen_in_tmux(build, directory):
    """A 1K send at 9600 bit/s to rx: the transfer screen, its counters, ESC."""
    Path(directory, "big.bin").write_bytes(os.urandom(20000))
    with xhal_in_tmux(build, directory, "rx -c out.bin", ["baud", "9600", "sx", "-k", "big.bin"]) as s:
        s.wait_for("PRESS ESC TO ABORT TRANSFER", 30)
        # The counters of a block (bytes, rate, time) are written one after another.
        screen = s.wait_until(lambda text: value(text.split("\n"), 16) not in ("", "0") and
                              value(text.split("\n"), 17).isdigit() and value(text.split("\n"), 18).endswith("sec."),
                              30, what="bytes sent")
        lines = screen.split("\n")
        cells = tmuxlib.parse_cells(s.capture(colours=True))
        check(lines[0][49:76] == "PRESS ESC TO ABORT TRANSFER", "send screen: abort hint at column 50, row 1")
        blink = tmuxlib.cell_at(cells, 50, 1)
        check(blink.blink and pc_fg(blink) == LIGHT_RED, "send screen: hint blinks in light red")
        labels = {12: "FILE NAME", 13: "FILE SIZE", 14: "PROTOCOL MODE", 15: "BLOCK NUMBER", 16: "BYTES SENT",
                  17: "CHARS PER SECOND", 18: "ELAPSED TIME", 19: "BLOCK ERRORS", 20: "TOTAL ERRORS"}
        for row, label in labels.items():
            check(lines[row - 1][5:5 + len(label)] == label, "send screen: label %s" % label)
            c = tmuxlib.cell_at(cells, 6, row)
            check(pc_fg(c) == WHITE and pc_bg(c) == BLUE, "send screen: %s white on blue" % label)
        check(value(lines, 12) == "big.bin", "send screen: file name %r" % value(lines, 12))
        check(value(lines, 13) == "20000", "send screen: file size %r" % value(lines, 13))
        check(value(lines, 14) == "Xmodem-1k CRC", "send screen: mode %r" % value(lines, 14))
        check(pc_fg(tmuxlib.cell_at(cells, 28, 14)) == LIGHT_GREEN, "send screen: mode in light green")
        check(value(lines, 16).isdigit() and int(value(lines, 16)) % 1024 == 0, "send screen: bytes sent")
        check(value(lines, 17).isdigit(), "send screen: chars per second %r" % value(lines, 17))
        check(value(lines, 18).endswith("sec.") and " min. " in value(lines, 18), "send screen: elapsed time")
        check(value(lines, 20) == "0", "send screen: no errors")
        check(lines[9][1] == "\u2554" and lines[21][74] == "\u255d", "send screen: double-line box 2-75, 10-22")
        s.send_keys("Escape")
        screen = s.wait_for("YOU HAVE ABORTED TRANSFER!", 30, colours=True)
        row24 = s.capture().split("\n")[23]
        message = " YOU HAVE ABORTED TRANSFER! "
        start = row24.find(message.strip())
        check(start - 1 == (80 - len(message)) // 2, "abort: message centred on row 24")
        c = tmuxlib.cell_at(tmuxlib.parse_cells(screen), start + 1, 24)
        check(pc_fg(c) == WHITE and pc_bg(c) == RED, "abort: white on red")
        code = exit_code(directory)
        check(code == 2, "abort: exit code %s" % code)
        left = s.capture()
        check("YOU HAVE ABORTED TRANSFER!" in left and "PROTOCOL MODE" in left,
              "abort: the result stays on the terminal after the program", left)


def receive_screen_in_tmux(build, directory):
    Path(directory, "src.bin").write_bytes(os.urandom(3000))
    with xhal_in_tmux(build, directory, "sx src.bin", ["BAUD", "38400", "RX", "-C", "in.bin"]) as s:
        screen = s.wait_for("TRANSFER COMPLETED WITHOUT ERROR", 60)
        lines = screen.split("\n")
        cells = tmuxlib.parse_cells(s.capture(colours=True))
        check(any(line.startswith("Testing for support of CRC...") for line in lines),
              "receive screen: CRC test line")
        check(not any(line.startswith("Resorting") for line in lines), "receive screen: no fall-back line")
        check(lines[15][5:19] == "BYTES RECEIVED", "receive screen: BYTES RECEIVED label")
        check(lines[12][5:14] != "FILE SIZE", "receive screen: no FILE SIZE row")
        check(value(lines, 14) == "Xmodem CRC", "receive screen: mode %r" % value(lines, 14))
        check(value(lines, 16) == "3072", "receive screen: bytes %r" % value(lines, 16))
        check(value(lines, 15) == "24", "receive screen: blocks %r" % value(lines, 15))
        check(value(lines, 21) == "END OF TRANSMISSION", "receive screen: end message %r" % value(lines, 21))
        check(pc_fg(tmuxlib.cell_at(cells, 28, 21)) == LIGHT_MAGENTA, "receive screen: end message colour")
        check(lines[23][1:33] == "TRANSFER COMPLETED WITHOUT ERROR", "receive screen: success at column 2")
        check(pc_fg(tmuxlib.cell_at(cells, 2, 24)) == LIGHT_RED, "receive screen: success in light red")
        code = exit_code(directory)
        check(code == 0, "receive: exit code %s" % code)
        left = s.capture()
        check("TRANSFER COMPLETED WITHOUT ERROR" in left and "END OF TRANSMISSION" in left,
              "receive: the result stays on the terminal after the program", left)
        data = Path(directory, "src.bin").read_bytes()
        check(Path(directory, "in.bin").read_bytes() == data + b"\x1a" * 72, "receive: file as sent, padded")


def main():
    build = e2elib.arguments().build
    if e2elib.missing(build, programs=("xhal",), tools=("socat", "sx", "rx", "tmux")):
        return 1
    started = time.monotonic()
    dirs = [tempfile.mkdtemp(prefix="xhal_screen_") for _ in range(3)]
    jobs = [lambda: exit_codes(build), lambda: usage_on_a_terminal(build, dirs[0]),
            lambda: send_screen_in_tmux(build, dirs[1]), lambda: receive_screen_in_tmux(build, dirs[2])]
    try:
        e2elib.run_parallel(jobs, workers=4)
    finally:
        for d in dirs:
            shutil.rmtree(d, ignore_errors=True)
    return e2elib.result(started)


if __name__ == "__main__":
    sys.exit(main())
