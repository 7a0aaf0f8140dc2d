// Arbitrary bytes as one of the four record files: the dialling directory
// (*.PHN), the macros (HALVERIN.MAC), the protocol list (HALVERIN.PTL) and an
// auto dialler control file (*.AUT). Each is loaded, drawn where the program
// draws it (the macro editor saving with F10), saved, and loaded again: the second load must find what the first
// one held, and saving that gives the same file again. A program directory of
// its own, a virtual clock and a headless screen.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "halverin/autodial/control_file.h"
#include "halverin/autodial/setup.h"
#include "halverin/config/config.h"
#include "halverin/directory/directory.h"
#include "halverin/directory_screens/directory_screen.h"
#include "halverin/macro/macro.h"
#include "halverin/transfer/protocols.h"
#include "pc/core/clock.h"
#include "ui/text.h"
#include "ui/keyboard.h"
#include "ui/terminal.h"
#include "ui/video.h"

namespace {

using namespace halverin;

std::string programDirectory;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "record files fuzz: %s\n", what);
        std::abort();
    }
}

void writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(out.good(), "cannot write the input file");
}

std::vector<std::uint8_t> readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The directory's entries as they would be written.
std::vector<std::uint8_t> directoryBytes() {
    std::vector<std::uint8_t> out;
    for (int p = 1; p <= directoryTable.count; ++p) {
        const EntryBytes bytes = encodeEntry(directoryTable.at(p));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

void directoryRoundTrip(std::vector<std::uint8_t> file) {
    // No whole record is a fatal error by design: the smallest file read holds one.
    if (file.size() < kDirectoryEntrySize) file.resize(kDirectoryEntrySize, 0);
    writeFile("HALVERIN.PHN", file);
    directoryTable = DirectoryTable{};
    loadDirectory();
    check(directoryTable.count >= 1 && directoryTable.count <= kDirectoryMaxEntries, "entry count");

    directoryView = DirectoryView{};
    directoryView.visibleRows = visibleRowsFor(directoryTable);
    drawDirectoryScreen();
    for (int p = 1; p <= directoryTable.count; ++p) {
        directoryView.highlightedEntry = p;
        directoryView.topEntry = std::max(1, std::min(p, directoryTable.count - directoryView.visibleRows + 1));
        drawDirectoryList();
        drawEntryDetails(p);
        check(entryRowText(directoryTable.at(p), p, p % 2 == 0, p % 4).size() == 78, "row text is not 78 wide");
    }

    const std::vector<std::uint8_t> loaded = directoryBytes();
    check(saveDirectory(), "directory not saved");
    const std::vector<std::uint8_t> saved = readFile("HALVERIN.PHN");
    check(saved == loaded, "saved directory differs from the table");
    const std::uint8_t count = directoryTable.count;
    loadDirectory();
    check(directoryTable.count == count && directoryBytes() == loaded, "directory does not read back");
}

void macroRoundTrip(const std::vector<std::uint8_t>& file) {
    writeFile(inProgramPath("HALVERIN.MAC"), file);
    loadMacros();
    for (const std::string& text : macroTable) {
        check(text.size() <= kMacroMax, "macro too long");
        check(expandMacro(text, "FIRST LAST", "SECRET").size() <= kExpandedMacroMax, "expansion too long");
    }
    const MacroTable loaded = macroTable;
    check(saveMacros(), "macros not saved");
    const std::vector<std::uint8_t> saved = readFile(inProgramPath("HALVERIN.MAC"));
    check(saved.size() == kMacroFileSize, "macro file not 4020 bytes");
    loadMacros();
    check(macroTable == loaded, "macros do not read back");
    check(saveMacros() && readFile(inProgramPath("HALVERIN.MAC")) == saved, "second save differs");

    // The editor shows them and F10 stores what it shows (the texts without their NULs).
    MacroTable shown;
    for (int i = 0; i < kMacroCount; ++i) shown[i] = ui::withoutNuls(loaded[i]);
    ui::scriptKeys({ui::key::F10});
    try {
        editMacros();
    } catch (const ui::NoMoreKeys&) {
        check(false, "the editor did not end on F10");
    }
    loadMacros();
    check(macroTable == shown, "the editor's save does not read back");
}

std::vector<std::uint8_t> protocolBytes() {
    std::vector<std::uint8_t> out(protocolTable.header.begin(), protocolTable.header.end());
    for (int slot = 1; slot <= protocolTable.count; ++slot) {
        const ProtocolRecord r = encodeProtocol(protocolTable.slots[static_cast<std::size_t>(slot)]);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

void protocolRoundTrip(std::vector<std::uint8_t> file) {
    // A file cut short of what its header counts is a run-time error by design: fill it up.
    const std::size_t count = file.size() > 1 ? std::min<std::size_t>(file[1], kMaxProtocols) : 0;
    file.resize(std::max(file.size(), kProtocolRecordSize * (1 + count)), 0);
    const std::string name = supportFiles.protocols.str();
    writeFile(name, file);
    loadProtocolDefinitions();
    check(protocolTable.count == count, "definitions counted");
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        check(protocolNameOf(letter).size() == kProtocolNameMax, "name not 15 wide");
    ui::resetKeyboard();
    ui::scriptKeys({ui::key::Esc});
    try {
        showProtocolList(ProtocolListMode::choose, 1);
    } catch (const ui::NoMoreKeys&) {
        check(false, "the list did not end on ESC");
    }

    saveProtocolDefinitions();
    std::vector<std::uint8_t> loaded = protocolBytes();
    loaded[0] = 0;  // written as 0
    check(readFile(name) == loaded, "saved list differs from the table");
    loadProtocolDefinitions();
    check(protocolBytes() == loaded, "protocol list does not read back");
}

void controlRoundTrip(const std::vector<std::uint8_t>& file) {
    writeFile("FUZZ.AUT", file);
    ControlFile first;
    const ControlReadResult read = readControlFile(first, "FUZZ.AUT");
    check(read == ControlReadResult::ok || read == ControlReadResult::cannotRead, "control file not read");
    for (const AutoDialEntry& r : first.records) check(controlRecordItem(r).size() < 80, "record item too wide");
    if (read != ControlReadResult::ok) return;  // the set-up starts it afresh
    check(writeControlRecords(first, "FUZZ.AUT"), "control file not written");
    const std::vector<std::uint8_t> saved = readFile("FUZZ.AUT");
    check(saved.size() == kControlFileSize, "control file not 505 bytes");
    ControlFile second;
    check(readControlFile(second, "FUZZ.AUT") == ControlReadResult::ok, "written control file refused");
    check(second.records == first.records, "control file does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/halrec_fuzz_XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
    programDirectory = std::string(pattern) + "/";
    std::atexit([] { std::filesystem::remove_all(programDirectory); });
    ui::terminal::startHeadless();
    pc::clock::useVirtual(pc::clock::Date{1993, 6, 1, 2}, pc::clock::TimeOfDay{10, 0, 0, 0});
    configuration = defaultConfiguration(programDirectory);
    configuration.soundEnabled = false;
    return 0;
}

// First byte: which file (0 directory, 1 macros, 2 protocol list, 3 control file); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<std::uint8_t> file(data + 1, data + size);
    ui::resetVideo();
    ui::resetKeyboard();
    switch (data[0] % 4) {
        case 0: directoryRoundTrip(file); break;
        case 1: macroRoundTrip(file); break;
        case 2: protocolRoundTrip(file); break;
        default: controlRoundTrip(file); break;
    }
    return 0;
}
