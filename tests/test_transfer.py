"""File transfers and the shell from a call through the built-in modem.

HALVERIN runs in tmux (80 x 25) in a program directory as installed (the
programs, the shipped HALVERIN.PTL), COM1 on the built-in modem. In terminal
mode it dials a loopback BBS that, once the caller types "go", runs an lrzsz
program on the connection and reports its exit code when it ends. The BBS is
raw TCP or speaks telnet (negotiates binary, doubles 255 in its data).

- Zmodem, started by sz without a key: a 300 KB file arrives whole in the
  download directory, over a raw and over a telnet call (on the raw one
  beside a file of the same name, which is kept); the log names the file;
  the call goes on after it.
- Zmodem, rz's start offers the prompt: a file typed there is received by rz
  on the BBS.
- PgDn / PgUp, Xmodem 1K (XHAL): from sx -k, to rx.
- A protocol whose program is missing: error 31; one that never ends is
  stopped with Ctrl-C; the call goes on.
- ALT-D: the shell shows the on-line notice, HALDCMD is set, halverin started
  in it refuses to start, exit returns to the same call.
"""

import os
import pathlib
import random
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import ptlfixture  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

TITLE = " HALVERIN COMMUNICATIONS SOFTWARE version 1.50 "
OFFLINE_BAR = "HALVERIN version 1.50 Terminal"
IAC = 255
SE, SB, WILL, WONT, DO, DONT = 240, 250, 251, 252, 253, 254
BINARY, ECHO, SGA = 0, 1, 3

MISSING = ("M", "Missing", "NOSUCH.EXE", "NOSUCH.EXE")
HANGING = ("H", "Hangs", "sleep 600", "sleep 600")


class TelnetCoding:
    """The server side of telnet data: commands from the caller removed, 255 undoubled; 255 doubled
    toward it."""

    def __init__(self):
        self.state = "data"

    def decode(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.state = "option"
                elif b == SB:
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sub":
                if b == IAC:
                    self.state = "subiac"
            elif self.state == "subiac":
                self.state = "data" if b == SE else "sub"
        return bytes(out)

    @staticmethod
    def encode(data):
        return data.replace(b"\xff", b"\xff\xff")


class Bbs(e2elib.LoopbackServer):
    """One call: a greeting; when the caller types "go" the command runs on the connection; once it
    has ended and the caller types "ok" and Enter, its exit code is reported; then lines typed are
    echoed until the caller hangs up."""

    def __init__(self, command, cwd, telnet=False, echoes=None, pace=None):
        self.command = command
        self.cwd = cwd
        self.telnet = telnet
        self.echoes = echoes  # hangs up after that many
        self.pace = pace  # bytes a second toward the caller, None: as fast as it goes
        self.hung_up = threading.Event()  # the caller hung up while the command ran
        self.coding = TelnetCoding() if telnet else None
        self.returncode = None
        self.finished = threading.Event()
        super().__init__(timeout=300)

    def decode(self, data):
        return self.coding.decode(data) if self.coding else data

    def encode(self, data):
        return self.coding.encode(data) if self.coding else data

    def read_until(self, conn, marker, got):
        while marker not in got:
            data = conn.recv(4096)
            if not data:
                raise OSError("caller hung up")
            got += self.decode(data)
        return got

    def serve(self, conn):
        conn.settimeout(120)
        if self.telnet:
            conn.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY]))
        conn.sendall(self.encode(b"Test BBS\r\nType go to start: "))
        self.read_until(conn, b"go", bytearray())
        conn.sendall(self.encode(b"\r\nStarting\r\n"))
        proc = subprocess.Popen(self.command, cwd=self.cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)

        def to_program():
            try:
                while not self.finished.is_set():
                    if not select.select([conn], [], [], 0.05)[0]:
                        continue
                    data = conn.recv(65536)
                    if not data:
                        self.hung_up.set()
                        break
                    proc.stdin.write(self.decode(data))
                    proc.stdin.flush()
            except (OSError, ValueError):
                pass

        reader = threading.Thread(target=to_program, daemon=True)
        reader.start()
        while True:
            data = proc.stdout.read1(1024 if self.pace else 65536)
            if not data:
                break
            try:
                conn.sendall(self.encode(data))
            except OSError:
                self.hung_up.set()
                proc.kill()
                break
            if self.pace:
                time.sleep(len(data) / self.pace)
        self.returncode = proc.wait()
        self.finished.set()
        reader.join()
        # The caller's program may still be ending: the report waits for the caller to ask.
        self.read_until(conn, b"ok\r", bytearray())
        conn.sendall(self.encode(b"\r\nDONE rc=%d\r\n" % self.returncode))
        got = bytearray()
        while True:
            got = self.read_until(conn, b"\r", got)
            line, _, got = bytes(got).partition(b"\r")
            got = bytearray(got)
            conn.sendall(self.encode(b"\r\nECHO " + line.strip() + b"\r\n"))
            if self.echoes is not None:
                self.echoes -= 1
                if self.echoes == 0:
                    time.sleep(1)
                    return


def random_file(path, size, seed):
    rnd = random.Random(seed)
    data = bytes(rnd.getrandbits(8) for _ in range(size))
    data += b"\xff" * 300 + b"\x18\x11\x13\xff\xff" * 50  # IAC runs and Zmodem's escaped bytes
    path.write_bytes(data)
    return data


class Halverin:
    """One halverin in tmux in an installed program directory, taken to the main menu."""

    def __init__(self, build, definitions=None, command=None):
        """command: the pane's shell line (default: halverin, its exit status saved to exit-status)."""
        self.dir = e2elib.ProgramDirectory(build, prefix="halverin-transfer-", copy=True)
        if definitions is not None:
            self.dir.write("HALVERIN.PTL", ptlfixture.table(definitions))
        for d in ("UPLOAD", "DOWNLOAD"):
            (self.dir.path / d).mkdir()
        env = {"HALVERIN_COM1": "modem", "HALVERIN_LPT1": "none", "COMSPEC": "/bin/sh"}
        if os.environ.get("HALVERIN_TRACE"):
            env["HALVERIN_TRACE"] = os.environ["HALVERIN_TRACE"]
        self.s = tmuxlib.Session(command or e2elib.saving_shell("./halverin FAST", "exit-status"),
                                 cwd=str(self.dir.path), env=env)

    def __enter__(self):
        self.s.start()
        screen = self.s.wait_until(lambda sc: "PRESS ANY KEY" in sc or TITLE in sc, timeout=30,
                                   what="the configuration warning or the title screen")
        if TITLE not in screen:
            self.s.send_keys("Enter")
            e2elib.exit_configuration_menu(self.s)
        e2elib.title_to_main_menu(self.s)
        return self

    def terminal_mode(self):
        self.s.send_keys("Down", "Down", "Enter")
        self.s.wait_for(OFFLINE_BAR, timeout=30)
        self.s.wait_gone("INITIALISING SERIAL PORT", timeout=30)

    def __exit__(self, *exc):
        self.s.kill()
        self.dir.remove()

    def dial(self, bbs, prefix=""):
        self.terminal_mode()
        self.s.send_text("ATDT %s127.0.0.1:%d" % (prefix, bbs.port))
        self.s.send_keys("Enter")
        self.s.wait_for("Type go to start:", timeout=30)

    def go(self):
        # "go" alone starts the BBS: an ENTER after it would reach the program, or a prompt a
        # transfer the BBS begins opens by itself.
        self.s.send_text("go")
        self.s.wait_for("Starting", timeout=30)

    def pick(self, key, hot_key, menu):
        self.s.send_keys(key)
        self.s.wait_for(menu, timeout=30)
        self.s.send_text(hot_key)

    def answer_prompt(self, prompt, name=None):
        self.s.wait_for(prompt, timeout=30)
        if name is not None:
            self.s.send_text(name)
        self.s.send_keys("Enter")

    def transfer_by_hand(self, bbs, upload, hot_key, name, what):
        """A raw call, the BBS started, the protocol picked (PgUp for an upload, PgDn for a download;
        hot_key None: the remote's Zmodem start offers the prompt by itself), the file named, the
        program run and the call going on after it: the screen then."""
        self.dial(bbs, "raw:")
        self.go()
        word = "Upload" if upload else "Download"
        if hot_key is not None:
            self.pick("PgUp" if upload else "PgDn", hot_key, word + " Menu")
        self.answer_prompt("Enter the filename to be %sed." % word.lower(), name)
        self.transfer_runs()
        return self.still_online(what)

    def status_bar(self, screen):
        return "\u2502TTY  \u2502" in screen.split("\n")[24]

    def transfer_runs(self):
        """The terminal screen makes way for the program."""
        self.s.wait_until(lambda sc: not self.status_bar(sc), timeout=30, what="the transfer program started")

    def still_online(self, what):
        """Back on the terminal screen, the BBS reports its program's end and echoes a typed line: the
        call goes on."""
        self.s.wait_until(self.status_bar, timeout=120, what="the terminal screen back")
        self.s.send_text("ok")
        self.s.send_keys("Enter")
        self.s.wait_for("DONE rc=", timeout=30)
        self.s.send_text("still here")
        self.s.send_keys("Enter")
        screen = self.s.wait_for("ECHO still here", timeout=30)
        check(OFFLINE_BAR not in screen, "%s: the call goes on afterwards" % what, screen)
        return screen


def wait_file(path, size, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.stat().st_size >= size:
            return path.read_bytes()
        time.sleep(0.1)
    return path.read_bytes() if path.exists() else None


def test_zmodem_download(build):
    for telnet in (False, True):
        what = "zmodem download over a %s call" % ("telnet" if telnet else "raw")
        with tempfile.TemporaryDirectory() as bbs_dir:
            data = random_file(pathlib.Path(bbs_dir) / "big.bin", 300 * 1024, seed=1 + telnet)
            bbs = Bbs(["sz", "-b", "big.bin"], bbs_dir, telnet=telnet)
            try:
                with Halverin(build) as h:
                    h.dial(bbs, "" if telnet else "raw:")
                    # A file of that name is there already (raw call only): rz -E keeps it.
                    existing = h.dir.path / "DOWNLOAD" / "big.bin"
                    if not telnet:
                        existing.write_bytes(b"keep me")
                    # sz's start begins the download without a key (its window may hide "Starting").
                    h.s.send_text("go")
                    h.transfer_runs()
                    got = wait_file(existing if telnet else h.dir.path / "DOWNLOAD" / "big.bin.0", len(data))
                    screen = h.still_online(what)
                    if not telnet:
                        check(existing.read_bytes() == b"keep me", "%s: the existing file is kept" % what)
                    log = h.dir.read("HALVERIN.LOG") if h.dir.exists("HALVERIN.LOG") else b""
                    logged = b" - Download [big.bin]" if telnet else b" - Download [big.bin.0]"
                    check(logged in log and b"UNKNOWN FILE" not in log,
                          "%s: the log names the file rz wrote, log %r" % (what, log))
                    check(bbs.returncode == 0, "%s: sz ended with %s" % (what, bbs.returncode), screen)
                    check(got == data, "%s: the file arrives byte for byte (%s bytes of %d)" %
                          (what, None if got is None else len(got), len(data)))
            finally:
                bbs.close()


def test_zmodem_upload(build):
    with tempfile.TemporaryDirectory() as bbs_dir:
        bbs = Bbs(["rz", "-b", "-E"], bbs_dir)
        try:
            with Halverin(build) as h:
                data = random_file(h.dir.path / "UPLOAD" / "send me.bin", 100 * 1024, seed=7)
                # rz's start offers the upload prompt without a key.
                screen = h.transfer_by_hand(bbs, True, None, "send me.bin", "zmodem upload")
                check(bbs.returncode == 0, "zmodem upload: rz ended with %s" % bbs.returncode, screen)
                got = pathlib.Path(bbs_dir) / "send me.bin"
                check(got.exists() and got.read_bytes() == data, "zmodem upload: rz has the file whole")
        finally:
            bbs.close()


def test_xmodem_1k(build):
    with tempfile.TemporaryDirectory() as bbs_dir:
        data = random_file(pathlib.Path(bbs_dir) / "x.bin", 5 * 1024 + 100, seed=3)
        bbs = Bbs(["sx", "-k", "x.bin"], bbs_dir)
        try:
            with Halverin(build) as h:
                screen = h.transfer_by_hand(bbs, False, "k", "got.bin", "xmodem 1K download")
                # The name keeps the case typed.
                got = wait_file(h.dir.path / "DOWNLOAD" / "got.bin", len(data), timeout=30)
                log = h.dir.read("HALVERIN.LOG") if h.dir.exists("HALVERIN.LOG") else b""
                check(b" - Download [got.bin]" in log, "xmodem 1K download: logged, log %r" % log)
                check(got is not None and got[:len(data)] == data and set(got[len(data):]) <= {0x1A},
                      "xmodem 1K download: the blocks hold the file, padded with 1Ah", screen)
        finally:
            bbs.close()
    with tempfile.TemporaryDirectory() as bbs_dir:
        bbs = Bbs(["rx", "-c", "in.bin"], bbs_dir)
        try:
            with Halverin(build) as h:
                data = random_file(h.dir.path / "UPLOAD" / "UP.BIN", 3 * 1024 + 5, seed=4)
                screen = h.transfer_by_hand(bbs, True, "k", "up.bin", "xmodem 1K upload")
                check(bbs.returncode == 0, "xmodem 1K upload: rx ended with %s" % bbs.returncode, screen)
                got = pathlib.Path(bbs_dir) / "in.bin"
                got = got.read_bytes() if got.exists() else b""
                check(got[:len(data)] == data, "xmodem 1K upload: rx has the file (%d bytes)" % len(got))
        finally:
            bbs.close()


def test_missing_program_and_shell(build):
    with tempfile.TemporaryDirectory() as bbs_dir:
        bbs = Bbs(["true"], bbs_dir)
        try:
            with Halverin(build, ptlfixture.SHIPPED + [MISSING, HANGING]) as h:
                h.dial(bbs, "raw:")
                h.go()
                h.pick("PgDn", "m", "Download Menu")
                screen = h.s.wait_for("ERROR #31 - NOSUCH.EXE NOT FOUND!", timeout=30)
                h.s.wait_gone("ERROR #31", timeout=30)
                # A program that never ends is stopped from the keyboard.
                h.pick("PgUp", "h", "Upload Menu")
                h.transfer_runs()
                h.s.send_keys("C-c")
                screen = h.s.wait_until(h.status_bar, timeout=30, what="the terminal screen after Ctrl-C")
                check(OFFLINE_BAR not in screen, "Ctrl-C: the call is still up", screen)

                h.s.send_keys("M-d")
                h.s.wait_for("Enter EXIT to return to HALVERIN...", timeout=30)
                screen = e2elib.screen_when(h.s, lambda sc: "YOU ARE ON LINE!" in sc)
                check("YOU ARE ON LINE!" in screen, "shell: the on-line notice", screen)
                h.s.send_text("echo marker=$HALDCMD")
                h.s.send_keys("Enter")
                h.s.wait_for("marker=TRUE", timeout=30)
                h.s.send_text("./halverin FAST; echo rc=$?")
                h.s.send_keys("Enter")
                h.s.wait_for("rc=1", timeout=30)
                screen = e2elib.screen_when(h.s, lambda sc: "Halverin is already running!" in sc)
                check("Halverin is already running!" in screen, "shell: halverin refuses to start", screen)
                h.s.send_text("exit")
                h.s.send_keys("Enter")
                screen = h.s.wait_for("Type go to start:", timeout=30)
                check(OFFLINE_BAR not in screen, "shell: back on the same call", screen)
                h.still_online("shell and missing program")
        finally:
            bbs.close()


def directory_entry(name, number, script, protocol):
    """One 94-byte dialling directory record: 2400 8-N-1, TELETYPE, called before (no new-system question)."""
    return struct.pack("<30s20s15s8sHcHHBBBcBBBBiH", name.encode(), number.encode(), b"", script.encode(), 2400,
                       b"N", 1, 8, 0, 1, 0, protocol.encode(), 0, 0, 1, 60, 0, 5)


def test_dialled_entry(build):
    """A directory entry with Zmodem as its protocol and a script still to be learnt: PgDn opens the
    list on Zmodem; sz's start downloads, and the learnt script holds the download."""
    with tempfile.TemporaryDirectory() as bbs_dir:
        data = random_file(pathlib.Path(bbs_dir) / "entry.bin", 50 * 1024, seed=9)
        bbs = Bbs(["sz", "-b", "entry.bin"], bbs_dir, echoes=1)
        try:
            with Halverin(build) as h:
                (h.dir.path / "SCRIPTS").mkdir()
                zmodem = 1 + [d[1] for d in ptlfixture.SHIPPED].index("Zmodem")
                h.dir.write("HALVERIN.PHN", directory_entry("ZMODEM BOARD", "raw:127.0.0.1:%d" % bbs.port, "ZBOARD",
                                                            chr(64 + zmodem)))
                h.s.send_keys("Enter")
                screen = h.s.wait_for("ZMODEM BOARD", timeout=30)
                h.s.send_keys("d")
                h.s.wait_for("Type go to start:", timeout=30)
                h.s.send_keys("PgDn")
                screen = h.s.wait_for("Download Menu", timeout=30)
                zmodem_row = next((r for r in screen.split("\n") if "Z - Zmodem" in r), "")
                h.s.send_keys("Escape")
                h.s.wait_gone("Download Menu", timeout=30)
                check(zmodem_row, "dialled entry: the list shows Zmodem", screen)
                h.s.send_text("go")
                h.transfer_runs()
                got = wait_file(h.dir.path / "DOWNLOAD" / "entry.bin", len(data))
                h.still_online("dialled entry")
                check(got == data, "dialled entry: the entry's protocol downloads the file whole")
                h.s.wait_for("Dialling Directory", timeout=30)
                learnt = h.dir.path / "SCRIPTS" / "ZBOARD.SPT"
                text = learnt.read_bytes() if learnt.exists() else b""
                lines = text.split(b"\r\n")
                check(b"DOWNLOAD" in lines and lines[lines.index(b"DOWNLOAD") - 1].startswith(b"RECEIVE \""),
                      "dialled entry: the learnt script holds RECEIVE and a bare DOWNLOAD, found %r" % text)
        finally:
            bbs.close()


def test_protocol_editor(build):
    """Configuration menu, Protocols: the shipped list with its blank item, a new definition stored."""
    with Halverin(build) as h:
        h.s.send_keys("Down", "Enter")
        h.s.wait_for("CONFIGURATION MENU", timeout=30)
        h.s.send_keys("Home", "Down", "Down", "Down", "Enter")
        h.s.wait_for("Select Menu", timeout=30)
        screen = e2elib.screen_when(h.s, lambda sc: "Y - Ymodem" in sc and "ENTER to Select" in sc)
        for item in ("X - Xmodem", "K - Xmodem 1K", "Z - Zmodem", "Y - Ymodem"):
            check(item in screen, "protocol list: %s" % item, screen)
        check("ESC to Abort : DEL to Delete : ENTER to Select" in screen, "protocol list: its help line", screen)
        h.s.send_keys("End", "Enter")
        h.s.wait_for("PROTOCOL DEFINITIONS", timeout=30)
        screen = e2elib.screen_when(h.s, lambda sc: "*COMPORT   - This returns the current serial port" in sc)
        check("*COMPORT   - This returns the current serial port being used" in screen,
              "entry screen: the variables explained", screen)
        h.s.send_text("q")
        h.s.send_keys("Enter")
        h.s.send_text("Quiet Zmodem")
        h.s.send_keys("Enter")
        h.s.send_text("sz -q -b *FNAME")
        h.s.send_keys("Enter")
        h.s.send_text("rz -q -b -E")
        h.s.send_keys("F10")
        h.s.wait_for("Q - Quiet Zmodem", timeout=30)
        h.s.send_keys("Escape")
        h.s.wait_for("CONFIGURATION MENU", timeout=30)
        e2elib.exit_configuration_menu(h.s)
        h.s.wait_for("MAIN MENU", timeout=30)
        data = h.dir.read("HALVERIN.PTL")
        check(len(data) == 7 * ptlfixture.RECORD and data[1] == 6, "HALVERIN.PTL holds six definitions")
        check(data[6 * ptlfixture.RECORD:] == ptlfixture.definition("Q", "Quiet Zmodem", "sz -q -b *FNAME",
                                                                    "rz -q -b -E"),
              "the new definition is the last record")


if __name__ == "__main__":
    sys.exit(e2elib.main([test_protocol_editor, test_dialled_entry, test_zmodem_download, test_zmodem_upload, test_xmodem_1k,
                          test_missing_program_and_shell],
                         programs=("halverin", "xhal"), tools=("tmux", "sz", "rz", "sx", "rx")))
