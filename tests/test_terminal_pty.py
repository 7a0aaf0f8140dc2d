"""Terminal mode over a real tty: a socat pty pair with a small modem on the far end.

socat joins two ptys; HALVERIN's COM1 is one of them (HALVERIN_COM1=/dev/pts/N,
a device path driven through termios), and the test plays a Hayes modem on
the other: it echoes what is typed, answers AT with OK, dials ATDT HOST:PORT
over TCP to the loopback test server, relays the call, and says NO CARRIER
when the server hangs up. A pty has no modem lines, so the cable counts as a
live peer (carrier on) while the far end is open; after NO CARRIER the modem
ends socat (the cable goes dead), and carrier drops. HALVERIN FAST runs in tmux
from a fresh program directory as in the built-in modem test."""

import os
import pathlib
import re
import select
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import test_terminal_modem as common  # noqa: E402
import tmuxlib  # noqa: E402

from e2elib import check  # noqa: E402
from test_terminal_modem import BAR  # noqa: E402


class PtyPair:
    def __init__(self):
        self.proc = subprocess.Popen(["socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"],
                                     stderr=subprocess.PIPE, text=True)
        names = []
        deadline = time.monotonic() + 30
        while len(names) < 2 and time.monotonic() < deadline:
            line = self.proc.stderr.readline()
            m = re.search(r"PTY is (\S+)", line)
            if m:
                names.append(m.group(1))
        if len(names) < 2:
            raise tmuxlib.TmuxError("socat did not report its ptys")
        self.halverin_side, self.modem_side = names

    def close(self):
        e2elib.stop_process(self.proc)


class PtyModem:
    """A Hayes modem on a tty: command mode with echo, ATD to TCP, data mode until the peer closes."""

    connect_reply = b"\r\nCONNECT 2400\r\n"
    watched = False  # a test that sets no_carrier_shown once NO CARRIER is on the screen

    def __init__(self, path, drop_line):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.drop_line = drop_line
        self.error = None
        self.no_carrier_shown = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def write(self, data):
        os.write(self.fd, data)

    def run(self):
        try:
            line = b""
            while True:
                data = os.read(self.fd, 256)
                if not data:
                    return
                self.write(data)  # command echo
                line += data
                while b"\r" in line:
                    command, line = line.split(b"\r", 1)
                    command = command.strip().upper()
                    if command.startswith(b"ATD"):
                        self.call(command[3:].lstrip(b"TP").strip().decode())
                        return
                    if command.startswith(b"AT"):
                        self.write(b"\r\nOK\r\n")
        except OSError as e:
            self.error = e

    def call(self, address):
        host, port = address.rsplit(":", 1)
        conn = socket.create_connection((host, int(port)), timeout=30)
        self.write(self.connect_reply)
        with conn:
            while True:
                ready, _, _ = select.select([conn, self.fd], [], [], 120)
                if not ready:
                    return
                if conn in ready:
                    data = conn.recv(256)
                    if not data:
                        break
                    self.write(data)
                if self.fd in ready:
                    conn.sendall(os.read(self.fd, 256))
        self.write(b"\r\nNO CARRIER\r\n")
        # The call had no CONNECT on screen when carrier came (the cable was
        # live from the start), so the port runs at 300 bit/s; the last bytes
        # leave the UART's FIFO at its time-out pace. Let them arrive first:
        # until a test that watches has seen NO CARRIER, else for 2.5 s.
        self.no_carrier_shown.wait(60 if self.watched else 2.5)
        self.drop_line()  # a pty keeps no carrier line: the cable itself goes away


def run(build):
    directory = common.make_program_directory(build)
    workdir = directory.path
    server = common.BbsServer()
    pair = PtyPair()
    try:
        modem = PtyModem(pair.modem_side, pair.close)
        modem.watched = True
        with common.start_halverin(workdir, pair.halverin_side) as s:
            common.through_first_start(s)
            s.send_keys("Down", "Down", "Enter")
            # A live cable: the terminal is online at once and counts the call as answered.
            row = s.wait_until(lambda sc: sc.split("\n")[24].startswith(" AUTO ANSWER MODE  "), timeout=30,
                               what="the status bar of an answered call").split("\n")[24]
            check(BAR + "TTY  " + BAR in row, "status bar fields", row)
            s.send_text("AT")
            s.send_keys("Enter")
            s.wait_for("OK", timeout=30)
            screen = common.call_the_server(s, server, expect_named=False, on_no_carrier=modem.no_carrier_shown.set)
            check("NO CARRIER" in screen, "NO CARRIER after the server hung up", screen)
            check(modem.error is None, "modem: %s" % modem.error)
            common.quit_with_questions(s)
    finally:
        server.close()
        pair.close()
        directory.remove()


if __name__ == "__main__":
    sys.exit(e2elib.main([run], tools=("tmux", "socat")))
