"""Memory of HALVERIN under a flood: terminal mode in tmux, the built-in modem
dialled to a loopback peer that sends a number of MiB as fast as the socket
takes them (text lines, then NULs), each flood ending with a line the test
waits for on the screen. Prints the program's resident set (largest seen,
sampled every 0.2 s, and the kernel's high-water mark) before and after.

    python3 bench/halverin_flood_rss.py [--build build] [--mib 1024]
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
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        conn, _ = self.server.accept()
        conn.sendall(b"flood peer ready\r\n")
        for block, mib, end in self.floods:
            self.start.acquire()
            for _ in range(mib * (1 << 20) // len(block)):
                conn.sendall(block)
            conn.sendall(end)
        self.start.acquire()
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--mib", type=int, default=1024)
    args = parser.parse_args()
    text = b"".join(b"line %06d of the flood: the quick brown fox jumps over the lazy dog\r\n" % i
                    for i in range(14000))[: 1 << 20]
    peer = Flooder()
    peer.floods = [(text, args.mib, b"\r\nEND OF TEXT FLOOD\r\n"),
                   (b"\0" * (1 << 20), args.mib, b"\r\nEND OF NUL FLOOD\r\n")]
    with Halverin(args.build) as h:
        h.terminal_mode()
        pid = program_pid(h.dir.path)
        h.s.send_text("ATDT 127.0.0.1:%d" % peer.port)
        h.s.send_keys("Enter")
        h.s.wait_for("flood peer ready", timeout=60)
        print("connected: RSS %d KB" % status_kb(pid, "VmRSS"), flush=True)
        for (_, mib, end), name in zip(peer.floods, ("text", "NULs")):
            largest = 0
            started = time.monotonic()
            peer.start.release()
            marker = end.decode().strip()
            while marker not in h.s.capture():
                largest = max(largest, status_kb(pid, "VmRSS"))
                time.sleep(0.2)
            print("%d MiB of %s in %.0f s: RSS now %d KB, largest sampled %d KB, high-water mark %d KB" %
                  (mib, name, time.monotonic() - started, status_kb(pid, "VmRSS"), largest,
                   status_kb(pid, "VmHWM")), flush=True)
        peer.start.release()


if __name__ == "__main__":
    main()
