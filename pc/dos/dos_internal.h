#pragma once
// Shared by the dos*.cpp files; not for callers.
#include <cstddef>
#include <string>

#include "pc/dos/dos.h"

namespace pc::dos::detail {

// Runs the fault hook; a non-zero errno means the call must fail with it.
int injectedFault(Op op, const std::string& posixPath, std::size_t* allowedBytes = nullptr);
// Records errnoValue as lastErrno() and maps it.
Error fail(int errnoValue);
// Records a failure found without a system call.
Error failPlain(Error e);
// Writes all of size bytes (EINTR retried, short writes continued). A write
// that makes no progress is a full disk: DiskWriteError.
Error writeAll(int fd, const std::string& posixPath, const void* data, std::size_t size);
// An existing regular file without owner write permission: read-only in
// DOS terms, so it is not opened for writing (also not by root).
bool readOnlyFile(const std::string& posixPath);
// Reads up to size bytes, fewer only at end of file.
Error readFull(int fd, const std::string& posixPath, void* data, std::size_t size, std::size_t& got);

}  // namespace pc::dos::detail
