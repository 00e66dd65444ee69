/*
 * Puts Win32-style file calls on top of POSIX ones. A path given by name is first split into parts
 * with '.' and '..' removed, then matched against the disk, with ASCII case ignored where the
 * exact name is missing. Open files are heap objects that hold a descriptor and their own
 * position, so reads and writes pass that position to pread and pwrite and then advance it. Calls
 * that can change the disk first ask AdmitFileCall, which lets the test hooks refuse them, and
 * written bytes are also drawn from a budget. A handle lives from CreateFile to CloseHandle, a
 * mapping from MapWholeFile to UnmapFile.
 */
#include "platform/os/file.h"
#include "platform/text/utf8.h"

#include "platform/os/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::os {

// Owns the descriptor until CloseHandle. The position is kept here because pread and pwrite leave
// the kernel's own file offset alone; it starts at 0 and SetFilePointer refuses negative targets.
struct FileObject {
    int fd;
    std::int64_t pointer;
    std::uint32_t access;
    std::uint32_t share; // recorded only
};

// The size is the one the file had when it was mapped, and munmap needs that same length again.
struct FileMapping {
    void* view;
    std::uint64_t size;
};

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both strings must end together, so "save" does not match "saves". Bytes outside A-Z are compared
// as they are, which makes accented letters case-sensitive.
bool EqualNoAsciiCase(const char* a, const std::string& b) {
    std::size_t i = 0;
    for (; a[i] != 0 && i < b.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return a[i] == 0 && i == b.size();
}

// lstat does not follow links, so a link whose target is gone still counts as a taken name.
bool Exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Absolute, normalised components of an engine path ('.' and '..' resolved).
bool Components(const char16_t* path, std::vector<std::u16string>& parts) {
    parts.clear();
    if (path == nullptr || *path == 0)
        return false;
    std::u16string text;
    // A path without a leading separator is relative, so the working directory goes in front and
    // the result is absolute in either case.
    if (!IsSeparator(path[0])) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        text = FromSystemPath(cwd);
        text += u'\\';
    }
    text += path;
    std::u16string part;
    auto flush = [&]() {
        if (part.empty() || part == u".") {
        } else if (part == u"..") {
            // At the root ".." has nothing to remove and is dropped: \a\..\..\b ends as the single
            // part b.
            if (!parts.empty())
                parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char16_t c : text) {
        if (IsSeparator(c))
            flush();
        else
            part += c;
    }
    // The last part has no separator after it in a path such as \a\b, so it is still pending here.
    flush();
    return true;
}

// Gives an absolute Linux path even when the file does not exist. The result is empty only when
// Components fails, that is for a null or empty path or an unreadable working directory, and
// callers test for that.
std::string Resolve(const char16_t* path) {
    std::vector<std::u16string> parts;
    if (!Components(path, parts))
        return std::string();
    std::string exact;
    for (const auto& p : parts) {
        exact.push_back('/');
        exact.append(platform::text::Utf16ToUtf8(std::u16string_view(p.c_str())));
    }
    // No parts left means the root itself, which must stay distinct from the empty string that
    // signals failure.
    if (exact.empty())
        return "/";
    // An exact match wins before any folder is scanned, so names that differ only in case stay
    // separately reachable.
    if (Exists(exact))
        return exact;
    // Component by component, without ASCII case where the exact name is absent.
    std::string out;
    // Set once a part has no match at all. Nothing below it can exist, so the remaining parts are
    // appended as written without scanning. With only /home/u on disk, \Home\U\New\a.png becomes
    // /home/u/New/a.png, which lets a new name be created inside an existing folder.
    bool lost = false;
    for (const auto& p : parts) {
        const std::string name = platform::text::Utf16ToUtf8(std::u16string_view(p.c_str()));
        std::string candidate = out + "/" + name;
        if (!lost && !Exists(candidate)) {
            DIR* dir = ::opendir(out.empty() ? "/" : out.c_str());
            bool found = false;
            if (dir != nullptr) {
                while (dirent* e = ::readdir(dir)) {
                    // The first match in directory order is taken, so with several names differing
                    // only in case the choice depends on the file system.
                    if (EqualNoAsciiCase(e->d_name, name)) {
                        candidate = out + "/" + e->d_name;
                        found = true;
                        break;
                    }
                }
                ::closedir(dir);
            }
            lost = !found;
        }
        out = candidate;
    }
    return out;
}

} // namespace

std::uint32_t GetLastFileError() {
    return GetLastError();
}

// Decodes UTF-8 by hand and turns malformed sequences into U+FFFD instead of failing. For example
// C3 A9 keeps 3 from the lead byte, then (3 << 6) | 0x29 gives U+00E9.
std::u16string FromSystemPath(const std::string& path) {
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(path.c_str());
    while (*s != 0) {
        std::uint32_t c = *s;
        int extra = 0;
        if (c >= 0xF0 && c <= 0xF7) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if (c >= 0x80) {
            // A continuation byte with no lead byte before it.
            c = 0xFFFD;
        }
        ++s;
        for (int i = 0; i < extra; ++i) {
            // The offending byte is not consumed, so it is decoded afresh as the start of the next
            // character. The terminating zero also fails this test, which keeps a cut-off sequence
            // from reading past the end of the string.
            if ((*s & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*s & 0x3F);
            ++s;
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Characters above U+FFFF need a surrogate pair: U+1F600 gives D800 + 3D = D83D and
            // DC00 + 200 = DE00. The low half needs no subtraction because the low ten bits of
            // 0x10000 are zero.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c == '/' ? '\\' : c);
        }
    }
    return out;
}

std::string ToSystemPath(const char16_t* path) {
    return Resolve(path);
}

// Resolves the name, turns access and disposition into open flags, and hands back a heap object
// the caller must release with CloseHandle. Failures give InvalidFileHandle(), not null.
FileHandle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    const std::string p = Resolve(path);
    if (p.empty()) {
        SetLastError(kErrorInvalidParameter);
        return InvalidFileHandle();
    }
    const bool r = (access & kGenericRead) != 0;
    const bool w = (access & kGenericWrite) != 0;
    int flags = O_CLOEXEC;
    flags |= r && w ? O_RDWR : (w ? O_WRONLY : O_RDONLY);
    switch (disposition) {
    case kCreateNew:
        // O_EXCL makes the existence test and the creation one step, so two callers cannot both
        // create the file.
        flags |= O_CREAT | O_EXCL;
        break;
    case kCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case kOpenExisting:
        break;
    case kOpenAlways:
        flags |= O_CREAT;
        break;
    case kTruncateExisting:
        // Truncating changes the content, so it is refused without write access, before anything
        // is opened.
        if (!w) {
            SetLastError(kErrorInvalidParameter);
            return InvalidFileHandle();
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(kErrorInvalidParameter);
        return InvalidFileHandle();
    }
    // A plain read of an existing file changes nothing on disk, so it is neither counted nor
    // failed by the hooks.
    if ((w || disposition != kOpenExisting) && !detail::AdmitFileCall(FileCallKind::Create))
        return InvalidFileHandle();
    const int fd = ::open(p.c_str(), flags, 0644);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return InvalidFileHandle();
    }
    struct stat st;
    // open accepts a folder for reading, so the type is checked here. Asking the descriptor rather
    // than the name means the check is about the very object that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        SetLastError(kErrorAccessDenied);
        return InvalidFileHandle();
    }
    auto* f = new (std::nothrow) FileObject{fd, 0, access, share};
    if (f == nullptr) {
        ::close(fd);
        SetLastError(kErrorInvalidParameter);
        return InvalidFileHandle();
    }
    return f;
}

// Keeps reading until count bytes have arrived or the file ends. Reaching the end is a success
// with a smaller count in done, so callers must compare done with what they asked for.
bool ReadFile(FileHandle h, void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (done != nullptr)
        *done = 0;
    if (!IsValidFileHandle(h))
        return false;
    std::uint32_t total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < count) {
        const ssize_t n = ::pread(h->fd, out + total, count - total, h->pointer);
        if (n < 0) {
            // A signal arrived before any byte was moved, so the same read is simply repeated.
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (n == 0)
            break;
        total += static_cast<std::uint32_t>(n);
        h->pointer += n;
    }
    if (done != nullptr)
        *done = total;
    return true;
}

// One WriteFile is one counted Write call however many pwrite calls it takes. On failure partway,
// done tells how many bytes did reach the file, and the position has moved by as much.
bool WriteFile(FileHandle h, const void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (done != nullptr)
        *done = 0;
    if (!IsValidFileHandle(h) || !detail::AdmitFileCall(FileCallKind::Write))
        return false;
    std::uint32_t total = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (total < count) {
        // With a budget of 10 and 16 bytes to write, the first round writes 10 and the second is
        // granted 0, so the call fails as on a full disk with done at 10.
        const std::uint32_t allowed = detail::TakeWriteBudget(count - total);
        if (allowed == 0) {
            SetLastErrorFromErrno(ENOSPC);
            if (done != nullptr)
                *done = total;
            return false;
        }
        const ssize_t n = ::pwrite(h->fd, in + total, allowed, h->pointer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno(errno);
            if (done != nullptr)
                *done = total;
            return false;
        }
        total += static_cast<std::uint32_t>(n);
        h->pointer += n;
    }
    if (done != nullptr)
        *done = total;
    return true;
}

// Only moves the stored position. A target past the end is accepted; the file grows only when
// something is written there or SetEndOfFile is called.
bool SetFilePointer(FileHandle h, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    if (!IsValidFileHandle(h))
        return false;
    std::int64_t base;
    switch (origin) {
    case kFileBegin:
        base = 0;
        break;
    case kFileCurrent:
        base = h->pointer;
        break;
    case kFileEnd: {
        struct stat st;
        if (::fstat(h->fd, &st) != 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        base = st.st_size;
        break;
    }
    default:
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // base is never negative, so adding a negative offset cannot overflow; the positive case is
    // tested by subtraction for the same reason. From 10, an offset of -11 is refused and the
    // position stays 10.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) {
        SetLastError(kErrorNegativeSeek);
        return false;
    }
    h->pointer = base + offset;
    if (newPosition != nullptr)
        *newPosition = h->pointer;
    return true;
}

bool GetFileSize(FileHandle h, std::uint64_t* size) {
    if (!IsValidFileHandle(h) || size == nullptr)
        return false;
    struct stat st;
    if (::fstat(h->fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool FlushFileBuffers(FileHandle h) {
    if (!IsValidFileHandle(h) || !detail::AdmitFileCall(FileCallKind::Sync))
        return false;
    if (::fsync(h->fd) == 0)
        return true;
    SetLastErrorFromErrno(errno);
    return false;
}

// Cuts the file at the position or extends it with zeros up to there. The position itself stays,
// and the call counts as a Write but takes nothing from the byte budget.
bool SetEndOfFile(FileHandle h) {
    if (!IsValidFileHandle(h) || !detail::AdmitFileCall(FileCallKind::Write))
        return false;
    if (::ftruncate(h->fd, h->pointer) == 0)
        return true;
    SetLastErrorFromErrno(errno);
    return false;
}

bool CloseHandle(FileHandle h) {
    if (!IsValidFileHandle(h))
        return false;
    // A failed close can lose written data (a full disk shows up here): report it.
    const bool closed = ::close(h->fd) == 0;
    // The object goes even when close failed, so the handle must not be used or closed again after
    // either result.
    delete h;
    return closed;
}

// An empty file gives null too, because mmap refuses a length of zero. The mapping holds its own
// reference to the file, so the handle may be closed while the view is in use.
FileMapping* MapWholeFile(FileHandle h) {
    std::uint64_t size = 0;
    if (!GetFileSize(h, &size) || size == 0 || size > SIZE_MAX)
        return nullptr;
    void* view = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, h->fd, 0);
    if (view == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    auto* m = new (std::nothrow) FileMapping{view, size};
    if (m == nullptr)
        ::munmap(view, static_cast<std::size_t>(size));
    return m;
}

const unsigned char* MappingView(const FileMapping* mapping) {
    return mapping == nullptr ? nullptr : static_cast<const unsigned char*>(mapping->view);
}

std::uint64_t MappingSize(const FileMapping* mapping) {
    return mapping == nullptr ? 0 : mapping->size;
}

// Pointers obtained from MappingView are invalid after this.
void UnmapFile(FileMapping* mapping) {
    if (mapping == nullptr)
        return;
    ::munmap(mapping->view, static_cast<std::size_t>(mapping->size));
    delete mapping;
}

// Works on the name itself: a symbolic link is removed, not its target. Folders are refused before
// the hook is asked, so such a refusal is not counted as a deletion.
bool DeleteFile(const char16_t* path) {
    const std::string p = Resolve(path);
    struct stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) != 0) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (!detail::AdmitFileCall(FileCallKind::Delete))
        return false;
    if (::unlink(p.c_str()) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool DirectoryExists(const char16_t* path) {
    const std::string p = Resolve(path);
    struct stat st;
    // stat follows links here, so a link to a folder counts as a folder.
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one level only; a missing parent gives kErrorPathNotFound. Since the lookup ignores
// case, asking for Save beside an existing save resolves to save and reports that the name is
// taken.
bool CreateDirectory(const char16_t* path) {
    const std::string p = Resolve(path);
    if (p.empty()) {
        SetLastError(kErrorPathNotFound);
        return false;
    }
    if (!detail::AdmitFileCall(FileCallKind::Create))
        return false;
    if (::mkdir(p.c_str(), 0755) != 0) {
        if (errno == EEXIST)
            SetLastError(kErrorAlreadyExists);
        else if (errno == ENOENT)
            SetLastError(kErrorPathNotFound);
        else
            SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// Works on the text alone: the names need not exist and keep the case the caller wrote.
std::size_t GetFullPathName(const char16_t* path, char16_t* out, std::size_t capacity) {
    std::vector<std::u16string> parts;
    if (!Components(path, parts)) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    std::u16string full;
    for (const auto& p : parts) {
        full.push_back(u'\\');
        full.append(p);
    }
    if (full.empty())
        full.push_back(u'\\');
    // Keep a trailing separator the caller wrote, as the Win32 function does.
    const std::size_t len = std::char_traits<char16_t>::length(path);
    // The size test keeps the root a single separator instead of doubling it.
    if (len > 0 && IsSeparator(path[len - 1]) && full.size() > 1)
        full.push_back(u'\\');
    // \a\b has 4 characters, so a capacity of 4 returns 5 and writes nothing, while a capacity of
    // 5 returns 4. A result below the capacity therefore means success.
    if (out == nullptr || full.size() + 1 > capacity)
        return full.size() + 1;
    std::memcpy(out, full.c_str(), (full.size() + 1) * sizeof(char16_t));
    return full.size();
}

std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        SetLastError(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
        return 0;
    }
    const std::u16string text = FromSystemPath(cwd.data());
    const auto length = static_cast<std::uint32_t>(text.size());
    if (buffer == nullptr || size <= length)
        return length + 1;
    std::copy(text.begin(), text.end(), buffer);
    buffer[length] = 0;
    return length;
}

// Judges the text only and refuses any ".." part, even in a\..\b, which would end up inside the
// folder again.
bool IsContainedSubPath(const std::u16string& path) {
    if (path.empty())
        return true;
    if (path[0] == u'\\' || path[0] == u'/' || (path.size() >= 2 && path[1] == u':'))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string::npos)
            end = path.size();
        // The whole part is compared, so a name such as a..b is accepted.
        if (path.compare(start, end - start, u"..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace platform::os
