/*
 * Collects session text in memory for a capture file and saves screen snapshots to a file of their
 * own. Text enters through captureText, which lets it pass only while capture is on; put adds it
 * to pending, and flush writes that out at 2048 bytes, on suspension and before a close.
 * session.captureState steers each step, and captureFile and capturePath belong to an open file
 * only while it is not off. A failed write ends in writeFailed, which switches capture off in the
 * middle of a put or flush, so the state can differ after either call.
 */
#include "halverin/session_tools/capture.h"

#include "halverin/common/screen.h"
#include "halverin/common/session.h"
#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/messages/prompts.h"
#include "halverin/serial/serial.h"
#include "halverin/session_tools/log.h"
#include "halverin/session_tools/questions.h"
#include "pc/devices/speaker.h"
#include "pc/dos/dos_files.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

CaptureCallSites captureCallSites;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kSnapshotRows = 24;

pc::dos::TextFile captureFile;
std::string capturePath;
std::string pending;  // written when it reaches the buffer size and before a close

std::string dashLine() { return std::string(80, '-'); }

void learningLine(std::string_view line) {
    if (session.learning && captureCallSites.learningScriptLine) captureCallSites.learningScriptLine(line);
}

// "NAME.EXT" of a path; "NAME." for one without an extension.
std::string nameAndExtension(std::string_view path) {
    // A present extension brings its own dot: MY.CAP gives "MY" + ".CAP", while FULL gives "FULL"
    // + ".".
    const pc::dos::PathParts parts = pc::dos::splitPath(path);
    return parts.name + (parts.extension.empty() ? "." : parts.extension);
}

// Gives up on the file: unwritten text is dropped and the result of the close is ignored, so that
// error 26 is the only report. capturePath is cleared last because the message names it.
void writeFailed() {
    session.captureState = kCaptureOff;
    pending.clear();
    (void)pc::dos::close(captureFile);
    ErrorReporter(26, capturePath);
    capturePath.clear();
}

bool flush() {
    if (pending.empty()) return true;
    const pc::dos::Error e = pc::dos::writeText(captureFile, pending);
    // Cleared before the result is looked at, so text that failed to write is not tried again.
    pending.clear();
    if (pc::dos::ok(e)) return true;
    writeFailed();
    return false;
}

// Bytes for the file while it is open (on or suspended).
void put(std::string_view bytes) {
    // Only the off state blocks here. A close from the suspended state still has to write its dash
    // line; session text is held back earlier, in captureText.
    if (session.captureState == kCaptureOff) return;
    pending += bytes;
    // Checked after appending, so a write can exceed the buffer size: 2040 bytes pending plus 80
    // dashes go out as 2120.
    if (pending.size() >= kCaptureBufferBytes) flush();
}

// errorArgument is the name shown in error 19 or 20: openCapture passes a fixed text,
// scriptCaptureOn the path. Path, buffer and state change only after a successful open, so a
// failure leaves capture off.
bool openPath(const std::string& path, std::string_view errorArgument) {
    const bool exists = pc::dos::fileExists(path);
    const pc::dos::Error e = exists ? pc::dos::appendText(captureFile, path) : pc::dos::createText(captureFile, path);
    if (!pc::dos::ok(e)) {
        ErrorReporter(exists ? 20 : 19, errorArgument);
        return false;
    }
    capturePath = path;
    pending.clear();
    session.captureState = kCaptureOn;
    return true;
}

// Closes the file (after what is pending); false when the close fails.
bool closeFile() {
    // When this write fails the function still returns true, which keeps callers from adding error
    // 21 to the error 26 already shown.
    const bool written = flush();
    session.captureState = kCaptureOff;
    if (!written) return true;  // already reported and closed
    const bool closed = pc::dos::ok(pc::dos::close(captureFile));
    capturePath.clear();
    return closed;
}

void turnOff() {
    // Copied because closeFile clears capturePath even when the close fails, and error 21 needs
    // the name.
    const std::string path = capturePath;
    writeLogLine(false, " Capture file Closed.");
    // Finishes a line that was cut short; after text that already ended its line it leaves an
    // empty line before the dashes.
    put(kLineEnd);
    put(dashLine());
    put(kLineEnd);
    learningLine("CAPTURE OFF");
    learningLine("");
    if (!closeFile()) ErrorReporter(21, path);
}

void suspend() {
    writeLogLine(false, " Capture file suspended.");
    put(kLineEnd);
    put(kCaptureSuspendedLine);
    put(kLineEnd);
    flush();
    // The flush may have failed and closed the file. Setting the state without this test would
    // mark a closed file as suspended, ready to be reactivated.
    if (session.captureState != kCaptureOff) session.captureState = kCaptureSuspended;
}

}  // namespace

const std::string& captureFileName() { return capturePath; }

void captureText(bool asLine, std::string_view text) {
    if (session.captureState != kCaptureOn) return;
    if (asLine) {
        if (!text.empty()) put(text);
        put(kLineEnd);
    } else {
        put(text);
    }
}

void captureByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    // The view points at the local c, which is enough because put copies the byte into pending.
    captureText(false, std::string_view(&c, 1));
}

void captureLineEnd() { captureText(true, {}); }

std::optional<std::string> openCapture(std::string_view name) {
    std::string path;
    // A name that cannot be expanded is used as typed, so the open itself decides and reports.
    if (!pc::dos::ok(pc::dos::fullPath(name, path))) path = std::string(name);
    if (!openPath(path, "CAPTURE FILE")) return std::nullopt;
    return nameAndExtension(path);
}

bool closeCapture(std::string_view closeErrorArgument) {
    if (session.captureState == kCaptureOff) return true;
    put(kLineEnd);
    put(dashLine());
    put(kLineEnd);
    if (closeFile()) return true;
    ErrorReporter(21, closeErrorArgument);
    return false;
}

void closeCaptureAtEnd() {
    if (session.captureState == kCaptureOff) return;
    // A failed close has been reported with error 21, and then no "Closed" line goes into the log.
    if (!closeCapture("CAPTURE FILE")) return;
    writeLogLine(false, " Capture file Closed by Halverin.");
    // Terminal mode closes it when it ends, after its calls' log-off lines:
    // an empty line keeps it apart from the next session's date line.
    if (session.terminalModeActive) writeLogLine(false, "");
}

void scriptCaptureOn(std::string_view path) {
    if (session.captureState != kCaptureOff) return;
    // The result can be ignored: openPath has reported a failure and left the state off.
    openPath(std::string(path), path);
}

void scriptCaptureOff() {
    if (session.captureState == kCaptureOff) return;
    if (!closeFile()) ErrorReporter(21, "CAPTURE FILE");
}

std::optional<std::string> askCaptureName(std::string_view proposed) {
    std::optional<std::string> name = askFileNameWindow(5, {}, configuration.programPath.view(), proposed);
    // Turns an empty name into nullopt, so callers have a single case for giving up.
    if (name && name->empty()) return std::nullopt;
    return name;
}

void toggleCapture() {
    switch (session.captureState) {
        case kCaptureOn: {
            // A key other than O or S changes nothing, and capture runs on.
            const int key = askQuestionKey(" TURN CAPTURE FILE OFF OR SUSPEND? (O/S) ", 19);
            if (key == 'O' || key == 'o') turnOff();
            if (key == 'S' || key == 's') suspend();
            break;
        }
        case kCaptureSuspended:
            if (askQuestion(" REACTIVATE CAPTURE FILE? (Y/N) ", 25)) {
                session.captureState = kCaptureOn;
                writeLogLine(false, " Capture file reactivated.");
            }
            break;
        default: {
            if (!askQuestion(" TURN CAPTURE FILE ON? (Y/N) ", 25)) break;
            const std::optional<std::string> name = askCaptureName(kProposedCaptureName);
            if (!name) break;
            const std::optional<std::string> opened = openCapture(*name);
            if (!opened) break;
            writeLogLine(false, " Capture file : " + *opened + " Opened.");
            // The learnt script gets the full path, whereas the log line above has only name and
            // extension.
            learningLine("CAPTURE ON " + capturePath);
            learningLine("");
            break;
        }
    }
}

std::string snapshotText() {
    std::string text;
    // Stops before row 25. A blank row still adds its line end, so a snapshot is 24 lines and the
    // dash line, whatever the screen holds.
    for (int row = 1; row <= kSnapshotRows; ++row) {
        text += ui::trimRight(ui::rowText(row));
        text += kLineEnd;
    }
    text += dashLine();
    text += kLineEnd;
    return text;
}

void takeSnapshot() {
    const std::string path = inProgramPath(std::string_view(supportFiles.snapshot));
    const bool exists = pc::dos::fileExists(path);
    // A file object of its own keeps snapshots independent of the capture file, whatever state
    // that is in.
    pc::dos::TextFile file;
    const pc::dos::Error opened = exists ? pc::dos::appendText(file, path) : pc::dos::createText(file, path);
    if (!pc::dos::ok(opened)) {
        ErrorReporter(exists ? 20 : 19, "SNAPSHOT FILE");
        return;
    }
    const bool written = pc::dos::ok(pc::dos::writeText(file, snapshotText()));
    // The close is tried even after a failed write, so the file is not left open; the write error
    // is then the only one reported.
    const bool closed = pc::dos::ok(pc::dos::close(file));
    if (!written) {
        ErrorReporter(26, std::string_view(supportFiles.snapshot));
        return;
    }
    if (!closed) {
        ErrorReporter(21, std::string_view(supportFiles.snapshot));
        return;
    }
    ui::Window window = showMessageWindow(configuration.colours.advisoryForeground,
                                          configuration.colours.advisoryBackground,
                                          " SCREEN SAVED TO SNAPSHOT FILE ", 0);
    // The window stays up until closeWindow below. Tone, pause and tone add up to 100 + 100 + 100
    // = 300, the same figure as the delay without sound.
    if (configuration.soundEnabled) {
        pc::speaker::tone(1760, 100);
        pc::speaker::silence(100);
        pc::speaker::tone(1760, 100);
        pc::speaker::silence(0);
    } else {
        delayMs(300);
    }
    ui::closeWindow(window);
}

}  // namespace halverin
