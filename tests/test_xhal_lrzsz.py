#!/usr/bin/env python3
"""xhal against lrzsz (sx, rx) as the real peer: over a socat pty, over a
tcp: line and over a line handed over as fd:N, in checksum, CRC and 1K modes,
both directions; then faults put
on the line by a small proxy (a corrupted block, a lost ACK, CAN CAN, a cut
line) and a file that cannot be written.

Received files are compared byte for byte: the data, then 1Ah up to the next
multiple of 128 (both xhal and lrzsz send the tail in 128-byte blocks).

    python3 tests/test_xhal_lrzsz.py --build BUILD [--long]

Lines run unthrottled (as virtual wires do by default); 1 MB goes each way
over an unpaced pty. --long adds 1 MB over lines paced at 38400 bit/s
(",pace=on"): received over a pty, both ways over tcp: (about 5 minutes).
"""

import argparse
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import e2elib  # noqa: E402
from e2elib import check  # noqa: E402

SOH, STX, EOT, ACK, NAK, CAN = 0x01, 0x02, 0x04, 0x06, 0x15, 0x18


def padded(data):
    return data + b"\x1a" * (-len(data) % 128)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=30.0):
    """Waits until something listens on 127.0.0.1:port (without connecting to it)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        with open("/proc/net/tcp") as table:
            for row in table.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                if state == "0A" and int(local.split(":")[1], 16) == port:
                    return True
        time.sleep(0.02)
    return False


class Case:
    """One transfer in its own directory."""

    def __init__(self, build, name):
        self.build = build
        self.name = name
        self.dir = Path(tempfile.mkdtemp(prefix="xhal_%s_" % name.replace(" ", "_")))

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_xhal(self, args, com, timeout=None, extra_env=None, pass_fds=()):
        env = e2elib.headless_environment(com, self.dir / "trace.log")
        if extra_env:
            env.update(extra_env)
        # Long enough for 1 MB at 38400 bit/s (3.8 KB/s), short enough to catch a hang.
        timeout = timeout or 120 + sum(f.stat().st_size for f in self.dir.glob("src.bin")) / 3000
        r = subprocess.run([str(self.build / "xhal")] + args, env=env, cwd=self.dir, timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=pass_fds)
        self.stderr = r.stderr.decode(errors="replace")
        return r.returncode

    def stream(self, direction):
        """Bytes that went out of ("out") or into ("in ") xhal's UART, from the trace."""
        data = bytearray()
        path = self.dir / "trace.log"
        if not path.exists():
            return bytes(data)
        for line in path.read_text(errors="replace").splitlines():
            at = line.find("COM1 %s " % direction)
            if at < 0:
                continue
            hexpart = line[at + 9:].split("|")[0]
            data += bytes(int(h, 16) for h in hexpart.split())
        return bytes(data)


def tcp_peer(case, command):
    """socat listening on a free loopback port with command on its other side. Returns (process, port)."""
    # A port taken by another test between the look-up and socat's bind: socat ends, another is tried.
    for _ in range(20):
        port = free_port()
        proc = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port, "EXEC:" + command],
                                cwd=case.dir, stderr=open(case.dir / "peer.log", "w"))
        if wait_listening(port, proc):
            return proc, port
        proc.kill()
        proc.wait()
    raise RuntimeError("socat did not listen")


def start_peer(case, line, command):
    """socat with the peer on its other side. line: "pty" or "tcp", unthrottled, or "paced pty" /
    "paced tcp", held to the UART's bit rate. Returns (process, HALVERIN_COM1 value)."""
    pace = ",pace=on" if line.startswith("paced ") else ""
    if line.endswith("tcp"):
        proc, port = tcp_peer(case, command)
        return proc, "tcp:127.0.0.1:%d%s" % (port, pace)
    link = case.dir / "tty"
    proc = e2elib.socat_pty(link, command, case.dir, stderr=open(case.dir / "peer.log", "w"))
    if not link.exists():
        raise RuntimeError("socat made no pty")
    return proc, str(link) + pace


def stop(proc):
    """Waits for a peer to end by itself (killed after 30 s); its exit status, None when killed."""
    return e2elib.stop_process(proc, terminate=False)


MODES = {
    # mode: (xhal switches, rx command when xhal sends, sx command when xhal receives, start byte, 1K)
    "checksum": ([], "rx out.bin", "sx src.bin", NAK, False),
    "CRC": (["-C"], "rx -c out.bin", "sx src.bin", ord("C"), False),
    "1K": (["-K"], "rx -c out.bin", "sx -k src.bin", ord("C"), True),
}


def first_header(stream):
    for b in stream:
        if b in (SOH, STX, EOT):
            return b
    return None


def interop(build, line, mode, direction, size, rate="38400"):
    name = "%s %s %s %d" % (line, mode, direction, size)
    case = Case(build, name)
    try:
        switches, rx_cmd, sx_cmd, start, one_k = MODES[mode]
        data = random.Random(size).randbytes(size)
        (case.dir / "src.bin").write_bytes(data)
        baud = ["BAUD", rate] if rate else []
        if direction == "send":
            proc, com = start_peer(case, line, rx_cmd)
            code = case.run_xhal(baud + ["SX"] + switches + ["src.bin"], com)
            received = case.dir / "out.bin"
            blocks, answers = case.stream("out"), case.stream("in ")
        else:
            proc, com = start_peer(case, line, sx_cmd)
            code = case.run_xhal(baud + ["RX"] + switches + ["out.bin"], com)
            received = case.dir / "out.bin"  # xhal keeps the name as given
            blocks, answers = case.stream("in "), case.stream("out")
        peer = stop(proc)
        check(code == 0, "%s: exit code %s (%s)" % (name, code, case.stderr.strip()))
        check(peer == 0, "%s: peer exit %s" % (name, peer))
        got = received.read_bytes() if received.exists() else None
        check(got == padded(data), "%s: received %s bytes, expected %d" %
              (name, None if got is None else len(got), len(padded(data))))
        # The mode in use: the receiver's start byte and the first block header.
        check(answers[:1] == bytes([start]), "%s: start byte %r" % (name, answers[:1]))
        expected_header = EOT if size == 0 else (STX if one_k and size >= 1024 else SOH)
        check(first_header(blocks) == expected_header, "%s: first header %r" % (name, first_header(blocks)))
    finally:
        case.cleanup()


# ---- faults ----

class FaultLine(threading.Thread):
    """A proxy between the transfer program at one end (it connects to port, or
    holds the other half of near_end) and the peer at the other (a socat
    listener on peer_port, or the other half of far_end). to_peer / to_near get
    (byte, position in that direction) and return the bytes to pass on; None
    cuts the line, SILENT stops passing anything in either direction while the
    near end's connection stays up (also when the peer has gone). Every byte is
    kept with the time it came, in seen["to_peer"] and seen["to_near"]."""

    SILENT = object()

    def __init__(self, peer_port, to_peer=None, to_near=None, near_end=None, far_end=None):
        super().__init__(daemon=True)
        self.listener = e2elib.listening_socket(120)
        self.port = self.listener.getsockname()[1]
        self.near_end, self.far_end, self.peer_port = near_end, far_end, peer_port
        self.hooks = {"to_peer": to_peer, "to_near": to_near}
        self.seen = {"to_peer": [], "to_near": []}
        self.silent = False
        self.done = threading.Event()

    def bytes(self, direction):
        return bytes(b for _, b in self.seen[direction])

    def run(self):
        try:
            self._run()
        finally:
            self.done.set()

    def _run(self):
        try:
            near = self.near_end or self.listener.accept()[0]
        except OSError:
            return
        peer = self.far_end or socket.create_connection(("127.0.0.1", self.peer_port))
        ends = {near: (peer, "to_peer"), peer: (near, "to_near")}
        try:
            while ends:
                ready, _, _ = select.select(list(ends), [], [], 150)
                if not ready:
                    return
                for sock in ready:
                    try:
                        chunk = sock.recv(4096)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        if sock is peer and self.silent:
                            del ends[peer]  # nobody answers any more; the line stays up
                            continue
                        return
                    other, direction = ends[sock]
                    out = bytearray()
                    for b in chunk:
                        now = time.monotonic()
                        position = len(self.seen[direction])
                        self.seen[direction].append((now, b))
                        hook = self.hooks[direction]
                        passed = hook(b, position) if hook else bytes([b])
                        if passed is None:
                            if out:
                                other.sendall(out)
                            return
                        if passed is FaultLine.SILENT:
                            self.silent = True
                        if not self.silent:
                            out += passed
                    if out:
                        try:
                            other.sendall(out)
                        except OSError:
                            return
        finally:
            for s in (near, peer, self.listener):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()


def fault(build, name, direction, switches, peer_cmd, size, to_peer=None, to_xhal=None, line="tcp"):
    """Runs one transfer through the proxy; returns (code, received bytes or None, proxy, data).
    line "fd": xhal gets its end of a socket pair as a line handed over by a parent."""
    case = Case(build, name)
    try:
        data = random.Random(name).randbytes(size)
        (case.dir / "src.bin").write_bytes(data)
        proc, peer_port = tcp_peer(case, peer_cmd)
        pass_fds, com, ours = (), None, None
        if line == "fd":
            ours, theirs = socket.socketpair()
            pass_fds, com = (theirs.fileno(),), "fd:%d" % theirs.fileno()
        as_bytes = lambda hook: hook and (lambda b, position: hook(bytes([b]), position))  # noqa: E731
        proxy = FaultLine(peer_port, as_bytes(to_peer), as_bytes(to_xhal), near_end=ours)
        proxy.start()
        com = com or "tcp:127.0.0.1:%d" % proxy.port
        word = "SX" if direction == "send" else "RX"
        code = case.run_xhal(["BAUD", "38400", word] + switches + ["src.bin" if word == "SX" else "out.bin"],
                             com, pass_fds=pass_fds)
        if line == "fd":
            theirs.close()
        proxy.join(30)
        e2elib.stop_process(proc)
        received = case.dir / "out.bin"
        return code, (received.read_bytes() if received.exists() else None), proxy, data
    finally:
        case.cleanup()


class Once:
    """A hook that acts on the nth byte matching a test (counting from 1)."""

    def __init__(self, matches, nth, action):
        self.matches, self.nth, self.action, self.count, self.done = matches, nth, action, 0, False

    def __call__(self, b, position):
        if not self.done and self.matches(b, position):
            self.count += 1
            if self.count == self.nth:
                self.done = True
                return self.action(b)
        return b


def fault_tests(build):
    jobs = []

    def corrupt_sent_block():
        # A data byte of block 2 flipped on its way to rx: rx refuses it, xhal sends it again.
        hook = Once(lambda b, p: p == 3 + 133 + 40, 1, lambda b: bytes([b[0] ^ 0x55]))
        code, got, proxy, data = fault(build, "corrupt sent", "send", ["-C"], "rx -c out.bin", 4096, to_peer=hook)
        check(code == 0 and got == padded(data), "corrupt sent block: code %s, file ok %s" % (code, got == padded(data)))
        check(NAK in proxy.bytes("to_near")[1:], "corrupt sent block: rx answered NAK")

    def corrupt_received_block():
        hook = Once(lambda b, p: p == 1029 + 500, 1, lambda b: bytes([b[0] ^ 0x01]))
        code, got, proxy, data = fault(build, "corrupt received", "receive", ["-K"], "sx -k src.bin", 5000,
                                       to_xhal=hook)
        check(code == 0 and got == padded(data), "corrupt received block: code %s, file ok %s" % (code, got == padded(data)))
        # One NAK for the bad block besides the one every first EOT gets.
        check(proxy.bytes("to_peer").count(NAK) >= 2, "corrupt received block: xhal answered NAK")

    def lost_ack():
        # xhal's ACK of block 2 never reaches sx: sx sends block 2 again, xhal must not write it twice.
        hook = Once(lambda b, p: b[0] == ACK, 2, lambda b: b"")
        code, got, proxy, data = fault(build, "lost ack", "receive", ["-C"], "sx src.bin", 640, to_peer=hook)
        check(code == 0 and got == padded(data), "lost ACK: code %s, %s bytes for %d" %
              (code, None if got is None else len(got), len(padded(data))))
        check(proxy.bytes("to_peer").count(ACK) >= 7, "lost ACK: the repeated block was acknowledged again")

    def can_can_while_receiving():
        # After xhal's second ACK the line brings CAN CAN instead of block 3.
        state = {"acks": 0}

        def to_peer(b, position):
            if b[0] == ACK:
                state["acks"] += 1
            return b

        def to_xhal(b, position):
            if state["acks"] >= 2:
                if not state.get("sent"):
                    state["sent"] = True
                    return bytes([CAN, CAN])
                return b""
            return b

        code, got, proxy, data = fault(build, "can receive", "receive", ["-C"], "sx src.bin", 1024,
                                       to_peer=to_peer, to_xhal=to_xhal)
        check(code == 3, "CAN CAN while receiving: code %s" % code)
        check(got == data[:256], "CAN CAN while receiving: the two accepted blocks kept (%s bytes)" %
              (None if got is None else len(got)))

    def can_can_while_sending():
        hook = Once(lambda b, p: b[0] == ACK, 2, lambda b: bytes([CAN, CAN]))
        code, got, proxy, data = fault(build, "can send", "send", ["-K"], "rx -c out.bin", 8192, to_xhal=hook)
        check(code == 3, "CAN CAN while sending: code %s" % code)

    def cut_while_receiving():
        hook = Once(lambda b, p: p == 3000, 1, lambda b: None)
        code, got, proxy, data = fault(build, "cut receive", "receive", ["-K"], "sx -k src.bin", 20000,
                                       to_xhal=hook)
        check(code == 7, "line cut while receiving: code %s" % code)
        check(got is not None and len(got) % 128 == 0 and 1024 <= len(got) < 3000 and got == data[:len(got)],
              "line cut while receiving: accepted blocks kept (%s bytes)" % (None if got is None else len(got)))

    def cut_while_sending():
        hook = Once(lambda b, p: p == 2500, 1, lambda b: None)
        code, got, proxy, data = fault(build, "cut send", "send", ["-K"], "rx -c out.bin", 20000, to_peer=hook)
        check(code == 7, "line cut while sending: code %s" % code)

    def handed_over_line():
        # The line handed over by a parent (fd:N): both directions, 1K.
        for direction, peer_cmd in (("send", "rx -c out.bin"), ("receive", "sx -k src.bin")):
            code, got, proxy, data = fault(build, "fd " + direction, direction, ["-K"], peer_cmd, 3000, line="fd")
            check(code == 0 and got == padded(data), "fd line %s: code %s, file ok %s" %
                  (direction, code, got == padded(data)))

    jobs = [handed_over_line, corrupt_sent_block, corrupt_received_block, lost_ack, can_can_while_receiving, can_can_while_sending,
            cut_while_receiving, cut_while_sending]
    return jobs


def unwritable(build):
    """Receiving into a file that cannot be written: code 1, and the sender is told (CAN CAN)."""
    case = Case(build, "unwritable")
    try:
        data = random.Random(5).randbytes(3000)
        (case.dir / "src.bin").write_bytes(data)
        proc, com = start_peer(case, "pty", "sx -k src.bin")
        code = case.run_xhal(["BAUD", "38400", "RX", "-K", "/dev/full"], com)
        stop(proc)
        check(code == 1, "write failure: code %s" % code)
        check(case.stream("out")[-2:] == bytes([CAN, CAN]), "write failure: CAN CAN sent")
        check(case.stream("out").count(ACK) == 0, "write failure: the unwritten block was not acknowledged")

        proc, com = start_peer(case, "pty", "sx src.bin")
        code = case.run_xhal(["BAUD", "38400", "RX", str(case.dir / "no_such_dir" / "x.bin")], com)
        proc.kill()
        stop(proc)
        check(code == 1, "file in a missing directory: code %s" % code)
    finally:
        case.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--long", action="store_true")
    args = e2elib.arguments(parser)
    build = args.build
    if e2elib.missing(build, programs=("xhal",), tools=("socat", "sx", "rx")):
        return 1

    jobs = []
    sizes = [0, 1, 128, 130, 1024, 3000]
    for mode in MODES:
        for direction in ("send", "receive"):
            for line in ("pty", "tcp"):
                for size in sizes:
                    jobs.append(lambda l=line, m=mode, d=direction, s=size: interop(build, l, m, d, s))
    # 1 MB each way on an unpaced pty; on lines paced at 38400 bit/s only with --long.
    jobs.append(lambda: interop(build, "pty", "1K", "send", 1 << 20, rate=None))
    jobs.append(lambda: interop(build, "pty", "1K", "receive", 1 << 20, rate=None))
    for size in (130, 3000):
        jobs.append(lambda s=size: interop(build, "paced pty", "CRC", "receive", s))
    if args.long:
        jobs.append(lambda: interop(build, "paced pty", "1K", "receive", 1 << 20))
        jobs.append(lambda: interop(build, "paced tcp", "1K", "receive", 1 << 20))
        jobs.append(lambda: interop(build, "paced tcp", "1K", "send", 1 << 20))
    jobs += fault_tests(build)
    jobs.append(lambda: unwritable(build))

    started = time.monotonic()
    e2elib.run_parallel(jobs, workers=8)  # a harness failure counts as a failed check
    code = e2elib.result(started)
    if not args.long:
        print("not run without --long: 1 MB over a pty and both ways over tcp:, paced at 38400 bit/s")
    return code


if __name__ == "__main__":
    sys.exit(main())
