#pragma once
// Keeping what the remote system sends: the capture file (on, suspended,
// off; every displayed character while on), the screen snapshot appended to
// HALVERIN.SNP, and printer capture (the display writes to the printer while
// the session's flag is on).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halverin {

inline constexpr std::size_t kCaptureNameMax = 79;
inline constexpr std::size_t kCaptureBufferBytes = 2048;
inline constexpr std::string_view kCaptureSuspendedLine = "* * * * CAPTURE FILE SUSPENDED AT THIS POINT * * * *";
inline constexpr std::string_view kProposedCaptureName = "HALVERIN.CAP";

// Where capture reports to modules that plug in later; null does nothing.
struct CaptureCallSites {
    // A line for the script being learnt (written only while learning).
    void (*learningScriptLine)(std::string_view line) = nullptr;
};
extern CaptureCallSites captureCallSites;

// The full path of the open capture file (empty when none).
const std::string& captureFileName();

// Does nothing unless capture is on. With asLine the text (when not empty)
// and a line end, otherwise the text alone. A write failure reports error 26
// with the file name and switches capture off.
void captureText(bool asLine, std::string_view text);
// The display's feeds: a displayed byte unchanged, and a received CR with
// added line feeds on (a line end).
void captureByte(std::uint8_t byte);
void captureLineEnd();

// Expands name to a full path (relative to the current directory) and opens
// it for appending, or creates it; errors 20/19 with "CAPTURE FILE". On
// success capture is on and the file's name and extension are returned.
std::optional<std::string> openCapture(std::string_view name);
// Off: an empty line and a line of 80 "-" written, the file closed (error 21
// with closeErrorArgument on failure); true when the close went through.
bool closeCapture(std::string_view closeErrorArgument);
// End of a terminal screen: closeCapture and the log line " Capture file
// Closed by Halverin." (nothing when capture is off).
void closeCaptureAtEnd();
// The script command's switches: on with a file (nothing when capture is
// already on or suspended; errors 20/19 with the path), and off without the
// dash line.
void scriptCaptureOn(std::string_view path);
void scriptCaptureOff();

// The name window: "HALVERIN.CAP" (or proposed) to edit, upper-cased; the
// typed name, or nullopt for ESC or an empty name.
std::optional<std::string> askCaptureName(std::string_view proposed);
// ALT-C: on -> off or suspended, suspended -> on, off -> a new file.
void toggleCapture();
// ALT-S: screen rows 1-24, trailing blanks removed, and a line of 80 "-"
// appended to HALVERIN.SNP in the program directory.
void takeSnapshot();
// The lines a snapshot writes for the current screen.
std::string snapshotText();

}  // namespace halverin
