/*
 * Serves files on disk and entries of pack archives through one object that is closed, writing,
 * reading through a handle, or reading from memory. Opening starts with Close, then picks the
 * source and sets size, limit and offsets. Positions count from m_baseOffset, and reads stop at
 * m_readLimit, which keeps a pack entry apart from its neighbours. LoadIntoMemory turns a handle
 * into a heap copy or a mapping, which line reading requires. Line reading and formatted writing
 * fix their encoding at position 0 and keep it until Close.
 */
#include "files/file/disk_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/text/encoding.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"
#include "platform/text/cp932.h"

namespace os = platform::os;

namespace {

// Steers opens for reading: 0 looks on disk only, 3 in packs only, and other values try the disk
// first and then packs. It is shared by the whole process and consulted at each open.
std::uint16_t g_fileSourcePolicy = 2;

// Stands for the process heap: a block is owned when the heap field is set.
char g_processHeap;

// Below 65536 bytes content is copied to the heap; from there on it is mapped. Open loads only the
// smaller files on its own.
constexpr std::uint64_t kSmallFile = 0x10000;
constexpr std::uint32_t kCopyStep = 65536;

// Gives 0 when rounding would wrap, otherwise the next multiple of 16: 17 becomes 32 and 16 stays
// 16.
std::uint64_t RoundUp16(std::uint64_t n) {
    return n > ~std::uint64_t{0} - 15 ? 0 : (n + 15) & ~std::uint64_t{15};
}

// A block of at least n bytes rounded up to 16, or null.
unsigned char* AllocateBlock(std::uint64_t n) {
    // The minimum of 16 gives an empty file a real block, so null can only mean failure.
    const std::uint64_t rounded = std::max<std::uint64_t>(RoundUp16(n), 16);
    // Tells a wrapped size from a true size of 0, since both round to 0.
    if (RoundUp16(n) == 0 && n != 0)
        return nullptr;
    if (rounded > SIZE_MAX)
        return nullptr;
    return static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(rounded)));
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

} // namespace

void SetFileSourcePolicy(std::uint16_t value) {
    g_fileSourcePolicy = value;
}
std::uint16_t GetFileSourcePolicy() {
    return g_fileSourcePolicy;
}

// m_path points at the inline buffer from the start, and FreePath compares the two to decide
// whether there is heap memory to delete.
CDiskFile::CDiskFile()
    : m_path(m_inlinePath), m_file(os::InvalidFileHandle()), m_mapping(nullptr), m_heap(nullptr), m_baseOffset(0),
      m_data(nullptr), m_readLimit(0), m_position(0), m_size(0), m_mode(DISK_FILE_CLOSED),
      m_lineState(LINE_UNDETERMINED), m_contentStart(0), m_block(nullptr) {
    m_inlinePath[0] = 0;
}

// The members must be set up first because Open begins with Close, which reads them. A failed open
// shows only through IsOpen.
CDiskFile::CDiskFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition)
    : CDiskFile() {
    Open(path, access, share, disposition);
}

// Without an archive only the full path is recorded and the file stays closed; CreateInArchive
// then opens it in the normal way.
CDiskFile::CDiskFile(const char16_t* path, CPackArchive* archive) : CDiskFile() {
    if (archive != nullptr)
        OpenInArchive(path, archive);
    else if (path != nullptr)
        TakeFullPath(path);
}

// The result of Close is dropped here, so a writer that must know whether its bytes arrived has to
// call Close itself.
CDiskFile::~CDiskFile() {
    Close();
}

// The caller owns the returned object. Null stands for a failed allocation as well as a failed
// open.
IFile* CDiskFile::Create(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    auto* file = new (std::nothrow) CDiskFile();
    if (file == nullptr)
        return nullptr;
    if (!file->Open(path, access, share, disposition)) {
        delete file;
        return nullptr;
    }
    return file;
}

IFile* CDiskFile::CreateInArchive(const char16_t* path, CPackArchive* archive, std::uint32_t access,
                                  std::uint32_t share, std::uint32_t disposition) {
    auto* file = new (std::nothrow) CDiskFile(path, archive);
    if (file == nullptr)
        return nullptr;
    // Open runs only when the archive did not supply the entry; it would otherwise close the entry
    // just opened.
    if (!file->IsOpen() && !file->Open(path, access, share, disposition)) {
        delete file;
        return nullptr;
    }
    return file;
}

void CDiskFile::FreePath() {
    if (m_path != m_inlinePath)
        delete[] m_path;
    m_path = m_inlinePath;
    m_inlinePath[0] = 0;
}

// The given path must not be this object's own path, because FreePath clears that before it is
// read. On failure the stored path is empty.
bool CDiskFile::TakeFullPath(const char16_t* path) {
    FreePath();
    const std::size_t n = os::GetFullPathName(path, m_inlinePath, kInlinePath);
    if (n == 0) {
        m_inlinePath[0] = 0;
        return false;
    }
    // A result below the buffer size means the path fitted; otherwise it tells how much room is
    // needed.
    if (n < kInlinePath)
        return true;
    m_inlinePath[0] = 0;
    auto* buffer = new (std::nothrow) char16_t[n + 4];
    if (buffer == nullptr)
        return false;
    const std::size_t again = os::GetFullPathName(path, buffer, n + 4);
    // The full path can grow between the two calls, for instance when the current directory
    // changes, so the second result is checked against the buffer again.
    if (again == 0 || again >= n + 4) {
        delete[] buffer;
        return false;
    }
    m_path = buffer;
    return true;
}

// Returns true when there was no handle to close. It can be called repeatedly, since each resource
// is marked as gone once released.
bool CDiskFile::Close() {
    // m_heap marks m_block as owned. In a mapping m_data is just a view, which must not be freed.
    if (m_heap != nullptr) {
        std::free(m_block);
        m_block = nullptr;
        m_heap = nullptr;
    }
    if (m_mapping != nullptr) {
        os::UnmapFile(m_mapping);
        m_mapping = nullptr;
    }
    m_data = nullptr;
    // A failed close can lose written bytes: the caller hears of it.
    bool closed = true;
    if (os::IsValidFileHandle(m_file))
        closed = os::CloseHandle(m_file);
    m_file = os::InvalidFileHandle();
    FreePath();
    m_mode = DISK_FILE_CLOSED;
    m_lineState = LINE_UNDETERMINED;
    m_owner.reset();
    return closed;
}

bool CDiskFile::Open(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    Close();
    if (path == nullptr || !TakeFullPath(path))
        return false;
    // Write access takes precedence: a file opened for both is in write mode, gets no pack search
    // and is not loaded into memory. Read still works on it through the handle.
    if ((access & os::kGenericWrite) != 0) {
        m_file = os::CreateFile(m_path, access, share, disposition);
        std::uint64_t size = 0;
        if (!os::IsValidFileHandle(m_file) || !os::GetFileSize(m_file, &size)) {
            Close();
            return false;
        }
        m_mode = DISK_FILE_WRITE;
        m_position = 0;
        m_baseOffset = 0;
        m_contentStart = 0;
        m_size = size;
        m_readLimit = size;
    } else if ((access & os::kGenericRead) != 0) {
        // The disk is tried here unless the policy is 3. The access is narrowed to reading,
        // whatever other bits the caller passed.
        if (g_fileSourcePolicy != 3) {
            m_file = os::CreateFile(m_path, os::kGenericRead, share, disposition);
            std::uint64_t size = 0;
            if (os::IsValidFileHandle(m_file) && os::GetFileSize(m_file, &size)) {
                m_mode = DISK_FILE_HANDLE;
                m_position = 0;
                m_baseOffset = 0;
                m_contentStart = 0;
                m_size = size;
                m_readLimit = size;
            } else if (os::IsValidFileHandle(m_file)) {
                os::CloseHandle(m_file);
                m_file = os::InvalidFileHandle();
            }
        }
        if (m_mode == DISK_FILE_CLOSED && g_fileSourcePolicy != 0)
            SearchPacksUpPath();
        if (m_mode == DISK_FILE_CLOSED)
            return false;
        // The result is ignored on purpose: if loading fails, the handle stays usable. Small
        // entries stored in a pack pass through here too.
        if (m_mode == DISK_FILE_HANDLE && m_readLimit < kSmallFile)
            LoadIntoMemory();
    }
    return m_mode != DISK_FILE_CLOSED;
}

bool CDiskFile::SearchPacksUpPath() {
    std::u16string work(m_path);
    if (work.size() > 2047)
        work.resize(2047);
    std::size_t n = work.size();
    for (;;) {
        // Searching from n - 1 leaves out the separator found last time, so each turn moves one
        // folder up.
        const std::size_t slash = work.find_last_of(u'\\', n == 0 ? 0 : n - 1);
        if (n == 0 || slash == std::u16string::npos || slash == 0)
            return false;
        const std::u16string pack = work.substr(0, slash) + u".pcf";
        CPackArchive archive;
        if (archive.Open(pack.c_str(), false) && archive.FindEntry(work.c_str() + slash + 1, nullptr))
            return OpenEntry(work.c_str(), &archive);
        n = slash;
    }
}

bool CDiskFile::OpenInArchive(const char16_t* path, CPackArchive* archive) {
    Close();
    if (path == nullptr || archive == nullptr)
        return false;
    // The full path serves GetPath only, so its failure does not stop the open. The lookup uses
    // the path as passed, which must begin with the archive's base path.
    TakeFullPath(path);
    return OpenEntry(path, archive);
}

bool CDiskFile::OpenEntry(const char16_t* path, CPackArchive* archive) {
    const std::u16string& base = archive->GetBasePath();
    const std::size_t length = std::char_traits<char16_t>::length(path);
    // The character after the base must be a separator: with base C:\game\data, the path
    // C:\game\database\x matches as a prefix but is refused because a b follows. The comparison is
    // case-sensitive.
    if (length <= base.size() || base.compare(0, base.size(), path, base.size()) != 0 ||
        !IsSeparator(path[base.size()]))
        return false;
    std::uint32_t index = 0;
    std::uint64_t size = 0;
    if (!archive->FindEntry(path + base.size() + 1, &index) || !archive->GetEntryInfo(index, nullptr, 0, &size))
        return false;
    m_baseOffset = 0;
    m_contentStart = 0;
    m_position = 0;
    m_size = size;
    m_readLimit = size;
    void* handle = nullptr;
    std::uint64_t at = 0;
    // A stored entry is read in place through a handle. If it begins at byte 1000 of the pack,
    // both offsets become 1000 and position 0 means that byte.
    if (archive->GetStoredEntry(index, &handle, &at)) {
        m_file = static_cast<os::FileHandle>(handle);
        m_baseOffset = at;
        m_contentStart = at;
        m_mode = DISK_FILE_HANDLE;
        return true;
    }
    // Other entries are extracted to the heap. The mode is set last, so a failure on the way
    // leaves the file closed.
    unsigned char* block = AllocateBlock(size);
    if (block == nullptr)
        return false;
    if (!archive->ExtractToMemory(index, block)) {
        std::free(block);
        return false;
    }
    m_block = block;
    m_heap = &g_processHeap;
    m_data = block;
    m_mode = DISK_FILE_MEMORY;
    return true;
}

bool CDiskFile::IsOpen() {
    return m_mode != DISK_FILE_CLOSED;
}

// A closed file is not at its end, while an empty open one is at once.
bool CDiskFile::IsEndOfFile() {
    return m_mode != DISK_FILE_CLOSED && m_readLimit <= m_position;
}

const char16_t* CDiskFile::GetPath() {
    return m_path;
}

// Reading at the end returns true with 0 bytes done, so a loop has to test the count and not just
// the result.
bool CDiskFile::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (done != nullptr)
        *done = 0;
    if (m_mode == DISK_FILE_CLOSED)
        return false;
    // The position may lie past the limit after a seek: nothing is left then.
    const std::uint64_t left = m_position < m_readLimit ? m_readLimit - m_position : 0;
    // Clamping to the limit keeps a read of a pack entry from running into the bytes behind it.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    if (n == 0)
        return true;
    if (m_mode == DISK_FILE_MEMORY) {
        std::memcpy(buffer, m_data + m_position, n);
        m_position += n;
        if (done != nullptr)
            *done = n;
        return true;
    }
    std::uint32_t got = 0;
    const bool ok = os::ReadFile(m_file, buffer, n, &got);
    // The position follows the bytes delivered even when the read fails, so that it stays in step
    // with the system's file pointer.
    m_position += got;
    if (done != nullptr)
        *done = got;
    return ok;
}

bool CDiskFile::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (done != nullptr)
        *done = 0;
    if (m_mode != DISK_FILE_WRITE)
        return false;
    std::uint32_t put = 0;
    const bool ok = os::WriteFile(m_file, buffer, count, &put);
    m_position += put;
    // The limit grows only when a write passes it: with limit 100, writing 10 bytes at 20 leaves
    // it at 100.
    if (m_position > m_readLimit)
        m_readLimit = m_position;
    if (done != nullptr)
        *done = put;
    return ok;
}

std::uint32_t CDiskFile::SetFilePointer(std::int32_t low, std::int32_t* high, std::uint32_t origin) {
    // Without high, low is sign-extended, so -10 moves back 10 bytes. With high, the two halves
    // form one 64-bit offset: high 1 and low 0 mean 4294967296.
    const std::int64_t offset =
        high != nullptr
            ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*high)) << 32) |
                                        static_cast<std::uint32_t>(low))
            : static_cast<std::int64_t>(low);
    std::uint64_t position = 0;
    // 0xFFFFFFFF reports failure but is also the low half of some valid positions; Seek keeps the
    // two apart.
    if (!Seek(offset, &position, origin))
        return 0xFFFFFFFFu;
    if (high != nullptr)
        *high = static_cast<std::int32_t>(static_cast<std::uint32_t>(position >> 32));
    return static_cast<std::uint32_t>(position);
}

bool CDiskFile::Seek(std::int64_t offset, std::uint64_t* newPosition, std::uint32_t origin) {
    if (m_mode == DISK_FILE_CLOSED)
        return false;
    // A writing file leaves the arithmetic to the system, which allows a position beyond the end.
    if (m_mode == DISK_FILE_WRITE) {
        std::int64_t at = 0;
        if (!os::SetFilePointer(m_file, offset, &at, origin))
            return false;
        m_position = static_cast<std::uint64_t>(at);
    } else {
        std::int64_t base;
        switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = static_cast<std::int64_t>(m_position);
            break;
        case 2:
            base = static_cast<std::int64_t>(m_size);
            break;
        default:
            return false;
        }
        std::int64_t target;
        // The sum is checked because a large offset from the current position or the end could
        // overflow the signed range.
        if (__builtin_add_overflow(base, offset, &target))
            return false;
        if (m_mode == DISK_FILE_HANDLE) {
            // Before the start would reach the bytes in front of a pack entry.
            std::int64_t at = 0;
            if (target < 0 || static_cast<std::uint64_t>(target) > INT64_MAX - m_baseOffset ||
                !os::SetFilePointer(m_file, target + static_cast<std::int64_t>(m_baseOffset), &at, 0))
                return false;
            // Turns the system's position back into one within the content: for an entry at 1000,
            // a seek to 20 goes to 1020 and is kept as 20. A target past the end is accepted here,
            // and Read then delivers nothing.
            m_position = static_cast<std::uint64_t>(at) - m_baseOffset;
        } else {
            // In memory the target is clamped: below the start gives 0, where a handle refuses the
            // seek, and beyond the size gives the size.
            m_position = target < 0 ? 0 : std::min(static_cast<std::uint64_t>(target), m_size);
        }
    }
    if (newPosition != nullptr)
        *newPosition = m_position;
    return true;
}

// Reports the size found at the open; writing and SetBaseOffset leave it unchanged. high may be
// null when the low half is enough.
bool CDiskFile::GetSize(std::uint32_t* low, std::uint32_t* high) {
    if (m_mode == DISK_FILE_CLOSED || low == nullptr)
        return false;
    *low = static_cast<std::uint32_t>(m_size);
    if (high != nullptr)
        *high = static_cast<std::uint32_t>(m_size >> 32);
    return true;
}

bool CDiskFile::GetSize64(std::uint64_t* size) {
    if (m_mode == DISK_FILE_CLOSED || size == nullptr)
        return false;
    *size = m_size;
    return true;
}

// Moves a file from its handle to memory and keeps the position. If it fails, the file stays in
// handle mode and can still be read.
bool CDiskFile::LoadIntoMemory() {
    if (m_mode == DISK_FILE_CLOSED || m_mode == DISK_FILE_WRITE)
        return false;
    if (m_mode == DISK_FILE_MEMORY)
        return true;
    if (!os::IsValidFileHandle(m_file))
        return false;
    // The mapping covers the whole file, for an entry the whole pack, so the view is advanced by
    // the base offset. The handle stays open until Close.
    if (m_readLimit >= kSmallFile) {
        os::FileMapping* mapping = os::MapWholeFile(m_file);
        if (mapping == nullptr)
            return false;
        // The file may have shrunk since it was opened.
        if (m_baseOffset > os::MappingSize(mapping) || m_readLimit > os::MappingSize(mapping) - m_baseOffset) {
            os::UnmapFile(mapping);
            return false;
        }
        m_mapping = mapping;
        m_data = os::MappingView(mapping) + m_baseOffset;
        m_mode = DISK_FILE_MEMORY;
        return true;
    }
    // The copy starts where the content starts, so a base offset set before
    // stays undoable.
    const std::uint64_t skip = m_baseOffset - m_contentStart;
    const std::uint64_t total = m_readLimit + skip;
    unsigned char* block = AllocateBlock(total);
    if (block == nullptr)
        return false;
    std::uint32_t got = 0;
    if (!os::SetFilePointer(m_file, static_cast<std::int64_t>(m_contentStart), nullptr, 0) ||
        !os::ReadFile(m_file, block, static_cast<std::uint32_t>(total), &got) || got != total) {
        std::free(block);
        // The attempt moved the file pointer; putting it back lets later reads through the handle
        // continue where they were.
        os::SetFilePointer(m_file, static_cast<std::int64_t>(m_baseOffset + m_position), nullptr, 0);
        return false;
    }
    // The bytes are on the heap now, so the handle can go. Marking it invalid keeps Close from
    // closing it a second time.
    os::CloseHandle(m_file);
    m_file = os::InvalidFileHandle();
    m_block = block;
    m_heap = &g_processHeap;
    m_data = block + skip;
    m_baseOffset = skip;
    m_contentStart = 0;
    m_mode = DISK_FILE_MEMORY;
    return true;
}

// Offsets replace each other and do not add up. With 100 bytes, an offset of 10 leaves a limit of
// 90; a following 0 finds previous 10 and whole 100 and shows everything again. An offset equal to
// the whole length is allowed and leaves nothing to read.
bool CDiskFile::SetBaseOffset(std::uint64_t offset) {
    if (m_mode == DISK_FILE_CLOSED)
        return false;
    // Offsets count from the start of the content as opened, in every mode.
    const std::uint64_t previous = m_baseOffset - m_contentStart;
    const std::uint64_t whole = m_readLimit + previous;
    if (offset > whole)
        return false;
    if (m_data != nullptr)
        m_data = m_data - previous + offset;
    m_readLimit = whole - offset;
    m_baseOffset = m_contentStart + offset;
    // Must follow the new base offset, because Seek adds it when it places the handle. Position 0
    // is now the first visible byte.
    SetFilePointer(0, nullptr, 0);
    return true;
}

// limit does not count the closing 0, so the buffer needs room for limit + 1 units. Writing or
// closed files fail because they cannot be loaded into memory.
bool CDiskFile::ReadLine(char16_t* buffer, std::size_t limit) {
    if (buffer == nullptr)
        return false;
    if (m_mode != DISK_FILE_MEMORY && !LoadIntoMemory())
        return false;
    if (m_lineState == LINE_REFUSED)
        return false;
    if (m_lineState == LINE_UNDETERMINED) {
        // The encoding can only be judged from the first bytes. If reading has already moved on,
        // lines are refused until the file is closed and opened again, even after a seek back to
        // 0.
        if (m_position != 0) {
            m_lineState = LINE_REFUSED;
            return false;
        }
        std::uint32_t skip = 0;
        const TextEncoding encoding =
            DetectByteOrderMark(m_data, static_cast<std::uint32_t>(std::min<std::uint64_t>(m_readLimit, 4)), &skip);
        SetJapaneseLocale();
        // Starts behind the byte order mark so that it does not show up as text in the first line.
        m_position = skip;
        switch (encoding) {
        case TEXT_ENCODING_UTF8:
            m_lineState = LINE_UTF8;
            break;
        case TEXT_ENCODING_UTF16LE:
            m_lineState = LINE_UTF16LE;
            break;
        case TEXT_ENCODING_UTF16BE:
            m_lineState = LINE_UTF16BE;
            break;
        // Content without a recognised mark is taken as Shift-JIS, decoded through the locale set
        // above.
        default:
            m_lineState = LINE_SHIFT_JIS;
            break;
        }
    }
    return ReadLineBytes(buffer, limit);
}

// Returns whether the position moved, so an empty line is true with an empty buffer, and the end
// of the content is false. A line longer than limit continues in the next call.
bool CDiskFile::ReadLineBytes(char16_t* buffer, std::size_t limit) {
    const std::uint64_t start = m_position;
    const bool wide = m_lineState == LINE_UTF16LE || m_lineState == LINE_UTF16BE;
    const std::uint64_t unitBytes = wide ? 2 : 1;
    auto unitAt = [&](std::uint64_t at) -> std::uint32_t {
        if (!wide)
            return m_data[at];
        return m_lineState == LINE_UTF16LE ? (m_data[at] | m_data[at + 1] << 8) : (m_data[at] << 8 | m_data[at + 1]);
    };
    std::size_t stored = 0;
    while (stored < limit) {
        const std::uint64_t left = m_position < m_readLimit ? m_readLimit - m_position : 0;
        // In UTF-16 a single byte left at the end is no unit and ends the reading.
        if (left < unitBytes)
            break;
        const std::uint32_t first = unitAt(m_position);
        // A 0 unit is not consumed, so later calls stop at the same place and return false.
        if (first == 0)
            break;
        // CR LF counts as one break, and a lone CR or LF as one too. A text that exactly fills
        // limit leaves its break for the next call, which then returns an empty line.
        if (first == 0x0D || first == 0x0A) {
            m_position += unitBytes;
            if (first == 0x0D && m_readLimit - m_position >= unitBytes && unitAt(m_position) == 0x0A)
                m_position += unitBytes;
            break;
        }
        char16_t units[2] = {0, 0};
        int count = 1;
        std::uint64_t used = unitBytes;
        const unsigned char* p = m_data + m_position;
        switch (m_lineState) {
        case LINE_SHIFT_JIS: {
            const int n = platform::text::LocaleDecodeChar(
                p, static_cast<std::size_t>(std::min<std::uint64_t>(left, 2)), &units[0]);
            // Bytes that cannot be decoded end the line without being consumed. Characters before
            // them are still returned, and the next call returns false there.
            if (n < 1)
                goto done;
            used = static_cast<std::uint64_t>(n);
            break;
        }
        case LINE_UTF8: {
            std::uint32_t value;
            if (first < 0x80) {
                value = first;
            } else if (first >= 0xC2 && first <= 0xDF) {
                if (left < 2)
                    goto done;
                value = (first & 0x1F) << 6 | (p[1] & 0x3F);
                used = 2;
                if (value < 0x80)
                    goto done;
            } else if (first >= 0xE0 && first <= 0xEF) {
                if (left < 3)
                    goto done;
                // Joins 4, 6 and 6 bits: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
                value = (first & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
                used = 3;
                // A value below 0x800 has a shorter encoding, so this form is refused.
                if (value < 0x800)
                    goto done;
            } else if (first >= 0xF0 && first <= 0xF7) {
                if (left < 4)
                    goto done;
                value = (first & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
                used = 4;
                // Lead bytes up to F7 could express values above 0x10FFFF, which UTF-16 cannot
                // represent.
                if (value < 0x10000 || value > 0x10FFFF)
                    goto done;
            } else {
                goto done;
            }
            // Values beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits give D83D and whose lower ten give DE00.
            if (value >= 0x10000) {
                units[0] = static_cast<char16_t>(((value - 0x10000) >> 10) + 0xD800);
                units[1] = static_cast<char16_t>((value & 0x3FF) + 0xDC00);
                count = 2;
            } else {
                units[0] = static_cast<char16_t>(value);
            }
            break;
        }
        // UTF-16 units are copied one by one, so a surrogate pair passes through in two turns and
        // may be split between calls when limit falls between its halves.
        default:
            units[0] = static_cast<char16_t>(first);
            break;
        }
        // A pair that does not fit waits for the next call.
        if (stored + static_cast<std::size_t>(count) > limit)
            break;
        for (int i = 0; i < count; ++i)
            buffer[stored++] = units[i];
        m_position += used;
    }
// Early exits meet here as well, so the buffer is terminated in each case.
done:
    buffer[stored] = 0;
    return m_position != start;
}

// Writes UTF-16 with the low byte first, puts a byte order mark before the first text and turns
// line breaks into CR LF. If something was written before the first call, the method refuses until
// the file is closed.
bool CDiskFile::WriteFormattedText(const char16_t* text, std::size_t length) {
    if (m_mode != DISK_FILE_WRITE || m_lineState == LINE_REFUSED || text == nullptr)
        return false;
    if (m_lineState == LINE_UNDETERMINED) {
        if (m_position != 0) {
            m_lineState = LINE_REFUSED;
            return false;
        }
        m_lineState = LINE_UTF16LE;
        SetJapaneseLocale();
        std::uint32_t markLength = 0;
        const std::uint8_t* mark = GetByteOrderMark(TEXT_ENCODING_UTF16LE, &markLength);
        std::uint32_t put = 0;
        if (!Write(mark, markLength, &put) || put != markLength)
            return false;
    }
    // One call handles at most kFormatBufferSize - 1 units; text beyond that is dropped, so longer
    // texts have to be passed in parts.
    length = std::min(length, kFormatBufferSize - 1);
    char16_t converted[kFormatBufferSize];
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            // A break is stored as a whole or not at all, so the output cannot end in a lone CR
            // when the buffer fills up.
            if (out + 2 > kFormatBufferSize - 1)
                break;
            converted[out++] = u'\r';
            converted[out++] = u'\n';
            // An existing CR LF is taken as one break. LF followed by CR would count as two.
            if (c == u'\r' && i + 1 < length && text[i + 1] == u'\n')
                ++i;
        } else {
            if (out + 1 > kFormatBufferSize - 1)
                break;
            converted[out++] = c;
        }
    }
    unsigned char bytes[2 * kFormatBufferSize];
    for (std::size_t i = 0; i < out; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(converted[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(converted[i] >> 8);
    }
    std::uint32_t put = 0;
    return Write(bytes, static_cast<std::uint32_t>(2 * out), &put);
}

bool CDiskFile::CopyTo(IFile* target, std::int64_t count, std::uint64_t* readTotal, std::uint64_t* writtenTotal) {
    if (m_mode == DISK_FILE_CLOSED || m_mode == DISK_FILE_WRITE || target == nullptr)
        return false;
    std::uint64_t n = m_size > m_position ? m_size - m_position : 0;
    // Never past the visible bytes (a base offset shrinks them below the size).
    n = std::min(n, m_readLimit > m_position ? m_readLimit - m_position : 0);
    // A negative count means everything that is left.
    if (count >= 0)
        n = std::min(n, static_cast<std::uint64_t>(count));
    std::uint64_t readSum = 0;
    std::uint64_t writtenSum = 0;
    // A read that fails or comes up short (the file shrank since the open)
    // leaves the copy incomplete.
    bool readShort = false;
    if (m_mode == DISK_FILE_HANDLE) {
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyStep]);
        if (buffer == nullptr)
            return false;
        while (n > 0) {
            const std::uint32_t ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kCopyStep));
            std::uint32_t got = 0;
            if (!os::ReadFile(m_file, buffer.get(), ask, &got)) {
                readShort = true;
                break;
            }
            // Bytes count as read before they are written, so a failed write leaves the two sums
            // unequal and the result false.
            readSum += got;
            std::uint32_t put = 0;
            if (!target->Write(buffer.get(), got, &put))
                break;
            writtenSum += put;
            // What did arrive has been passed on already; only then does the short read end the
            // copy.
            if (got < ask) {
                readShort = true;
                break;
            }
            n -= ask;
        }
    } else {
        while (n > 0) {
            const std::uint32_t ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kCopyStep));
            readSum += ask;
            std::uint32_t put = 0;
            // m_position stays put during the loop and readSum already includes this step, so ask
            // is taken off again. The second full step thus starts 65536 bytes after the position.
            const bool ok = target->Write(m_data + m_position + (readSum - ask), ask, &put);
            if (!ok)
                break;
            writtenSum += put;
            n -= ask;
        }
    }
    // The position advances by what was read, even if the target took less. Both totals are
    // reported after a failed copy too.
    m_position += readSum;
    if (readTotal != nullptr)
        *readTotal = readSum;
    if (writtenTotal != nullptr)
        *writtenTotal = writtenSum;
    return !readShort && readSum == writtenSum;
}

bool CDiskFile::Delete(const char16_t* path) {
    if (path == nullptr) {
        if (m_mode == DISK_FILE_CLOSED)
            return false;
        // The path is copied because Close clears the stored one. Closing comes first, as an open
        // handle can block the deletion.
        const std::u16string own(m_path);
        Close();
        return os::DeleteFile(own.c_str());
    }
    if (m_mode != DISK_FILE_CLOSED)
        Close();
    return os::DeleteFile(path);
}

// Cuts the file at the system's file pointer, so seek to the wanted length first.
bool CDiskFile::Truncate() {
    return m_mode == DISK_FILE_WRITE && os::SetEndOfFile(m_file);
}

bool CDiskFile::Flush() {
    return m_mode == DISK_FILE_WRITE && os::IsValidFileHandle(m_file) && os::FlushFileBuffers(m_file);
}
