"""HALVERIN.CFG records written field by field from the file layout, and
one run of halverin in tmux in a program directory of its own."""

import contextlib
import struct

import tmuxlib
from e2elib import ProgramDirectory, reporting_shell

CFG_SIZE = 3719
OLD_SIZE = 3565


def text(s, capacity):
    data = s.encode("latin-1")[:capacity]
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def record(program_path, user="JANE Q DOE", size=CFG_SIZE, port=2):
    """A record with settings other than the defaults."""
    f = bytearray(CFG_SIZE)

    def put(offset, data):
        f[offset:offset + len(data)] = data

    put(0, struct.pack("<H", port))
    put(2, text("ATZ^M", 255))
    put(258, text("AT&F S0=0^M", 255))
    put(514, text("~~~+++~~~ATH0^M", 255))
    put(770, text("ATDT", 255))
    put(2050, text("NO CARRIER, BUSY", 255))
    for i, speed in enumerate(["^M", " 1200", " 2400", " 4800", " 7200", " 9600", " 12000", " 14400", " 19200",
                               " 38400"]):
        put(2306 + 51 * i, text("CONNECT" + speed, 50))
    put(2816, text("*.REP *.QWK", 255))
    put(3072, text(user, 50))
    put(3123, text("131,5550194826", 50))
    for i, tail in enumerate(["", "UP", "DOWN", "PROT/", "SPT/"]):
        put(3174 + 70 * i, text(program_path + tail, 69))
    put(3524, b"C\x00\x01")
    put(3527, struct.pack("<H", 57600) + b"E" + struct.pack("<HH", 7, 2))
    put(3534, bytes([1, 2, 3, 1, 1, 1, 0, 45]))
    put(3542, bytes([1, 7, 15, 4, 11, 15, 12, 10, 11, 14, 0, 7, 1, 3, 15, 0, 1, 0, 7]))
    put(3561, bytes([15]) + struct.pack("<H", 90) + b"\x00")
    put(3565, text("CONNECT 57600/ARQ", 50))
    put(3616, text("OK", 20))
    put(3637, text("NO DIALTONE", 20))
    put(3658, bytes([1, 1, 0, 0]))
    put(3662, struct.pack("<12H", 0x3F8, 4, 0x0C, 0x2F8, 3, 0x0B, 0x3E8, 4, 0x0C, 0x2E8, 3, 0x0B))
    return bytes(f[:size])


def field_text(data, offset):
    return data[offset + 1:offset + 1 + data[offset]].decode("latin-1")


def command(extra="", limit_blocks=None):
    """halverin in a shell that reports its exit status and the terminal modes it left, then stays."""
    limit = "ulimit -f %d; " % limit_blocks if limit_blocks else ""
    return reporting_shell("./halverin FAST %s" % extra, "HALVERIN-EXIT", before=limit)


def environment(com1="none"):
    return {"HALVERIN_COM1": com1, "HALVERIN_HEADLESS": "0"}


@contextlib.contextmanager
def halverin(build, com1="none", limit_blocks=None):
    """A fresh ProgramDirectory and a Session for halverin (command()) in it, not started yet (the
    files go in first); the session is killed and the directory removed at the end."""
    d = ProgramDirectory(build)
    s = tmuxlib.Session(command(limit_blocks=limit_blocks), env=environment(com1), cwd=str(d.path))
    try:
        yield d, s
    finally:
        s.kill()
        d.remove()
