"""Logon scripts and a paced line against a real Unix host (tests/realhost.py:
inetutils telnetd, /bin/login, bash, lrzsz) through the built-in modem.

1. A directory entry for the host names a script that does not exist: the
   first call learns it while the test logs in by hand and runs a command,
   then exits; the second call replays it with nobody typing, logs in and
   runs the command again on the host.
2. A script that downloads with Zmodem (sz on the host), then waits for what
   the host's shell prints after sz ends, uploads (rz on the host) and waits
   again: both RECEIVEs match at once (no smart guess, no error), and both
   files arrive whole.
3. COM1 set to `modem,pace=on`: a Zmodem download through the protocol list
   (PgDn) arrives whole and is logged.
"""

import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import realhost  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from test_real_host import after_transfer, at_prompt, command, log_in, mark, sha  # noqa: E402
from test_scripts import configuration, directory_entry  # noqa: E402
from test_transfer import Halverin, random_file  # noqa: E402

ENTRY = "REAL HOST"
# The configuration's upload and download paths, under the program path.
UPLOADS, DOWNLOADS = "UP", "DOWN"
SCRIPT = "REALHOST"
DIRECTORY_TITLE = "Dialling Directory HALVERIN"
# A login on a loaded machine may take a while: each RECEIVE waits this long before guessing.
SCRIPT_TIMEOUT = 60
PROTOCOL_OFFSET = 83  # the entry's protocol letter in its 94-byte record: "A" is the list's first row
# The command the calls run: the file on the host counts the calls that reached the shell.
RUN = "echo called >> calls.txt; echo ran-$((6*7))"


class ScriptedHost:
    """HALVERIN in tmux in an installed program directory with a script path and one directory entry
    for the host (Zmodem, the host's password, the script SCRIPT), on the directory screen."""

    def __init__(self, build, host):
        self.host = host
        self.dir = e2elib.ProgramDirectory(build, prefix="halverin-rhscripts-", copy=True)
        for d in ("SPT", UPLOADS, DOWNLOADS):
            (self.dir.path / d).mkdir()
        cfg = bytearray(configuration(self.dir.program_path()))
        cfg[3562:3564] = SCRIPT_TIMEOUT.to_bytes(2, "little")
        self.dir.write("HALVERIN.CFG", bytes(cfg))
        entry = bytearray(directory_entry(ENTRY, host.address, host.password, SCRIPT))
        entry[PROTOCOL_OFFSET:PROTOCOL_OFFSET + 1] = b"D"  # Zmodem, the shipped list's fourth row
        self.dir.write("HALVERIN.PHN", bytes(entry))
        (self.dir.path / "HALVERIN.PHN").chmod(0o600)
        self.s = tmuxlib.Session(cfgfixture.command(), env=cfgfixture.environment("modem"), cwd=str(self.dir.path))

    def __enter__(self):
        self.s.start()
        self.s.wait_for("MAIN MENU", timeout=30)
        self.s.send_keys("Enter")
        self.s.wait_for(ENTRY, timeout=30)
        return self

    def __exit__(self, *exc):
        self.s.kill()
        self.dir.remove()

    def dial(self):
        self.s.send_keys("d")
        self.s.wait_gone(DIRECTORY_TITLE, timeout=60)

    def back_in_directory(self, what):
        """The host hung up after exit: the directory again."""
        return self.s.wait_until(lambda sc: DIRECTORY_TITLE in sc, timeout=120, what="the directory after " + what)

    def script_path(self):
        return self.dir.path / "SPT" / (SCRIPT + ".SPT")

    def log(self):
        path = self.dir.path / "HALVERIN.LOG"
        return path.read_text(encoding="latin-1") if path.exists() else ""

    def errors(self):
        path = self.dir.path / "HALVERIN.ERF"
        return path.read_text(encoding="latin-1") if path.exists() else ""


def calls_made(host, count, timeout=120):
    """Waits until the host's calls file holds count lines; its lines."""
    path = host.home / "calls.txt"
    deadline = time.monotonic() + timeout
    while True:
        lines = path.read_text().splitlines() if path.exists() else []
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.1)


def status_flag(screen):
    return screen.split("\n")[24].rstrip()[-1:]


def test_learnt_script_replayed(build):
    with realhost.RealHost() as host, ScriptedHost(build, host) as h:
        s = h.s
        # 1. Learning while the test logs in.
        h.dial()
        s.wait_for("login:", timeout=60)
        s.wait_until(lambda sc: status_flag(sc) == "L", timeout=30, what="the status bar's learning flag")
        s.send_text(host.user)
        s.send_keys("Enter")
        s.wait_for("Password:", timeout=60)
        s.send_text(host.password)
        s.send_keys("Enter")
        s.wait_until(at_prompt(host), timeout=60, what="the host's prompt after logging in")
        command(h, host, RUN, "ran-42")
        s.wait_until(at_prompt(host), timeout=60, what="the host's prompt after the command")
        s.send_text("exit")
        s.send_keys("Enter")
        h.back_in_directory("the learning call")
        check(calls_made(host, 1) == ["called"], "learning call: the command ran on the host")
        learnt = h.script_path().read_bytes().decode("latin-1") if h.script_path().exists() else ""
        for line in ['RECEIVE "Password:"', 'SEND "%s#"' % host.user, 'SEND "*PASSWORD#"',
                     'RECEIVE "%s"' % host.prompt.rstrip(), 'SEND "%s#"' % RUN, 'SEND "exit#"']:
            check(line + "\r\n" in learnt, "learnt: %s" % line, learnt)
        check(learnt.index('SEND "*PASSWORD#"') < learnt.index('SEND "%s#"' % RUN) < learnt.index('SEND "exit#"'),
              "learnt: the replies in the order typed", learnt)
        check(host.password not in learnt, "learnt: no password in clear", learnt)

        # 2. The replay: nobody types.
        h.dial()
        lines = calls_made(host, 2)
        check(lines == ["called", "called"], "replayed call: the command ran on the host again (%r)" % lines)
        h.back_in_directory("the replayed call")
        log = h.log()
        check("WARNING" not in log, "replayed call: every prompt came as learnt (no smart answer)", log)
        check("ERROR" not in h.errors(), "replayed call: no error", h.errors())


def test_script_receive_after_transfers(build):
    with realhost.RealHost() as host, ScriptedHost(build, host) as h:
        down = random_file(host.home / "down.bin", 200 * 1024, seed=7)
        host.write("down.bin", down)
        up = random_file(h.dir.path / UPLOADS / "UP.BIN", 150 * 1024, seed=8)
        # After each transfer the script waits for what the shell prints once the host's program has
        # ended (the typed command's echo holds the sum, not its value), then records that it came.
        h.script_path().write_text("\r\n".join([
            ";Transfers, then the host's output after them",
            'RECEIVE "login:"',
            'SEND "%s#"' % host.user,
            'RECEIVE "Password:"',
            'SEND "*PASSWORD#"',
            'RECEIVE "%s"' % host.prompt,
            'SEND "sz -b down.bin; echo after-$((40+2))#"',
            # sz's first header: rz started before it would have its own start echoed by the host's tty.
            'RECEIVE "B00000000000000"',
            'DOWNLOAD "down.bin"',
            'RECEIVE "after-42"',
            'SEND "echo download >> calls.txt#"',
            'RECEIVE "%s"' % host.prompt,
            'SEND "rz -b -E; echo after-$((50+5))#"',
            'RECEIVE "waiting to receive"',
            'UPLOAD "UP.BIN"',
            'RECEIVE "after-55"',
            'SEND "echo upload >> calls.txt#"',
            'RECEIVE "%s"' % host.prompt,
            'SEND "exit#"',
            ""]), encoding="latin-1")
        h.dial()
        lines = calls_made(host, 2, timeout=300)
        h.back_in_directory("the scripted call")
        got = h.dir.path / DOWNLOADS / "down.bin"
        got = got.read_bytes() if got.exists() else b""
        check(sha(got) == sha(down), "DOWNLOAD: SHA-256 matches (%d bytes of %d)" % (len(got), len(down)))
        got = host.home / "UP.BIN"
        got = got.read_bytes() if got.exists() else b""
        check(sha(got) == sha(up), "UPLOAD: SHA-256 matches (%d bytes of %d)" % (len(got), len(up)))
        log = h.log()
        check(lines == ["download", "upload"], "the script went on after each transfer (%r)" % lines, log)
        check("WARNING" not in log, "each RECEIVE after a transfer matched at once (no smart answer)", log)
        check("ERROR" not in h.errors(), "no error", h.errors())


def test_paced_zmodem_download(build):
    h = Halverin(build)
    h.s.env["HALVERIN_COM1"] = "modem,pace=on"
    with realhost.RealHost() as host, h:
        log_in(h, host)
        data = random_file(host.home / "paced.bin", 60 * 1024, seed=9)
        host.write("paced.bin", data)
        mark(h, host, "paced")
        h.s.send_text("sz -b paced.bin")
        h.s.send_keys("Enter")
        # The download starts by itself on sz's first header.
        h.transfer_runs()
        after_transfer(h, host, "paced Zmodem download")
        got = h.dir.path / "DOWNLOAD" / "paced.bin"
        got = got.read_bytes() if got.exists() else b""
        check(sha(got) == sha(data), "paced download: SHA-256 matches (%d bytes of %d)" % (len(got), len(data)))
        log = h.dir.path / "HALVERIN.LOG"
        log = log.read_text(encoding="latin-1") if log.exists() else ""
        check(" - Download [" in log, "paced download: logged", log)


if __name__ == "__main__":
    sys.exit(e2elib.main([test_learnt_script_replayed, test_script_receive_after_transfers,
                          test_paced_zmodem_download],
                         errors=(tmuxlib.TmuxError, realhost.FixtureError)))
