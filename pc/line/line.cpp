/*
 * Passes a line setting whole to the backend its first characters select. Both "none" and a
 * failure return nullptr; error, cleared first, tells them apart.
 */
#include "pc/line/line.h"

namespace pc {

std::unique_ptr<LineBackend> openLineBackend(const std::string& value, int port, std::string& error) {
    error.clear();
    if (value == "none") return nullptr;
    // The comma is required, so "modemx" ends in the unknown-line error.
    if (value == "modem" || value.rfind("modem,", 0) == 0) return openModemBackend(value, port, error);
    if (value.rfind("fd:", 0) == 0) return openInheritedBackend(value, port, error);
    if (value.rfind("tcp:", 0) == 0) return openTcpBackend(value, port, error);
    if (value.rfind('/', 0) == 0) return openTtyBackend(value, port, error);
    error = "unknown line (use modem, none, a device path, tcp:HOST:PORT or fd:N)";
    return nullptr;
}

}  // namespace pc
