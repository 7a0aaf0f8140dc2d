"""A telnet BBS learns the size of HALVERIN's screen: terminal mode on the
built-in modem dials a loopback telnet server that asks for the window size
(IAC DO NAWS); the server gets IAC WILL NAWS and the size 80 x 24 (the status
bar takes row 25) in IAC SB NAWS ... IAC SE, as `stty size` on a telnet
login would then show 24 80."""

import pathlib
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cfgfixture  # noqa: E402
import e2elib  # noqa: E402
import tmuxlib  # noqa: E402
from e2elib import check  # noqa: E402

IAC, SB, SE, WILL, DO, NAWS = 255, 250, 240, 251, 253, 31
REPORT_80_24 = bytes([IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE])


class NawsServer(e2elib.LoopbackServer):
    """Asks for the window size, greets, and keeps what the caller sends until told to stop."""

    def __init__(self):
        self.received = bytearray()
        self.stop = threading.Event()
        super().__init__(timeout=300)

    def serve(self, conn):
        conn.sendall(bytes([IAC, DO, NAWS]) + b"Hello from the window size BBS\r\n")
        e2elib.receive_until(conn, self.stop, self.received.extend)

    def release(self):
        self.stop.set()


def test_dialled_telnet_server_gets_the_window_size(build):
    server = NawsServer()
    try:
        with cfgfixture.halverin(build, com1="modem") as (d, s):
            d.write("HALVERIN.CFG", cfgfixture.record(d.program_path(), port=1))
            s.start()
            e2elib.title_to_main_menu(s)
            s.send_keys("Down", "Down", "Enter")
            s.wait_for("ESC exits", timeout=30)
            s.wait_gone("INITIALISING SERIAL PORT", timeout=30)
            s.send_text("ATDT 127.0.0.1:%d" % server.port)
            s.send_keys("Enter")
            screen = s.wait_for("Hello from the window size BBS", timeout=30)
            deadline = time.monotonic() + 30
            while REPORT_80_24 not in server.received and time.monotonic() < deadline:
                time.sleep(0.05)
            got = bytes(server.received)
            check(bytes([IAC, WILL, NAWS]) in got, "the caller agrees to NAWS: %r" % got, screen)
            check(REPORT_80_24 in got, "the caller reports 80 x 24: %r" % got, screen)
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(e2elib.main([test_dialled_telnet_server_gets_the_window_size]))
