"""HALVERIN.PTL records written from the file layout: a 530-byte header (byte 1 the count) and one
530-byte record per definition (reserved byte, hot key, name[15], upload[255], download[255], each
text a length byte and its characters). Run as a program it writes the shipped definitions:

    python3 tests/ptlfixture.py data/HALVERIN.PTL
"""

import sys

RECORD = 530

# The definitions shipped in data/HALVERIN.PTL: XHAL in its three modes, Zmodem and Ymodem through lrzsz.
# lrzsz's programs talk on their standard input and output; rz and rb name the received files
# themselves (in the download directory) and rename rather than overwrite one that exists.
SHIPPED = [
    ("X", "Xmodem", "XHAL.EXE COMPORT *COMPORT SX *FNAME", "XHAL.EXE COMPORT *COMPORT RX *FNAME"),
    ("C", "Xmodem CRC", "XHAL.EXE COMPORT *COMPORT SX -C *FNAME", "XHAL.EXE COMPORT *COMPORT RX -C *FNAME"),
    ("K", "Xmodem 1K", "XHAL.EXE COMPORT *COMPORT SX -K *FNAME", "XHAL.EXE COMPORT *COMPORT RX -K *FNAME"),
    ("Z", "Zmodem", "sz -b *FNAME", "rz -b -E"),
    ("Y", "Ymodem", "sb -b *FNAME", "rb -b -E"),
]


def text(s, capacity):
    data = s.encode("latin-1")[:capacity]
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def definition(hot_key, name, upload, download, reserved=0):
    r = bytes([reserved]) + hot_key.encode("latin-1")[:1] + text(name, 15) + text(upload, 255) + text(download, 255)
    assert len(r) == RECORD
    return r


def table(definitions):
    """The whole file for a list of (hot key, name, upload, download)."""
    header = bytes([0, len(definitions)]) + bytes(RECORD - 2)
    return header + b"".join(definition(*d) for d in definitions)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(table(SHIPPED))
