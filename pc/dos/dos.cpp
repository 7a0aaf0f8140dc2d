/*
 * Carries out DOS-style file calls on a POSIX file system. A call typically turns its path into a
 * real one with resolvePath, which swaps backslashes and finds names case-blind, then asks the
 * fault hook where one applies, makes the system call and maps a failure to a DOS error. Two
 * values are shared by the module: the hook, which can make a step fail, and the errno of the last
 * failure, set through fail, failPlain and failPath. A search is read in full by findFirst and
 * handed out entry by entry by findNext.
 */
#include "pc/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "pc/dos/dos_internal.h"

namespace pc::dos {

namespace {

FaultHook faultHook;
// Changed on failure and not cleared by success, so it is meaningful right after an error; 0 then
// means that no errno is passed on.
int lastErrnoValue = 0;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsCaseBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling link counts as present. resolvePath reads the errno left here, so
    // nothing may come between the call and that check.
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of directory dir whose name equals name case-blind, the first in
// byte order; empty when none.
std::string caseBlindMatch(const std::string& dir, std::string_view name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry = e->d_name;
        // readdir gives no fixed order, so the smallest name wins: with README and Readme present,
        // readme finds README. best copies the name because the next readdir may overwrite the
        // entry.
        if (equalsCaseBlind(entry, name) && (best.empty() || entry < best)) best = entry;
    }
    ::closedir(d);
    return best;
}

// Name and extension parts of one name (no directory).
void splitName(std::string_view name, std::string_view& base, std::string_view& ext) {
    // The last dot splits: a.tar.gz gives a.tar and gz. A name whose one dot comes first, such as
    // .profile, stays whole, and so do "." and "..".
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") {
        base = name;
        ext = {};
    } else {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
}

bool partMatches(std::string_view mask, std::string_view part) {
    std::size_t j = 0;
    for (char m : mask) {
        if (m == '*') return true;
        if (m == '?') {
            if (j < part.size()) ++j;
            continue;
        }
        if (j >= part.size() || lowerAscii(m) != lowerAscii(part[j])) return false;
        ++j;
    }
    return j == part.size();
}

std::uint8_t attributesOf(const struct stat& st, std::string_view name) {
    std::uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) {
        a |= kDirectory;
    } else {
        a |= kArchive;
    }
    // The owner's write bit stands for the read-only attribute, whoever runs the program, and a
    // leading dot for hidden; the system attribute is not reported.
    if ((st.st_mode & S_IWUSR) == 0) a |= kReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= kHidden;
    return a;
}

std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t slash = p.rfind('/');
    // "dir/a/" gives a, and "/" gives an empty name, which attributesOf has to allow for.
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool validName(std::string_view dosPath) {
    // A NUL would end the path early in c_str() and the call would act on another file.
    return !dosPath.empty() && dosPath.find('\0') == std::string_view::npos;
}

// ENOENT means path not found when the directory part is missing.
Error failPath(int errnoValue, const std::string& posixPath) {
    // For nodir/a.txt with nodir missing this gives PathNotFound, for a.txt alone FileNotFound.
    // The errno is a parameter, as the stat below can change errno.
    if (errnoValue == ENOENT) {
        std::size_t slash = posixPath.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat st {};
            std::string dir = posixPath.substr(0, slash);
            if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                lastErrnoValue = errnoValue;
                return Error::PathNotFound;
            }
        }
    }
    return detail::fail(errnoValue);
}

}  // namespace

namespace detail {

// 0 means go on; other values are treated as the errno of a failed call. allowedBytes lets the
// hook cut a write short.
int injectedFault(Op op, const std::string& posixPath, std::size_t* allowedBytes) {
    if (!faultHook) return 0;
    return faultHook(op, posixPath, allowedBytes);
}

Error fail(int errnoValue) {
    lastErrnoValue = errnoValue;
    return fromErrno(errnoValue);
}

// For errors found without a system call, or where the errno is not to be passed on; lastErrno
// then gives 0.
Error failPlain(Error e) {
    lastErrnoValue = 0;
    return e;
}

Error writeAll(int fd, const std::string& posixPath, const void* data, std::size_t size) {
    if (fd < 0) return failPlain(Error::InvalidHandle);
    std::size_t allowed = size;
    if (int injected = injectedFault(Op::Write, posixPath, &allowed)) return fail(injected);
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    // With size 100 and 30 allowed, 30 bytes really reach the file before ENOSPC is reported, as
    // on a disk that fills up; a larger allowance is capped at size.
    std::size_t limit = std::min(allowed, size);
    while (done < limit) {
        ssize_t n = ::write(fd, p + done, limit - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? failPlain(Error::AccessDenied) : fail(errno);  // opened for reading
        }
        if (n == 0) return fail(ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (done < size) return fail(ENOSPC);  // the hook cut the write short: the disk is full
    return Error::None;
}

bool readOnlyFile(const std::string& posixPath) {
    struct stat st {};
    // Checks the mode bit and not access(), so the superuser is refused as well; a missing file or
    // a directory gives false.
    return ::stat(posixPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// Reads on over short reads, so got below size with no error means end of file; after a failed
// read got holds the count that came before it.
Error readFull(int fd, const std::string& posixPath, void* data, std::size_t size, std::size_t& got) {
    got = 0;
    if (fd < 0) return failPlain(Error::InvalidHandle);
    if (int injected = injectedFault(Op::Read, posixPath)) return fail(injected);
    char* p = static_cast<char*>(data);
    while (got < size) {
        ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return Error::None;
}

}  // namespace detail

std::string_view errorText(Error e) {
    switch (e) {
        case Error::None: return "No error";
        case Error::InvalidFunction: return "Invalid function";
        case Error::FileNotFound: return "File not found";
        case Error::PathNotFound: return "Path not found";
        case Error::TooManyOpenFiles: return "Too many open files";
        case Error::AccessDenied: return "Access denied";
        case Error::InvalidHandle: return "File not open";
        case Error::NotEnoughMemory: return "Not enough memory";
        case Error::NotSameDevice: return "Not same device";
        case Error::NoMoreFiles: return "No more files";
        case Error::WriteProtected: return "Disk write-protected";
        case Error::GeneralFailure: return "General failure";
        case Error::FileExists: return "File exists";
        case Error::InvalidName: return "Invalid file name";
        case Error::DiskReadError: return "Disk read error";
        case Error::DiskWriteError: return "Disk write error";
    }
    return "Unknown error";
}

// Several errnos share one DOS error, which is why lastErrno keeps the exact one. ENOENT is
// FileNotFound here; failPath tells a missing directory apart.
Error fromErrno(int errnoValue) {
    switch (errnoValue) {
        case 0: return Error::None;
        case ENOENT: return Error::FileNotFound;
        case ENOTDIR:
        case ELOOP: return Error::PathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
        case ENOTEMPTY:
        case EBUSY: return Error::AccessDenied;
        case EEXIST: return Error::FileExists;
        case EROFS: return Error::WriteProtected;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return Error::DiskWriteError;
        case EMFILE:
        case ENFILE: return Error::TooManyOpenFiles;
        case EBADF: return Error::InvalidHandle;
        case ENOMEM: return Error::NotEnoughMemory;
        case ENAMETOOLONG:
        case EILSEQ:
        case EINVAL: return Error::InvalidName;
        case EXDEV: return Error::NotSameDevice;
        default: return Error::GeneralFailure;
    }
}

int lastErrno() { return lastErrnoValue; }

std::string toPosix(std::string_view dosPath) {
    std::string p(dosPath);
    // Drive letters get no treatment: C:\A becomes C:/A, a relative path.
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// Walks the path one component at a time. An exact name wins over a case-blind match; from the
// first component found in neither way, the rest is kept as spelled, so a path to be created
// resolves without error: with /data present but no new in it, \Data\new\F becomes /data/new/F.
// "." and ".." are passed through, and posixPath is unchanged on failure.
Error resolvePath(std::string_view dosPath, std::string& posixPath) {
    if (!validName(dosPath)) return detail::failPlain(Error::InvalidName);
    std::string p = toPosix(dosPath);
    std::string out;
    bool searching = true;  // stops once a component is missing
    std::size_t i = 0;
    if (p[0] == '/') {
        out = "/";
        i = 1;
    }
    // i may equal the size after a trailing separator; the empty component then ends the walk, and
    // out keeps its one slash.
    while (i <= p.size()) {
        std::size_t slash = p.find('/', i);
        if (slash == std::string::npos) slash = p.size();
        std::string component = p.substr(i, slash - i);
        bool more = slash < p.size();
        if (component.empty()) {
            // doubled or trailing separator: keep one
            if (more && !out.empty() && out.back() != '/') out += '/';
            i = slash + 1;
            if (!more) break;
            continue;
        }
        std::string candidate = out + component;
        if (searching && component != "." && component != ".." && !exists(candidate)) {
            if (errno == ENAMETOOLONG) return detail::fail(ENAMETOOLONG);
            std::string match = caseBlindMatch(out, component);
            if (!match.empty()) {
                candidate = out + match;
            } else {
                searching = false;
            }
        }
        out = candidate;
        if (more) out += '/';
        i = slash + 1;
        if (!more) break;
    }
    posixPath = out;
    return Error::None;
}

// The separator stays with directory and the dot with extension, so the three parts join to the
// input again: d/a.tar.gz gives d/, a.tar and .gz.
PathParts splitPath(std::string_view path) {
    PathParts parts;
    std::size_t sep = path.find_last_of("/\\");
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    parts.directory = std::string(path.substr(0, start));
    std::string_view last = path.substr(start);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || last == "..") {
        parts.name = std::string(last);
    } else {
        parts.name = std::string(last.substr(0, dot));
        parts.extension = std::string(last.substr(dot));
    }
    return parts;
}

Error currentDirectory(std::string& path) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return detail::fail(errno);
    path = buf;
    return Error::None;
}

Error fullPath(std::string_view dosPath, std::string& absolutePath) {
    if (!validName(dosPath)) return detail::failPlain(Error::InvalidName);
    std::string p = toPosix(dosPath);
    if (p[0] != '/') {
        std::string cwd;
        if (Error e = currentDirectory(cwd); !ok(e)) return e;
        p = cwd + "/" + p;
    }
    bool trailing = p.size() > 1 && p.back() == '/';
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t slash = p.find('/', i);
        if (slash == std::string::npos) slash = p.size();
        std::string c = p.substr(i, slash - i);
        if (c == "..") {
            // ".." is folded in the text, before links are looked at, and at the root it has no
            // effect: with /w current, a/../../../b gives /b.
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = slash + 1;
    }
    std::string joined = "/";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) joined += '/';
        joined += parts[k];
    }
    if (trailing && joined != "/") joined += '/';
    return resolvePath(joined, absolutePath);
}

Error changeDirectory(std::string_view dosPath) {
    std::string p;
    if (Error e = resolvePath(dosPath, p); !ok(e)) return e;
    if (::chdir(p.c_str()) != 0) {
        int err = errno;
        return err == ENOENT ? detail::failPlain(Error::PathNotFound) : detail::fail(err);
    }
    return Error::None;
}

bool maskMatches(std::string_view mask, std::string_view name) {
    std::string_view maskBase, maskExt, base, ext;
    std::size_t dot = mask.rfind('.');
    // A mask without a dot has an empty extension part, so * finds README but not a.txt, while *.*
    // finds both.
    if (dot == std::string_view::npos) {
        maskBase = mask;
    } else {
        maskBase = mask.substr(0, dot);
        maskExt = mask.substr(dot + 1);
    }
    splitName(name, base, ext);
    return partMatches(maskBase, base) && partMatches(maskExt, ext);
}

Error getAttributes(std::string_view dosPath, std::uint8_t& attributes) {
    std::string p;
    if (Error e = resolvePath(dosPath, p); !ok(e)) return e;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return failPath(errno, p);
    attributes = attributesOf(st, lastComponent(p));
    return Error::None;
}

Error setAttributes(std::string_view dosPath, std::uint8_t attributes) {
    std::string p;
    if (Error e = resolvePath(dosPath, p); !ok(e)) return e;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return failPath(errno, p);
    if (S_ISDIR(st.st_mode)) return Error::None;
    mode_t mode = st.st_mode & 07777;
    // Just the owner's write bit moves: 0664 with kReadOnly becomes 0464, and back again without
    // it. The other attribute bits are ignored.
    mode_t wanted = (attributes & kReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    if (wanted == mode) return Error::None;
    if (int injected = detail::injectedFault(Op::Chmod, p)) return detail::fail(injected);
    if (::chmod(p.c_str(), wanted) != 0) return detail::fail(errno);
    return Error::None;
}

// Reads and sorts the whole directory now, so files made or deleted during the search do not
// disturb findNext.
Error findFirst(std::string_view pattern, std::uint8_t searchAttributes, Search& search, FoundEntry& found) {
    search = Search{};
    if (!validName(pattern)) return detail::failPlain(Error::InvalidName);
    PathParts parts = splitPath(pattern);
    std::string mask = parts.name + parts.extension;
    std::string dir;
    if (parts.directory.empty()) {
        dir = ".";
    } else if (Error e = resolvePath(parts.directory, dir); !ok(e)) {
        return e;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        int err = errno;
        return (err == ENOENT || err == ENOTDIR) ? detail::failPlain(Error::PathNotFound) : detail::fail(err);
    }
    std::string prefix = dir.back() == '/' ? dir : dir + "/";
    const std::uint8_t special = kHidden | kSystem | kDirectory;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (!maskMatches(mask, name)) continue;
        struct stat st {};
        if (::stat((prefix + name).c_str(), &st) != 0) continue;  // a dangling link
        std::uint8_t a = attributesOf(st, name);
        // Hidden, system and directory entries need their bit in the search, a hidden directory
        // both; read-only and archive do not hold an entry back. Asking for directories can list
        // "." and ".." too.
        if ((a & special & ~searchAttributes) != 0) continue;
        search.entries.push_back(FoundEntry{name, a, static_cast<std::int64_t>(st.st_size), st.st_mtime});
    }
    ::closedir(d);
    std::sort(search.entries.begin(), search.entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    return findNext(search, found);
}

Error findNext(Search& search, FoundEntry& found) {
    if (search.next >= search.entries.size()) return detail::failPlain(Error::NoMoreFiles);
    found = search.entries[search.next++];
    return Error::None;
}

Error deleteFile(std::string_view dosPath) {
    std::string p;
    if (Error e = resolvePath(dosPath, p); !ok(e)) return e;
    struct stat st {};
    // lstat, so a link is judged and removed itself, not its target.
    if (::lstat(p.c_str(), &st) != 0) return failPath(errno, p);
    if (S_ISDIR(st.st_mode)) return detail::failPlain(Error::AccessDenied);
    // unlink goes by the directory's permissions and would remove a read-only file.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return detail::failPlain(Error::AccessDenied);
    if (int injected = detail::injectedFault(Op::Delete, p)) return detail::fail(injected);
    if (::unlink(p.c_str()) != 0) return detail::fail(errno);
    return Error::None;
}

Error replaceFile(std::string_view newFileDosPath, std::string_view dosPath) {
    std::string from, to;
    Error e = resolvePath(newFileDosPath, from);
    if (ok(e)) e = resolvePath(dosPath, to);
    if (ok(e)) {
        if (int injected = detail::injectedFault(Op::Rename, from)) e = detail::fail(injected);
        else if (::rename(from.c_str(), to.c_str()) != 0) e = failPath(errno, to);
    }
    // On failure the target stays as it was and deleting the new file is tried; e still reports
    // the first error.
    if (!ok(e)) deleteFile(newFileDosPath);
    return e;
}

Error renameFile(std::string_view oldDosPath, std::string_view newDosPath) {
    std::string from, to;
    if (Error e = resolvePath(oldDosPath, from); !ok(e)) return e;
    if (Error e = resolvePath(newDosPath, to); !ok(e)) return e;
    struct stat src {};
    if (::lstat(from.c_str(), &src) != 0) return failPath(errno, from);
    // The new name as spelled, in the (case-blind found) directory.
    PathParts spelled = splitPath(toPosix(newDosPath));
    PathParts resolved = splitPath(to);
    // Renaming readme to README resolves to the existing readme, so the name has to come from the
    // spelling.
    std::string target = resolved.directory + spelled.name + spelled.extension;
    struct stat dst {};
    // Another file there is refused; the same device and inode is the source itself, which a
    // change of case must allow.
    if (::lstat(to.c_str(), &dst) == 0 && !(dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)) {
        return detail::failPlain(Error::AccessDenied);
    }
    if (target == from) return Error::None;
    if (int injected = detail::injectedFault(Op::Rename, from)) return detail::fail(injected);
    // RENAME_NOREPLACE refuses a target that appeared since the lstat; where the file system or
    // kernel lacks it, EINVAL or ENOSYS leads to a plain rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EINVAL || err == ENOSYS) {
            if (::rename(from.c_str(), target.c_str()) != 0) return failPath(errno, target);
            return Error::None;
        }
        if (err == EEXIST) return detail::failPlain(Error::AccessDenied);
        return failPath(err, target);
    }
    return Error::None;
}

CopyResult copyFile(std::string_view sourceDosPath, std::string_view targetDosPath) {
    std::string from, to;
    if (Error e = resolvePath(sourceDosPath, from); !ok(e)) return {e, CopyStep::OpenSource};
    if (Error e = resolvePath(targetDosPath, to); !ok(e)) return {e, CopyStep::CreateTarget};
    if (int injected = detail::injectedFault(Op::Open, from)) return {detail::fail(injected), CopyStep::OpenSource};
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {failPath(errno, from), CopyStep::OpenSource};
    struct stat st {};
    ::fstat(in, &st);
    if (S_ISDIR(st.st_mode)) {
        ::close(in);
        return {detail::failPlain(Error::AccessDenied), CopyStep::OpenSource};
    }
    struct stat existing {};
    // Checked before the open below, whose O_TRUNC would empty the source.
    if (::stat(to.c_str(), &existing) == 0 && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
        ::close(in);
        return {detail::failPlain(Error::AccessDenied), CopyStep::CreateTarget};  // onto itself
    }
    if (detail::readOnlyFile(to)) {
        ::close(in);
        return {detail::failPlain(Error::AccessDenied), CopyStep::CreateTarget};
    }
    // Given to open and again to fchmod, because the umask trims it at creation and an existing
    // target keeps its old mode.
    mode_t mode = st.st_mode & 0777;
    if (int injected = detail::injectedFault(Op::Create, to)) {
        ::close(in);
        return {detail::fail(injected), CopyStep::CreateTarget};
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        // Mapped before close, which could change errno.
        Error e = failPath(errno, to);
        ::close(in);
        return {e, CopyStep::CreateTarget};
    }
    ::fchmod(out, mode);
    CopyResult result;
    char buf[65536];
    for (;;) {
        std::size_t got = 0;
        if (Error e = detail::readFull(in, from, buf, sizeof buf, got); !ok(e)) {
            result = {e, CopyStep::Read};
            break;
        }
        if (got == 0) break;
        if (Error e = detail::writeAll(out, to, buf, got); !ok(e)) {
            result = {e, CopyStep::Write};
            break;
        }
    }
    ::close(in);
    int closeFault = detail::injectedFault(Op::Close, to);
    // The descriptor is closed even when a fault is injected. close can report a late write error,
    // but an earlier error from the loop is kept.
    if (::close(out) != 0 || closeFault != 0) {
        if (ok(result.error)) result = {detail::fail(closeFault != 0 ? closeFault : errno), CopyStep::Close};
    }
    if (!ok(result.error)) ::unlink(to.c_str());
    return result;
}

Error makeDirectory(std::string_view dosPath) {
    std::string p;
    if (Error e = resolvePath(dosPath, p); !ok(e)) return e;
    if (int injected = detail::injectedFault(Op::Create, p)) return detail::fail(injected);
    if (::mkdir(p.c_str(), 0777) != 0) return failPath(errno, p);
    return Error::None;
}

Error probeWritable(std::string_view dosPath) {
    std::string p;
    if (Error e = resolvePath(dosPath, p); !ok(e)) return e;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string probe = p + "/.halverin-probe-XXXXXX";
    if (int injected = detail::injectedFault(Op::Create, probe)) return detail::fail(injected);
    // Makes a real file, since mode bits do not show a read-only mount; mkstemp fills in the X's
    // in place with an unused name, so no existing file is touched.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return failPath(errno, p);
    ::close(fd);
    ::unlink(probe.c_str());
    return Error::None;
}

bool fileExists(std::string_view dosPath) {
    Search search;
    FoundEntry found;
    // Goes through a search, so the last part may hold wildcards: *.bak asks whether one matches.
    return ok(findFirst(dosPath, kAnyFile, search, found));
}

bool directoryExists(std::string_view dosPath) {
    std::string p = toPosix(dosPath);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::uint8_t attributes = 0;
    if (p.empty() || !ok(getAttributes(p, attributes))) return false;
    return (attributes & kDirectory) != 0;
}

std::string operatingSystemName() {
    struct utsname u {};
    if (::uname(&u) != 0) return "Unix";
    return u.sysname;
}

void setFaultHook(FaultHook hook) { faultHook = std::move(hook); }

}  // namespace pc::dos
