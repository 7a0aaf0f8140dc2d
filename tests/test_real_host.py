"""Calls to a real Unix host (tests/realhost.py: inetutils telnetd, /bin/login,
bash, lrzsz) through the built-in modem, from terminal mode.

HALVERIN runs in tmux in a program directory as installed (the shipped
HALVERIN.PTL: XHAL rows and lrzsz rows), dials ATDT 127.0.0.1:PORT and logs
in. Then, typed at the host's shell as a user would:

- Zmodem, Ymodem and Xmodem 1K both ways (sz/rz, sb/rb, sx/rx on the host;
  PgDn / PgUp and the protocol's key in HALVERIN, except for Zmodem, which
  the host's program starts), each file checked by its
  SHA-256, and after each the host's prompt on the screen with nothing the
  host's shell took for a command;
- Ctrl-C to a program on the host: telnetd flushes with urgent data, and
  nothing of it shows.
"""

import hashlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import realhost  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from test_transfer import Halverin, random_file  # noqa: E402

# What a stray telnet byte looks like in the code page: F2h (DM), FFh (IAC).
STRAY = ("\u2265", "\u00a0")
NOT_A_COMMAND = "command not found"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def rows(screen):
    return screen.split("\n")[:24]


def at_prompt(host):
    """The host's prompt is on the last line of text on the terminal screen: the shell waits for a
    command. (The prompt may stand over, or after, what a program left on that line, such as rz's
    start text or the glyphs of a Zmodem start frame.)"""
    def predicate(screen):
        text = [r.rstrip() for r in rows(screen) if r.strip()]
        return bool(text) and (host.prompt in text[-1] or text[-1].endswith(host.prompt.rstrip()))
    return predicate


def log_in(h, host):
    h.terminal_mode()
    h.s.send_text("ATDT " + host.address)
    h.s.send_keys("Enter")
    h.s.wait_for("login:", timeout=60)
    h.s.send_text(host.user)
    h.s.send_keys("Enter")
    h.s.wait_for("Password:", timeout=60)
    h.s.send_text(host.password)
    h.s.send_keys("Enter")
    h.s.wait_until(at_prompt(host), timeout=60, what="the host's prompt after logging in")


def command(h, host, text, until):
    """Types a command line at the host's prompt and waits for what it shows."""
    h.s.send_text(text)
    h.s.send_keys("Enter")
    return h.s.wait_for(until, timeout=60)


def mark(h, host, text):
    """A line of its own on the screen before the next step (the host's screen codes show as text on
    the TTY display, so the screen is not cleared)."""
    command(h, host, "echo %s-$((0))" % text, text + "-0")
    h.s.wait_until(at_prompt(host), timeout=60, what="the prompt after " + text)


def after_transfer(h, host, what):
    """Back on the terminal screen with the host's prompt showing and nothing taken for a command."""
    h.s.wait_until(h.status_bar, timeout=180, what="%s: the terminal screen back" % what)
    screen = e2elib.screen_when(h.s, at_prompt(host), timeout=60)
    check(at_prompt(host)(screen), "%s: the host's prompt shows after the transfer" % what, screen)
    check(NOT_A_COMMAND not in screen, "%s: the host's shell took nothing for a command" % what, screen)
    screen = h.s.capture()
    check(not any(c in screen for c in STRAY), "%s: no telnet byte on the screen" % what, screen)
    # The call goes on: a command and its answer.
    command(h, host, "echo still-$((20+22))", "still-42")


# (what, protocol key, host command for a download, host command for an upload, size,
#  name the download is saved as, whether the name is asked)
PROTOCOLS = [
    ("Zmodem", "z", "sz -b {name}", "rz -b -E", 200 * 1024, "{name}", False),
    ("Ymodem", "y", "sb -b {name}", "rb -b -E", 60 * 1024, "{name}", False),
    # Xmodem carries no name nor length: a size of whole 1 KB blocks arrives unpadded.
    ("Xmodem 1K", "k", "sx -k {name}", "rx -c {name}", 20 * 1024, "GOT.BIN", True),
]


def test_transfers_both_ways(build):
    with realhost.RealHost() as host, Halverin(build) as h:
        log_in(h, host)
        for seed, (what, key, download, upload, size, saved, named) in enumerate(PROTOCOLS, start=1):
            # The host sends.
            name = "down%d.bin" % seed
            data = random_file(host.home / name, size, seed=seed)
            data = data[:size] if named else data
            host.write(name, data)
            mark(h, host, "download%d" % seed)
            h.s.send_text(download.format(name=name))
            h.s.send_keys("Enter")
            if key != "z":  # Zmodem starts by itself
                h.pick("PgDn", key, "Download Menu")
            if named:
                h.answer_prompt("Enter the filename to be downloaded.", saved)
            h.transfer_runs()
            after_transfer(h, host, what + " download")
            got = h.dir.path / "DOWNLOAD" / saved.format(name=name)
            got = got.read_bytes() if got.exists() else b""
            check(sha(got) == sha(data), "%s download: SHA-256 matches (%d bytes of %d)" %
                  (what, len(got), len(data)))

            # The host receives.
            name = "UP%d.BIN" % seed
            data = random_file(h.dir.path / "UPLOAD" / name, size, seed=10 + seed)
            if named:
                data = data[:size]
                (h.dir.path / "UPLOAD" / name).write_bytes(data)
            mark(h, host, "upload%d" % seed)
            h.s.send_text(upload.format(name=name))
            h.s.send_keys("Enter")
            if key != "z":  # rz's start offers the prompt by itself
                h.pick("PgUp", key, "Upload Menu")
            h.answer_prompt("Enter the filename to be uploaded.", name)
            h.transfer_runs()
            after_transfer(h, host, what + " upload")
            got = host.home / name
            got = got.read_bytes() if got.exists() else b""
            check(sha(got) == sha(data), "%s upload: SHA-256 matches (%d bytes of %d)" %
                  (what, len(got), len(data)))


def test_interrupt_on_the_host(build):
    """Ctrl-C to a running program: telnetd flushes its output and sends IAC DM as urgent data."""
    with realhost.RealHost() as host, Halverin(build) as h:
        log_in(h, host)
        for attempt in range(3):
            command(h, host, "echo start-$((1+%d)); cat" % attempt, "start-%d" % (1 + attempt))
            h.s.send_keys("C-c")
            screen = h.s.wait_until(lambda sc: "^C" in sc and at_prompt(host)(sc), timeout=60,
                                    what="the prompt after Ctrl-C")
            check(not any(c in screen for c in STRAY), "Ctrl-C %d: no telnet byte on the screen" % attempt,
                  screen)
        screen = command(h, host, "echo after-$((3*3))", "after-9")
        check(not any(c in screen for c in STRAY), "after Ctrl-C: no telnet byte on the screen", screen)


if __name__ == "__main__":
    sys.exit(e2elib.main([test_transfers_both_ways, test_interrupt_on_the_host],
                         errors=(tmuxlib.TmuxError, realhost.FixtureError)))
