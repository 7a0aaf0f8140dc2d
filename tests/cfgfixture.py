"""HALVERIN.CFG records written field by field from the file layout, and a
program directory for one run of halverin in tmux."""

import pathlib
import shutil
import struct
import tempfile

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


class ProgramDirectory:
    """A directory holding the halverin executable (as a link) and the data files."""

    def __init__(self, build):
        self.path = pathlib.Path(tempfile.mkdtemp(prefix="halverin-e2e-"))
        (self.path / "halverin").symlink_to(pathlib.Path(build).resolve() / "halverin")

    def program_path(self):
        return str(self.path) + "/"

    def file(self, name):
        return self.path / name

    def write(self, name, data):
        (self.path / name).write_bytes(data)

    def read(self, name):
        return (self.path / name).read_bytes()

    def exists(self, name):
        return (self.path / name).exists()

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def command(extra="", limit_blocks=None):
    """halverin in a shell that reports its exit status and the terminal modes it left, then stays."""
    limit = "ulimit -f %d; " % limit_blocks if limit_blocks else ""
    modes = "stty -a | tr ' ;' '\\n\\n' | grep -x -e -icanon -e icanon -e -echo -e echo | tr '\\n' ' '"
    return "%s./halverin FAST %s; echo HALVERIN-EXIT rc=$?; %s; echo MODES-END; sleep 600" % (limit, extra, modes)


def environment(com1="none"):
    return {"HALVERIN_COM1": com1, "HALVERIN_HEADLESS": "0"}
