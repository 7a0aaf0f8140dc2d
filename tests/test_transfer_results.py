"""Transfers a real host begins, and what HALVERIN tells of them (tests/realhost.py: telnetd,
login, bash, lrzsz; HALVERIN in tmux with the shipped HALVERIN.PTL, dialled through the built-in
modem from terminal mode). Typed at the host's shell:

- sz of a file with nobody pressing a key: the download starts by itself, the program's text
  shows in a window on HALVERIN's screen, the file arrives whole, the result line names it with
  its size, the log names it;
- rz: the upload prompt is offered by itself; the file named there arrives whole and is logged;
- sz -f of a full path: rz refuses the name; the result line shows rz's failure and the log has it;
- a call cut while sz sends: the failure and the partial file with its size.
"""

import hashlib
import os
import pathlib
import signal
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2elib  # noqa: E402
import realhost  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402
from test_real_host import at_prompt, command, log_in, mark  # noqa: E402
from test_transfer import Halverin, random_file  # noqa: E402


def sha(data):
    return hashlib.sha256(data).hexdigest()


def grouped(n):
    return "{:,}".format(n).replace(",", " ")


def log_text(h):
    return h.dir.read("HALVERIN.LOG").decode("latin-1") if h.dir.exists("HALVERIN.LOG") else ""


def result_line(h, text, timeout=120):
    """The result line once it shows (its window's rows joined)."""
    screen = h.s.wait_for(text, timeout=timeout)
    rows = screen.split("\n")
    at = next(i for i, r in enumerate(rows) if text in r)
    parts = []
    while at < len(rows) and rows[at].strip().startswith("\u2502"):
        parts.append(rows[at].strip().strip("\u2502").strip())
        at += 1
    return screen, " ".join(parts)


def dismiss(h):
    h.s.send_keys("Enter")
    h.s.wait_until(h.status_bar, timeout=60, what="the terminal screen back after the result line")


def test_downloads_and_uploads_start_by_themselves(build):
    with realhost.RealHost() as host, Halverin(build) as h:
        log_in(h, host)
        data = random_file(host.home / "dl.bin", 300000, seed=41)
        host.write("dl.bin", data)
        mark(h, host, "download")
        h.s.send_text("sz -b dl.bin")
        h.s.send_keys("Enter")
        # Nobody presses a key: the program's window comes up, then the result line.
        screen = h.s.wait_until(lambda sc: "Zmodem download" in sc and not h.status_bar(sc), timeout=60,
                                what="the Zmodem download window")
        check("\u2550" in screen or "\u2500" in screen, "the program's window is framed", screen)
        screen, line = result_line(h, "Zmodem download complete:")
        check("dl.bin, %s bytes," % grouped(len(data)) in line and "KB/s" in line,
              "the result line names the file and its size: %r" % line, screen)
        got = h.dir.path / "DOWNLOAD" / "dl.bin"
        got = got.read_bytes() if got.exists() else b""
        check(sha(got) == sha(data), "the download arrives whole (%d bytes of %d)" % (len(got), len(data)))
        # The result line stays until a key.
        time.sleep(0.5)
        check("Zmodem download complete:" in h.s.capture(), "the result line stays until a key or 5 s")
        dismiss(h)
        check(" - Download [dl.bin]" in log_text(h), "the log names the file", log_text(h))
        # The host's sz may lose its closing "OO" (see test_real_host): a stray line at its shell goes.
        h.s.send_keys("C-u")
        h.s.send_keys("Enter")

        # rz on the host: the upload prompt by itself.
        up = random_file(h.dir.path / "UPLOAD" / "Up File.bin", 50000, seed=42)
        mark(h, host, "upload")
        h.s.send_text("rz -b -E")
        h.s.send_keys("Enter")
        h.answer_prompt("Enter the filename to be uploaded.", "Up File.bin")
        screen, line = result_line(h, "Zmodem upload complete:")
        check("Up File.bin, %s bytes," % grouped(len(up)) in line, "the upload's result line: %r" % line, screen)
        dismiss(h)
        got = host.home / "Up File.bin"
        got = got.read_bytes() if got.exists() else b""
        check(sha(got) == sha(up), "the upload arrives whole (%d bytes of %d)" % (len(got), len(up)))
        check(" + Upload [Up File.bin]" in log_text(h), "the log names the upload", log_text(h))
        h.s.send_keys("C-u")
        command(h, host, "echo still-$((20+22))", "still-42")


def test_failures_name_their_cause_and_the_partial_file(build):
    with realhost.RealHost() as host, Halverin(build) as h:
        log_in(h, host)
        host.write("refused.bin", random_file(host.home / "refused.bin", 1000, seed=43))
        mark(h, host, "refused")
        # A full path as the name: rz refuses it.
        h.s.send_text("sz -b -f %s" % (host.home / "refused.bin"))
        h.s.send_keys("Enter")
        screen, line = result_line(h, "Zmodem download failed (exit")
        check("Security Violation" in line or "rz:" in line, "the failure shows rz's own words: %r" % line, screen)
        dismiss(h)
        check("Zmodem download failed (exit" in log_text(h), "the log has the failure", log_text(h))
        h.s.send_keys("C-u")
        h.s.send_keys("Enter")
        command(h, host, "echo on-$((2+2))", "on-4")

        # Ctrl-C at HALVERIN while sz sends, once part of the file is here: rz ends and leaves it.
        big = os.urandom(64 * 1024 * 1024)
        host.write("big.bin", big)
        partial = h.dir.path / "DOWNLOAD" / "big.bin"
        mark(h, host, "interrupt")
        sz_started(h, host, "sz -b big.bin", partial)
        h.s.send_keys("C-c")
        screen, line = result_line(h, "Zmodem download failed (exit")
        size = partial.stat().st_size if partial.exists() else 0
        check(0 < size < len(big), "part of the file is left (%d bytes)" % size)
        check("; partial file big.bin, %s bytes" % grouped(size) in line,
              "the result line names the partial file and its size: %r" % line, screen)
        dismiss(h)
        check("partial file big.bin" in log_text(h), "the log has the result line", log_text(h))
        h.s.send_keys("C-u")
        h.s.send_keys("Enter")

        # The call cut while sz sends: the host's sz is stopped once part of the file is here, then
        # every connection to the host ends. rz removes what it had received; the line says what is left.
        partial.unlink()
        mark(h, host, "cut")
        sz_started(h, host, "sz -b big.bin", partial)
        for pid in realhost._processes_of(host._uid):
            os.kill(pid, signal.SIGSTOP)
        host.cut_calls()
        screen, line = result_line(h, "Zmodem download failed (exit")
        if partial.exists():
            check("; partial file big.bin, %s bytes" % grouped(partial.stat().st_size) in line,
                  "the cut call's result line names the partial file: %r" % line, screen)
        else:
            check("partial" not in line, "no partial file is named when none is left: %r" % line, screen)
        dismiss(h)


def sz_started(h, host, text, partial):
    """Types the command and waits until part of the file has arrived."""
    h.s.send_text(text)
    h.s.send_keys("Enter")
    deadline = time.monotonic() + 60
    while not (partial.exists() and partial.stat().st_size > 0) and time.monotonic() < deadline:
        time.sleep(0.005)
    check(partial.exists(), "the download has begun", h.s.capture())


if __name__ == "__main__":
    sys.exit(e2elib.main([test_downloads_and_uploads_start_by_themselves,
                          test_failures_name_their_cause_and_the_partial_file],
                         errors=(tmuxlib.TmuxError, realhost.FixtureError)))
