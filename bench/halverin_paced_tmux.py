#!/usr/bin/env python3
"""HALVERIN in terminal mode inside tmux (a real terminal), COM1 a pty paced at
57600 bit/s (",pace=on"): CPU per MiB of ANSI text shown, wall time against the
line's limit, and the system calls the program makes (strace -c, a run of its
own when strace is there). Not a test.
    bench/halverin_paced_tmux.py BUILD [KiB] [rounds] [--no-strace]"""

import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))
import e2elib  # noqa: E402
import test_terminal_modem as common  # noqa: E402
import test_terminal_pty as ptys  # noqa: E402
import tmuxlib  # noqa: E402

END = "END-OF-PACED-TEXT"
TERMINAL_TYPE_OFFSET = 3537  # byte of the directory defaults in HALVERIN.CFG: 0 teletype, 1 ANSI


def ansi_text(size):
    rng = random.Random(1)
    words = [b"the", b"quick", b"brown", b"fox", b"BBS", b"modem", b"line", b"text"]
    out = bytearray()
    while len(out) < size:
        out += b"\x1b[%d;%dm" % (rng.choice((0, 1)), 31 + rng.randrange(7))
        for _ in range(rng.randrange(3, 9)):
            out += rng.choice(words) + b" "
        if rng.random() < 0.2:
            out += b"\r\n"
    return bytes(out[:size]) + b"\x1b[0m\r\n" + END.encode() + b"\r\n"


def drain(fd):
    try:
        while os.read(fd, 4096):
            pass
    except OSError:
        pass


def cpu_of(pid):
    """Seconds the process has run on a CPU: to the nanosecond where the
    kernel keeps scheduler statistics, else in clock ticks."""
    try:
        return int(pathlib.Path("/proc/%d/schedstat" % pid).read_text().split()[0]) / 1e9
    except (OSError, IndexError, ValueError):
        fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def halverin_pid(session):
    shell = int(session.tmux("display-message", "-p", "#{pane_pid}").strip())
    for _ in range(100):
        out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(shell)], capture_output=True, text=True).stdout
        for line in out.split("\n"):
            parts = line.split()
            if len(parts) == 2 and parts[1] == "halverin":
                return int(parts[0])
        time.sleep(0.1)
    raise RuntimeError("halverin not found")


def one_run(build, size, strace=False):
    directory = e2elib.ProgramDirectory(build, prefix="halverin-paced-", copy=True)
    # A first start writes the configuration; then 57600 8N1 and the ANSI display.
    first = tmuxlib.Session("./halverin FAST", cwd=str(directory.path), env={"HALVERIN_COM1": "none"})
    try:
        first.start()
        common.through_first_start(first)
    finally:
        first.kill()
    cfg = bytearray(directory.read("HALVERIN.CFG"))
    cfg[3527:3534] = struct.pack("<H", 57600) + b"N" + struct.pack("<HH", 8, 1)
    cfg[TERMINAL_TYPE_OFFSET] = 1
    directory.write("HALVERIN.CFG", bytes(cfg))
    pair = ptys.PtyPair()
    far = os.open(pair.modem_side, os.O_RDWR | os.O_NOCTTY)
    command = "./halverin FAST"
    if strace:
        command = "strace -c -o %s ./halverin FAST" % directory.file("strace.txt")
    session = tmuxlib.Session(e2elib.saving_shell(command, "exit-status"), cwd=str(directory.path),
                              env={"HALVERIN_COM1": pair.halverin_side + ",pace=on", "HALVERIN_LPT1": "none"})
    try:
        session.start()
        e2elib.title_to_main_menu(session)
        session.send_keys("Home", "Down", "Down", "Enter")
        session.wait_until(lambda sc: "57600" in sc.split("\n")[24], timeout=30, what="terminal mode at 57600")
        pid = halverin_pid(session) if not strace else None
        text = ansi_text(size)
        # Whatever the modem side gets (nothing is typed) is drained.
        threading.Thread(target=drain, args=(far,), daemon=True).start()
        cpu0 = cpu_of(pid) if pid else 0
        start = time.monotonic()
        writer = threading.Thread(target=lambda: os.write(far, text))
        writer.start()
        session.wait_for(END, timeout=size / 5760 * 3 + 30)
        wall = time.monotonic() - start
        cpu = cpu_of(pid) - cpu0 if pid else 0
        writer.join()
        if strace:  # strace writes its summary when the program ends: leave terminal mode and the program
            session.send_keys("Escape")
            e2elib.screen_when(session, lambda sc: "MAIN MENU" in sc, timeout=10)
            session.send_keys("Escape")
            time.sleep(1)
            session.send_keys("y")
        return wall, cpu, len(text), directory.file("strace.txt") if strace else None
    finally:
        session.kill()
        os.close(far)
        pair.close()
        if not strace:
            directory.remove()


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    size = int(sys.argv[2] if len(sys.argv) > 2 else 256) * 1024
    rounds = int(sys.argv[3] if len(sys.argv) > 3 else 1)
    strace = "--no-strace" not in sys.argv
    per_mib = []
    for _ in range(rounds):
        wall, cpu, sent, _ = one_run(build, size)
        limit = sent * 10 / 57600
        per_mib.append(cpu / (sent / 1048576))
        print("paced 57600 bit/s into tmux: %d KiB in %.2f s (line limit %.2f s, %.1f %%), %.3f s CPU, %.2f s per MiB"
              % (size // 1024, wall, limit, 100 * wall / limit, cpu, per_mib[-1]), flush=True)
    if rounds > 1:
        print("median of %d rounds: %.2f s CPU per MiB" % (rounds, sorted(per_mib)[rounds // 2]), flush=True)
    if strace and subprocess.run(["sh", "-c", "command -v strace"], capture_output=True).returncode == 0:
        _, _, sent, summary = one_run(build, size, strace=True)
        for _ in range(50):
            if summary.exists() and "total" in summary.read_text():
                break
            time.sleep(0.2)
        lines = summary.read_text().split("\n") if summary.exists() else []
        print("system calls (strace -c, %d KiB), the most made first:" % (size // 1024))
        rows = [line for line in lines if len(line.split()) >= 5 and line.split()[0][0].isdigit()]
        rows.sort(key=lambda line: -int(line.split()[3]))
        print("\n".join(lines[:2] + rows[:10]))
        shutil.rmtree(summary.parent, ignore_errors=True)


if __name__ == "__main__":
    main()
