// Placeholder until the built-in modem lands.
#include "pc/line.h"

namespace pc {

// Touches neither the setting nor the port: the caller gets a null pointer and finds the reason in
// error.
std::unique_ptr<LineBackend> openModemBackend(const std::string&, int, std::string& error) {
    error = "the built-in modem is not available in this build";
    return nullptr;
}

std::unique_ptr<LineBackend> openInheritedBackend(const std::string&, int, std::string& error) {
    error = "inherited lines are not available in this build";
    return nullptr;
}

}  // namespace pc
