/*
 * Sends a text file over the serial line character by character, closing each line with a carriage
 * return and polling the keyboard and incoming bytes between characters. uploadPreparedText raises
 * the running flag, gets a name, turns it into a path and checks it before sendPreparedTextFile
 * opens the file. Session switches decide whether sent text is also echoed.
 */
#include "halverin/terminal/upload.h"

#include <optional>

#include "halverin/config/config.h"
#include "halverin/messages/errors.h"
#include "halverin/serial/serial.h"
#include "halverin/startup/screen.h"
#include "halverin/terminal/capture.h"
#include "halverin/terminal/display.h"
#include "halverin/terminal/log.h"
#include "halverin/terminal/questions.h"
#include "halverin/terminal/session.h"
#include "halverin/terminal/status_bar.h"
#include "pc/devices/printer.h"
#include "pc/dos/dos_files.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/keyboard.h"
#include "ui/picker.h"
#include "ui/text.h"
#include "ui/video.h"

namespace halverin {

namespace {

constexpr std::uint8_t kReturn = 13;

// Clears the running flag however the upload ends.
struct UploadRunning {
    UploadRunning() { session.preparedUploadRunning = true; }
    ~UploadRunning() { session.preparedUploadRunning = false; }
    UploadRunning(const UploadRunning&) = delete;
    UploadRunning& operator=(const UploadRunning&) = delete;
};

std::optional<std::string> askUploadName() {
    return askFileNameWindow(6, " UPLOAD PREPARED TEXT FILE ", {}, {});
}

// The typed name as a full path from the upload directory; an empty name
// opens the file picker there. nullopt when the user left.
std::optional<std::string> chooseFile(const std::string& typed) {
    const std::string uploadPath(configuration.uploadPath.view());
    if (typed.empty()) {
        ui::FilePicker picker;
        picker.directory = uploadPath;
        picker.mask = "*.*";
        return ui::pickFile(picker);
    }
    // The upload directory is made current around fullPath so that a bare name resolves there. If
    // that fails, the name stays as typed and the existence check in uploadPreparedText decides.
    std::string full;
    (void)pc::dos::changeDirectory(uploadPath);
    if (!pc::dos::ok(pc::dos::fullPath(typed, full))) full = typed;
    (void)pc::dos::changeDirectory(configuration.programPath.view());
    return full;
}

// One received byte while sending, as the receive step would show it.
void showOneReceivedByte() {
    std::uint8_t byte = 0;
    if (serialReceiveByte(byte)) receiveByte(byte);
}

// A sent character echoed locally: screen, capture file, printer.
void echoSent(std::uint8_t byte) {
    ui::consolePut(byte);
    captureByte(byte);
    if (session.printerCaptureOn) pc::printer::writeByte(byte);
}

// With line feeds on, the capture file gets its line end separately; otherwise a bare carriage
// return takes the same route as any echoed character.
void echoLineEnd() {
    if (!session.echoOn) return;
    if (session.lineFeedsOn) {
        ui::consoleWrite("\r\n");
        captureLineEnd();
    } else {
        echoSent(kReturn);
    }
}

}  // namespace

bool sendPreparedTextFile(const std::string& path, std::string_view nameForLog) {
    pc::dos::TextFile file;
    if (!pc::dos::ok(pc::dos::openText(file, path))) {
        ErrorReporter(18, nameForLog);
        return false;
    }
    writeLogLine(false, " Uploaded prepared text file " + std::string(nameForLog));
    bool aborted = false;
    bool readFailed = false;
    while (!aborted && !pc::dos::atEnd(file)) {
        std::string line;
        // A 300-character line goes out as its first 255 characters and one carriage return; the
        // next read starts at the following line.
        if (!pc::dos::ok(pc::dos::readLine(file, line, kUploadLineMax))) {
            readFailed = true;  // not at the end: the read itself failed
            break;
        }
        for (char ch : line) {
            if (session.statusBarShown && !serialByteWaiting()) showStatusLine(buildStatusBar(session.sessionStart));
            // ESC only sets the flag, so the rest of this line and its carriage return still go
            // out. Other keys read here are dropped.
            if (ui::keyPressed() && ui::readKey() == ui::key::Esc) aborted = true;
            const auto byte = static_cast<std::uint8_t>(ch);
            serialSendByte(byte);
            // At most one received byte is shown per character sent, ahead of the echo. With "<>"
            // waiting and "hi" being sent, the screen reads "<h>i".
            if (serialByteWaiting()) showOneReceivedByte();
            if (session.echoOn) echoSent(byte);
        }
        serialSendByte(kReturn);
        echoLineEnd();
    }
    if (readFailed) ErrorReporter(25, nameForLog);
    if (!pc::dos::ok(pc::dos::close(file))) ErrorReporter(21, nameForLog);
    // Stopping with ESC still returns true, and a close error is reported without changing the
    // result.
    return !readFailed;
}

void uploadPreparedText() {
    UploadRunning running;
    const std::optional<std::string> typed = askUploadName();
    if (!typed) return;
    const std::optional<std::string> path = chooseFile(*typed);
    if (!path) return;
    const pc::dos::PathParts parts = pc::dos::splitPath(*path);
    const std::string name = parts.name + parts.extension;
    if (!pc::dos::fileExists(*path) || pc::dos::directoryExists(*path)) {
        ErrorReporter(15, ui::upperCase(typed->empty() ? name : *typed));
        return;
    }
    sendPreparedTextFile(*path, name);
}

}  // namespace halverin
