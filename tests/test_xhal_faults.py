#!/usr/bin/env python3
"""xhal against lrzsz (sx, rx) through a proxy that puts faults on the line:
bytes left over from before the start, every block damaged, a line gone
silent with the carrier up, CAN during the start wait, a C for a damaged
first block, a receiver that hangs up with its last answer, and bytes lost
or damaged inside blocks. The last runs on a row of seeds, xhal in both
directions beside lrzsz against itself with the same faults: xhal must
complete at least as many transfers intact, and never end with success and
a wrong file.

    python3 tests/test_xhal_faults.py --build BUILD
"""

import argparse
import os
import random
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import pty
import tty
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2elib  # noqa: E402
from e2elib import check  # noqa: E402
from test_xhal_lrzsz import Case, FaultLine, padded, tcp_peer  # noqa: E402

SOH, STX, EOT, ACK, NAK, CAN = 0x01, 0x02, 0x04, 0x06, 0x15, 0x18
C = ord("C")


class BlockDamage:
    """A hook that flips a data byte of the sends of chosen blocks: damage(number, send) says
    whether the send-th send (from 1) of block number is damaged."""

    def __init__(self, damage, offset=40):
        self.damage, self.offset = damage, offset
        self.window = bytearray()
        self.sends = {}
        self.countdown = -1
        self.damaged = 0

    def __call__(self, b, position):
        self.window = (self.window + bytes([b]))[-3:]
        if self.countdown > 0:
            self.countdown -= 1
            if self.countdown == 0:
                self.damaged += 1
                return bytes([b ^ 0x20])
        elif len(self.window) == 3 and self.window[0] in (SOH, STX) and self.window[1] + self.window[2] == 255:
            number = self.window[1]
            self.sends[number] = self.sends.get(number, 0) + 1
            if self.damage(number, self.sends[number]):
                self.countdown = self.offset
        return bytes([b])


def transfer(build, name, direction, switches, size, to_peer=None, to_near=None, stale=b"", timeout=None,
             peer_cmd=None):
    """xhal (sending when direction is "send") on a line handed over as fd:N, through a FaultLine to
    lrzsz. stale is already on the line when xhal starts. Returns (code, peer status, received bytes or
    None, sent data, the line)."""
    case = Case(build, name)
    try:
        data = random.Random(name).randbytes(size)
        (case.dir / "src.bin").write_bytes(data)
        crc = "-c " if "-C" in switches or "-K" in switches else ""
        peer_cmd = peer_cmd or ("rx %sout.bin" % crc) if direction == "send" else ("sx %ssrc.bin" % ("-k " if "-K" in switches else ""))
        proc, peer_port = tcp_peer(case, peer_cmd)
        ours, theirs = socket.socketpair()
        if stale:
            ours.sendall(stale)
        line = FaultLine(peer_port, to_peer, to_near, near_end=ours)
        line.start()
        word = "SX" if direction == "send" else "RX"
        try:
            code = case.run_xhal(["BAUD", "38400", word] + switches + ["src.bin" if word == "SX" else "out.bin"],
                                 "fd:%d" % theirs.fileno(), timeout=timeout, pass_fds=(theirs.fileno(),))
        except subprocess.TimeoutExpired:
            code = "timeout"
        theirs.close()
        line.join(15)
        status = e2elib.stop_process(proc)
        received = case.dir / "out.bin"
        return code, status, (received.read_bytes() if received.exists() else None), data, line
    finally:
        case.cleanup()


def ok_file(got, data):
    return got == padded(data)


# ---- one fault at a time ----

def stale_start_bytes(build):
    """NAKs the receiver sent before xhal opened the line are waiting; the last block is
    damaged once. No stale NAK may answer a block: the file arrives whole."""
    hook = BlockDamage(lambda number, send: number == 5 and send == 1)
    code, status, got, data, line = transfer(build, "stale", "send", [], 640, to_peer=hook,
                                             stale=bytes([NAK, NAK, NAK, C]))
    check(code == 0 and status == 0 and ok_file(got, data),
          "stale start bytes: xhal %s, rx %s, file whole %s" % (code, status, ok_file(got, data)))
    check(hook.damaged == 1, "stale start bytes: the last block was damaged once (%d)" % hook.damaged)


def xhal_pair(build, name, switches, size, to_peer=None, to_near=None):
    """xhal sending through a FaultLine to xhal receiving, both on lines handed over as fd:N.
    Returns (sender code, receiver code, line)."""
    case = Case(build, name)
    try:
        data = random.Random(name).randbytes(size)
        (case.dir / "src.bin").write_bytes(data)
        near, near_theirs = socket.socketpair()
        far, far_theirs = socket.socketpair()
        line = FaultLine(None, to_peer, to_near, near_end=near, far_end=far)
        line.start()
        env = e2elib.headless_environment("fd:%d" % far_theirs.fileno(), case.dir / "rx.trace")
        receiver = subprocess.Popen([str(build / "xhal"), "BAUD", "38400", "RX"] + switches + ["in.bin"], env=env,
                                    cwd=case.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    pass_fds=(far_theirs.fileno(),))
        far_theirs.close()
        try:
            sender = case.run_xhal(["BAUD", "38400", "SX"] + switches + ["src.bin"], "fd:%d" % near_theirs.fileno(),
                                   timeout=150, pass_fds=(near_theirs.fileno(),))
        except subprocess.TimeoutExpired:
            sender = "timeout"
        near_theirs.close()
        try:
            received = receiver.wait(150)
        except subprocess.TimeoutExpired:
            receiver.kill()
            received = "timeout"
        line.join(15)
        return sender, received, line
    finally:
        case.cleanup()


def every_block_damaged(build):
    """A line that damages every try of the second block. Two xhals on it: the
    receiver refuses ten times and cancels with CAN CAN (4), which ends the sender
    (3). Receiving from lrzsz sx: ten NAKs, then CAN CAN and 4."""
    hook = BlockDamage(lambda number, send: number == 2)
    sender, receiver, line = xhal_pair(build, "damaged xhal", ["-C"], 1024, to_peer=hook)
    check(receiver == 4 and sender == 3, "every block damaged, xhal to xhal: sender %s, receiver %s" %
          (sender, receiver))
    check(hook.sends.get(2, 0) == 11 and line.bytes("to_near").count(NAK) == 10,
          "every block damaged, xhal to xhal: 11 tries, 10 NAKs (%d, %d)" %
          (hook.sends.get(2, 0), line.bytes("to_near").count(NAK)))

    hook = BlockDamage(lambda number, send: number == 2)
    code, status, got, data, line = transfer(build, "damaged receive", "receive", ["-C"], 1024, to_near=hook)
    naks = line.bytes("to_peer").count(NAK)
    check(code == 4, "every block damaged, receiving: code %s" % code)
    check(naks == 10 and line.bytes("to_peer").endswith(bytes([CAN, CAN])),
          "every block damaged, receiving: ten NAKs then CAN CAN (%d NAKs, %d tries)" % (naks, hook.sends.get(2, 0)))
    check(got == data[:128], "every block damaged, receiving: the first block kept")


def silent_line(build, direction):
    """From the answer to the first block on, the line carries nothing, carrier up:
    xhal gives up after ten repeats (sending) or ten NAKs (receiving), each after 10 s."""
    def hook(b, position):
        return FaultLine.SILENT if b == ACK else bytes([b])

    hooks = {"to_near": hook} if direction == "send" else {"to_peer": hook}
    code, status, got, data, line = transfer(build, "silent " + direction, direction, ["-C"], 1024,
                                             timeout=200, **hooks)
    check(code == 4, "silent line, %s: code %s" % (direction, code))
    if direction == "send":
        sent = line.bytes("to_peer")
        sends = sum(1 for i in range(len(sent) - 2) if sent[i] == SOH and sent[i + 1] == 1 and sent[i + 2] == 254)
        check(sends == 11 and sent.endswith(bytes([CAN, CAN])),
              "silent line, sending: block 1 sent 11 times, then CAN CAN (%d)" % sends)
    else:
        answers = line.bytes("to_peer")
        check(answers.count(NAK) == 10 and answers.endswith(bytes([CAN, CAN])),
              "silent line, receiving: ten NAKs then CAN CAN (%d)" % answers.count(NAK))


def silent_sending(build):
    silent_line(build, "send")


def silent_receiving(build):
    silent_line(build, "receive")


def can_during_start_wait(build):
    """xhal sends without -C to rx -c, which asks with C only (every 14 s): CAN CAN
    arriving with the second C, well inside the start wait, ends it at once with code 3."""
    state = {"cs": 0}

    def to_near(b, position):
        if b == C:
            state["cs"] += 1
            return bytes([b, CAN, CAN]) if state["cs"] == 2 else bytes([b])
        return bytes([b])

    code, status, got, data, line = transfer(build, "can start", "send", [], 300, to_near=to_near, timeout=120,
                                             peer_cmd="rx -c out.bin")
    check(code == 3, "CAN during the start wait: code %s" % code)
    check(not any(b in (SOH, STX) for b in line.bytes("to_peer")), "CAN during the start wait: no block sent")


def c_for_damaged_first_block(build):
    """rx -c answers a damaged first block with C: xhal sends it again at once, not after
    its 10 s time-out (three damaged tries in a row)."""
    hook = BlockDamage(lambda number, send: number == 1 and send <= 3)
    code, status, got, data, line = transfer(build, "c first", "send", ["-C"], 1000, to_peer=hook)
    check(code == 0 and status == 0 and ok_file(got, data),
          "C for a damaged first block: xhal %s, rx %s, file whole %s" % (code, status, ok_file(got, data)))
    # Each C after the start asks for block 1 again; the next try follows at once.
    cs = [t for t, b in line.seen["to_near"] if b == C][1:]
    starts = [t for i, (t, b) in enumerate(line.seen["to_peer"])
              if b == SOH and i + 2 < len(line.seen["to_peer"]) and line.seen["to_peer"][i + 1][1] == 1
              and line.seen["to_peer"][i + 2][1] == 254]
    gaps = [min((s - c for s in starts if s > c), default=99) for c in cs]
    check(len(cs) == 3 and all(g < 5 for g in gaps),
          "C for a damaged first block: each C answered by the block again at once: %s" %
          ["%.1f s" % g for g in gaps])


def answer_lost_with_the_line(build):
    """The receiver answers the EOT and hangs up, and its ACK goes with the line (a pty's
    unread bytes go when the far end closes; it happens when xhal is slow to read, on a
    loaded machine). Every block had been acknowledged: the transfer is complete."""
    case = Case(build, "lost ack")
    try:
        data = random.Random(7).randbytes(130)
        (case.dir / "src.bin").write_bytes(data)
        master, slave = pty.openpty()
        tty.setraw(slave)
        link = os.ttyname(slave)
        rx = subprocess.Popen(["rx", "-c", "out.bin"], cwd=case.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=open(case.dir / "rx.err", "w"))
        env = e2elib.headless_environment(link, case.dir / "trace.log")
        xhal = subprocess.Popen([str(build / "xhal"), "BAUD", "38400", "SX", "-C", "src.bin"], env=env, cwd=case.dir,
                                stdout=subprocess.DEVNULL, stderr=open(case.dir / "xhal.err", "w"))
        blocks_done, stopped, answered = 0, False, False
        try:
            while True:
                ready, _, _ = select.select([master, rx.stdout], [], [], 30)
                if not ready:
                    break
                if master in ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if blocks_done >= 2 and EOT in chunk and not stopped:
                        xhal.send_signal(signal.SIGSTOP)  # xhal reads nothing until the line is gone
                        stopped = True
                    rx.stdin.write(chunk)
                    rx.stdin.flush()
                if rx.stdout in ready:
                    chunk = os.read(rx.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    if not stopped:
                        blocks_done += chunk.count(ACK)
                    os.write(master, chunk)
                    if stopped and ACK in chunk:
                        answered = True
                        break
                    if stopped:  # rx asked for the EOT again: let xhal answer, stop it at the next one
                        xhal.send_signal(signal.SIGCONT)
                        stopped = False
        finally:
            os.close(master)  # the slave's unread input goes with it
            os.close(slave)  # held until now: a master without an open slave reads as hung up
            if stopped:
                xhal.send_signal(signal.SIGCONT)
            rx.stdin.close()
        code = xhal.wait(30)
        peer = rx.wait(30)
        got = (case.dir / "out.bin").read_bytes() if (case.dir / "out.bin").exists() else None
        check(answered and peer == 0 and ok_file(got, data), "answer lost with the line: rx %s, file whole %s (%s)" %
              (peer, ok_file(got, data), (case.dir / "rx.err").read_text(errors="replace").strip()))
        check(code == 0, "answer lost with the line: xhal exit code %s (%s)" %
              (code, (case.dir / "xhal.err").read_text(errors="replace").strip()))
    finally:
        case.cleanup()


# ---- the same faults for xhal and for lrzsz against itself ----

class Noise:
    """Loses or damages bytes of the sender's stream (after its first 200), at random from a seed."""

    def __init__(self, seed, loss, damage):
        self.random = random.Random(seed)
        self.loss, self.damage = loss, damage
        self.faults = 0

    def __call__(self, b, position):
        r = self.random.random()
        if position > 200 and r < self.loss:
            self.faults += 1
            return b""
        if position > 200 and r < self.loss + self.damage:
            self.faults += 1
            return bytes([b ^ 0x08])
        return bytes([b])


def lrzsz_pair(build, name, sx_cmd, rx_cmd, size, hook, timeout):
    """sx through a FaultLine to rx; returns (sx status, rx status, received bytes, data)."""
    case = Case(build, name)
    try:
        data = random.Random(name).randbytes(size)
        (case.dir / "src.bin").write_bytes(data)
        proc, peer_port = tcp_peer(case, rx_cmd)
        line = FaultLine(peer_port, to_peer=hook)
        line.start()
        sender = subprocess.Popen(["socat", "EXEC:" + sx_cmd, "TCP:127.0.0.1:%d" % line.port], cwd=case.dir,
                                  stderr=subprocess.DEVNULL)
        try:
            status = sender.wait(timeout)
        except subprocess.TimeoutExpired:
            sender.kill()
            sender.wait()
            status = "timeout"
        line.join(15)
        peer = e2elib.stop_process(proc)
        got = (case.dir / "out.bin").read_bytes() if (case.dir / "out.bin").exists() else None
        return status, peer, got, data
    finally:
        case.cleanup()


SEEDS = range(1, 7)
NOISY_SIZE = 20000
LOSS, DAMAGE = 1 / 2000, 1 / 20000
NOISY_TIMEOUT = 180  # a guard against a hang: 20000 bytes take seconds, each fault at most a 10 s time-out
MODES = {"CRC": (["-C"], "sx src.bin", "rx -c out.bin"), "1K": (["-K"], "sx -k src.bin", "rx -c out.bin")}


def noisy_lines(build):
    jobs, results = [], {}
    lock = threading.Lock()

    def keep(key, value):
        with lock:
            results[key] = value

    for seed in SEEDS:
        for mode, (switches, sx_cmd, rx_cmd) in MODES.items():
            name = "noise %s %d" % (mode, seed)

            def lrzsz(seed=seed, mode=mode, sx_cmd=sx_cmd, rx_cmd=rx_cmd, name=name):
                status, peer, got, data = lrzsz_pair(build, name, sx_cmd, rx_cmd, NOISY_SIZE,
                                                     Noise(seed, LOSS, DAMAGE), NOISY_TIMEOUT)
                keep(("lrzsz", mode, seed), status == 0 and peer == 0 and ok_file(got, data))

            def xhal(direction, seed=seed, mode=mode, switches=switches, name=name):
                noise = Noise(seed, LOSS, DAMAGE)
                hooks = {"to_peer": noise} if direction == "send" else {"to_near": noise}
                code, status, got, data, line = transfer(build, name, direction, switches, NOISY_SIZE,
                                                         timeout=NOISY_TIMEOUT, **hooks)
                intact = ok_file(got, data)
                check(code != 0 or intact, "noisy line, xhal %s %s seed %d: exit 0 with a wrong file (%s bytes)" %
                      (direction, mode, seed, None if got is None else len(got)))
                keep(("xhal " + direction, mode, seed), code == 0 and intact and (direction == "receive" or status == 0))

            jobs += [lrzsz, lambda x=xhal: x("send"), lambda x=xhal: x("receive")]
    e2elib.run_parallel(jobs, workers=8)
    for mode in MODES:
        lrzsz = sum(results.get(("lrzsz", mode, s), False) for s in SEEDS)
        for who in ("xhal send", "xhal receive"):
            done = sum(results.get((who, mode, s), False) for s in SEEDS)
            print("noisy lines, %s %s: %d of %d intact (lrzsz against itself: %d)" % (who, mode, done, len(SEEDS), lrzsz))
            check(done >= lrzsz, "noisy lines, %s %s: %d intact, lrzsz against itself %d" % (who, mode, done, lrzsz))


def cancel_on_end_signal(build):
    """SIGTERM or SIGHUP while xhal waits for the first block: it sends CAN CAN, as ESC does, so the
    sender stops at once, and ends with 128 + the signal."""
    for sig in (signal.SIGTERM, signal.SIGHUP):
        case = Case(build, "end signal %d" % sig)
        try:
            ours, theirs = socket.socketpair()
            env = e2elib.headless_environment("fd:%d" % theirs.fileno(), case.dir / "rx.trace")
            env.pop("HALVERIN_UNATTENDED", None)
            xhal = subprocess.Popen([str(build / "xhal"), "BAUD", "38400", "RX", "-C", "in.bin"], env=env,
                                    cwd=case.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    pass_fds=(theirs.fileno(),))
            theirs.close()
            got = bytearray()
            deadline = time.monotonic() + 60
            ours.settimeout(1)
            while C not in got and time.monotonic() < deadline:
                try:
                    got += ours.recv(4096)
                except socket.timeout:
                    pass
            started = len(got)
            xhal.send_signal(sig)
            while time.monotonic() < deadline and bytes([CAN, CAN]) not in got[started:]:
                try:
                    data = ours.recv(4096)
                except socket.timeout:
                    continue
                if not data:
                    break
                got += data
            code = e2elib.stop_process(xhal, terminate=False)
            ours.close()
            check(started > 0, "signal %d: xhal asked for the first block" % sig)
            check(bytes([CAN, CAN]) in got[started:], "signal %d: CAN CAN sent after the signal (%r)" %
                  (sig, bytes(got[started:])))
            check(code == 128 + sig, "signal %d: exit code %s" % (sig, code))
        finally:
            case.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", help="run the one test of this name")
    args = e2elib.arguments(parser)
    build = args.build
    if e2elib.missing(build, programs=("xhal",), tools=("socat", "sx", "rx")):
        return 1
    started = time.monotonic()
    jobs = [silent_sending, silent_receiving, stale_start_bytes, every_block_damaged, can_during_start_wait, c_for_damaged_first_block,
            answer_lost_with_the_line, noisy_lines, cancel_on_end_signal]
    jobs = [j for j in jobs if args.only in (None, j.__name__)]
    e2elib.run_parallel([lambda j=j: j(build) for j in jobs], workers=len(jobs))
    return e2elib.result(started)


if __name__ == "__main__":
    sys.exit(main())
