"""Memory and key answers of HALVERIN under a flood: terminal mode in tmux,
the built-in modem dialled to a loopback peer that sends a number of MiB as
fast as the socket takes them, each flood ending with a line the bench waits
for on the screen:

- text lines;
- NULs;
- one endless control sequence: ESC [, a million parameters, then parameter
  bytes without end, at last a final byte (on the ANSI display).

Prints the program's resident set (largest seen, sampled every 0.2 s, and the
kernel's high-water mark) before and after each, and how long F1 takes to
show the help page while the flood runs (several samples; the time includes
tmux's capture, a few ms).

    python3 bench/halverin_flood_rss.py [--build build] [--mib 1024] [--floods text,nuls,sequence]
"""

import argparse
import os
import pathlib
import socket
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from test_transfer import Halverin  # noqa: E402


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def program_pid(directory):
    program = os.path.realpath(str(directory / "halverin"))
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == program:
                    return int(entry)
            except OSError:
                pass
    return None


class Flooder:
    """One call: waits to be told, then sends each flood in turn."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.floods = []
        self.start = threading.Semaphore(0)
        self.sending = threading.Event()  # set while a flood's bulk is being sent
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        conn, _ = self.server.accept()
        conn.sendall(b"flood peer ready\r\n")
        for head, block, mib, end in self.floods:
            self.start.acquire()
            self.sending.set()
            conn.sendall(head)
            for _ in range(mib * (1 << 20) // len(block)):
                conn.sendall(block)
            self.sending.clear()
            conn.sendall(end)
        self.start.acquire()
        conn.close()


SEQUENCE = "one endless sequence"
HELP = "KEYSTROKES WHEN ON LINE IN TERMINAL MODE"
SAMPLES = 5


def key_answer(h, peer):
    """F1 pressed during the flood: seconds until the help page shows, or None when the flood ended
    before the page showed. The page is closed again."""
    pressed = time.monotonic()
    h.s.send_keys("F1")
    while HELP not in h.s.capture():
        if time.monotonic() - pressed > 60:
            raise SystemExit("F1 not answered in 60 s")
    answered = time.monotonic() - pressed
    during = peer.sending.is_set()
    h.s.send_keys("Escape")
    h.s.wait_gone(HELP, timeout=60)
    return answered if during else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--floods", default="text,nuls,sequence", help="which floods, in this order")
    args = parser.parse_args()
    text = b"".join(b"line %06d of the flood: the quick brown fox jumps over the lazy dog\r\n" % i
                    for i in range(14000))[: 1 << 20]
    peer = Flooder()
    million = b"\x1b[" + b"1;" * 1000000
    floods = {"text": ("text", (b"", text, args.mib, b"\r\nEND OF TEXT FLOOD\r\n")),
              "nuls": ("NULs", (b"", b"\0" * (1 << 20), args.mib, b"\r\nEND OF NUL FLOOD\r\n")),
              "sequence": (SEQUENCE, (million, b"0123456789;" * 95325, args.mib, b"m\r\nEND OF SEQUENCE FLOOD\r\n"))}
    chosen = [floods[name] for name in args.floods.split(",")]
    names = [name for name, _ in chosen]
    peer.floods = [flood for _, flood in chosen]
    with Halverin(args.build) as h:
        h.terminal_mode()
        pid = program_pid(h.dir.path)
        h.s.send_text("ATDT 127.0.0.1:%d" % peer.port)
        h.s.send_keys("Enter")
        h.s.wait_for("flood peer ready", timeout=60)
        print("connected: RSS %d KB" % status_kb(pid, "VmRSS"), flush=True)
        for (_, _, mib, end), name in zip(peer.floods, names):
            if name == SEQUENCE:
                # The teletype display shows a sequence as text: the ANSI display parses it.
                h.s.send_keys("M-m")
                h.s.wait_for("MODIFY DISPLAY TYPE TO ANSI (Y/N)?", timeout=60)
                h.s.send_keys("y")
                h.s.wait_until(lambda sc: "\u2502ANSI \u2502" in sc.split("\n")[24], timeout=60,
                               what="ANSI on the status bar")
            largest = 0
            answers = []
            started = time.monotonic()
            peer.start.release()
            marker = end.decode().split("\r\n")[-2]
            # The key samples are spread over the flood's first seconds; then the flood runs to its end.
            next_key = started + 1.0
            while marker not in h.s.capture():
                largest = max(largest, status_kb(pid, "VmRSS"))
                if len(answers) < SAMPLES and time.monotonic() >= next_key and peer.sending.is_set():
                    answer = key_answer(h, peer)
                    if answer is not None:
                        answers.append(answer)
                    next_key = time.monotonic() + 1.0
                time.sleep(0.2)
            keys = ", ".join("%.0f" % (a * 1000) for a in answers) + " ms" if answers else "none (the flood ended first)"
            print("%d MiB of %s in %.0f s: RSS now %d KB, largest sampled %d KB, high-water mark %d KB; "
                  "F1 answered in %s" %
                  (mib, name, time.monotonic() - started, status_kb(pid, "VmRSS"), largest,
                   status_kb(pid, "VmHWM"), keys), flush=True)
        peer.start.release()


if __name__ == "__main__":
    main()
