#pragma once
// The printer LPT1, in raw mode (every byte passed unchanged), chosen by
// HALVERIN_LPT1:
//   lp          the system spooler: bytes are collected and handed to
//               `lp -o raw` (or, without lp, `lpr -l`) as one job at each
//               form feed (0Ch) and at close; no spooler program: off line
//   a path      a device or file, opened for appending (a file is created)
//   none        no printer (off line)
// Unset or empty: lp.
#include <cstdint>
#include <string>
#include <string_view>

namespace pc::printer {

// BIOS printer status bits (interrupt 17h function 2).
inline constexpr std::uint8_t kNotBusy = 0x80;
inline constexpr std::uint8_t kAcknowledge = 0x40;
inline constexpr std::uint8_t kOutOfPaper = 0x20;
inline constexpr std::uint8_t kSelected = 0x10;
inline constexpr std::uint8_t kIoError = 0x08;
inline constexpr std::uint8_t kTimeOut = 0x01;

inline constexpr std::uint8_t kStatusReady = kNotBusy | kSelected;                     // 90h
inline constexpr std::uint8_t kStatusOffLine = kNotBusy;                               // 80h
inline constexpr std::uint8_t kStatusOutOfPaper = kNotBusy | kOutOfPaper | kSelected;  // B0h
inline constexpr std::uint8_t kStatusError = kNotBusy | kSelected | kIoError;          // 98h
inline constexpr std::uint8_t kStatusBusy = kSelected | kTimeOut;                      // 11h

enum class Sink { None, Spooler, Path };

// Opens LPT1 from HALVERIN_LPT1 (start-up). False when the printer cannot
// take output now (off line, or a path that cannot be opened; the open is
// retried by status() and by the next write).
bool open();
// The same from an explicit setting ("lp", "none", a path, "" for lp).
bool openWith(std::string_view setting);
// Submits a pending spooler job and closes the device. False when that last
// job or the close failed. Also done at normal program exit.
bool close();

Sink sink();
// The spooler program: empty (default) looks up `lp`, then `lpr`, on PATH. A
// program whose name ends in "lpr" gets "-l", any other "-o raw".
void setSpoolerProgram(std::string_view program);
// How long a write waits for a busy device before it gives up (time-out).
void setBusyTimeoutMs(int timeoutMs);

// Raw bytes. False when the bytes cannot be printed now (off line, the
// device failed or stayed busy, the spooler refused the job); the status
// then tells why. A failed write loses the bytes it could not pass on.
bool writeByte(std::uint8_t byte);
bool write(std::string_view bytes);

// The BIOS status byte from the sink's real state, in the order a caller
// tests it (ready is status & B8h == 90h):
//   ready 90h        the device is open and its last write went through, or
//                    a spooler program is there and its last job was taken
//   off line 80h     none; no spooler program; a device that is not there
//                    (ENOENT, ENXIO, ENODEV: also a FIFO without a reader)
//   out of paper B0h the last write found the disk or device full (ENOSPC)
//   busy 11h         the last write timed out on a device that would block
//   error 98h        anything else: a path that cannot be opened, a failed
//                    write, a job the spooler refused (exit status not 0)
// A parallel printer device that answers LPGETSTATUS reports its own lines.
// A failure stays until a later write or job succeeds or LPT1 is reopened.
std::uint8_t status();

}  // namespace pc::printer
