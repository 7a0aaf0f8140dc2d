/*
 * Chooses the backend by the prefix of the setting; any other value gives nullptr, with error set
 * unless it is "none".
 */
#include "pc/line.h"
namespace pc {
std::unique_ptr<LineBackend> openLineBackend(const std::string& value, int port, std::string& error) {
    if (value.rfind("modem", 0) == 0) return openModemBackend(value, port, error);
    if (value.rfind("fd:", 0) == 0) return openInheritedBackend(value, port, error);
    if (value != "none") error = "not available yet: " + value;
    return nullptr;
}
}  // namespace pc
