#pragma once
// Protocol definitions: up to 20 external transfer programs, each with a hot
// key, a name and the command lines of its upload and download, kept in
// HALVERIN.PTL; the protocol list in its four uses and the editor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/text.h"

namespace halverin {

inline constexpr int kMaxProtocols = 20;
inline constexpr std::size_t kProtocolNameMax = 15;
inline constexpr std::size_t kProtocolCommandMax = 255;

struct ProtocolDefinition {
    std::uint8_t reserved = 0;  // kept as read
    char hotKey = 0;            // 'A'-'Z'; 0 in an empty slot
    ui::Text<kProtocolNameMax> name;
    ui::Text<kProtocolCommandMax> uploadCommand;
    ui::Text<kProtocolCommandMax> downloadCommand;
};

// The record in HALVERIN.PTL (and record 0, the header, of the same size).
inline constexpr std::size_t kProtocolRecordSize = 530;
namespace protocol_offset {
inline constexpr std::size_t reserved = 0;
inline constexpr std::size_t hotKey = 1;
inline constexpr std::size_t name = 2;
inline constexpr std::size_t uploadCommand = 18;
inline constexpr std::size_t downloadCommand = 274;
}  // namespace protocol_offset
static_assert(protocol_offset::uploadCommand == protocol_offset::name + kProtocolNameMax + 1);
static_assert(protocol_offset::downloadCommand == protocol_offset::uploadCommand + kProtocolCommandMax + 1);
static_assert(kProtocolRecordSize == protocol_offset::downloadCommand + kProtocolCommandMax + 1);

using ProtocolRecord = std::array<std::uint8_t, kProtocolRecordSize>;
ProtocolRecord encodeProtocol(const ProtocolDefinition& definition);
ProtocolDefinition decodeProtocol(std::span<const std::uint8_t, kProtocolRecordSize> record);

struct ProtocolTable {
    std::uint8_t count = 0;  // slots 1..count are in use (in the editor: with its blank slot)
    ProtocolRecord header{};  // record 0 as read: bytes 2-529 are written back unchanged
    std::array<ProtocolDefinition, kMaxProtocols + 1> slots{};  // 1-based; slot 0 unused
};
extern ProtocolTable protocolTable;

enum class ProtocolListMode { none, upload, download, edit, choose };

// The list's session flags: the highlighted slot handed in and back, and how the list was left.
extern int currentProtocolSlot;
extern bool listLeftWithEsc;
extern bool definitionDeleted;

// Empties the table, then reads HALVERIN.PTL from the current directory when
// it can be opened (silently empty otherwise). At most 20 definitions are
// read whatever the header says; a file cut short keeps its whole definitions
// and is error 25 with the file name.
void loadProtocolDefinitions();
// Rewrites HALVERIN.PTL whole with the stored definitions (the editor's blank
// slot left out) through a new file that replaces the old one once whole.
// Cannot create: error 19; cannot write (a full disk) or replace: error 26,
// each with the file name; the old file and the table are kept.
void saveProtocolDefinitions();

// The name of slot letter - 64 padded to 15 characters (blanks for an empty or absent slot).
std::string protocolNameOf(char letter);
char protocolHotKeyOf(char letter);

// The list: in Upload and Download mode choosing an item runs the transfer
// for it with an empty file name; in Edit and Choose mode it only becomes the
// current slot. ESC sets listLeftWithEsc; DEL without carrier deletes.
void showProtocolList(ProtocolListMode mode, int currentSlot);
// The warning, Y to delete, the file rewritten.
void deleteProtocolDefinition(int slot);
// The "Protocols" item of the configuration menu.
void editProtocolDefinitions();
// The entry screen for one slot; returns the key that ended it (F10 stored, ESC abandoned).
int editProtocolDefinition(int slot);

// The program a command line starts (its first word) exists: in protocolPath
// unless it names a directory of its own, else beside the program or on PATH.
bool commandProgramExists(std::string_view commandLine);

}  // namespace halverin
