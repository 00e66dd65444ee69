/*
 * Writes, checks, loads, moves and deletes save files made of a header, an enciphered information
 * block and a compressed, enciphered data section. A write streams the data behind placeholder
 * blocks into a temporary beside the target, goes back to fill in the digests, then puts the
 * temporary in the target's place, at once or through m_replacer. Loading checks the header, the
 * block and the data's digest before it unpacks. Names become paths through PathOf, which also
 * waits for a queued replace; clearing old temporaries relies on that wait.
 */
#include "state/status/status_file_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/random/mersenne_twister.h"
#include "core/text/encoding.h"
#include "crypto/cipher/rc4.h"
#include "crypto/compress/compress_stream.h"
#include "crypto/hash/sha2.h"
#include "files/file/disk_file.h"
#include "files/file/path_helpers.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/kernel_random.h"
#include "platform/os/last_error.h"
#include "state/status/background_replacer.h"
#include "state/status/status_result.h"

namespace os = platform::os;
using namespace status_result;

namespace {

constexpr unsigned char kHeaderTag[16] = {'O', 'd', 'a', 'l', 'i', 'n', 'S', 'a',
                                          'v', 'e', 'D', 'a', 't', 'a', ' ', ' '};
constexpr unsigned char kInfoTag[16] = {'O', 'd', 'a', 'l', 'i', 'n', 'S', 'a', 'v', 'e', 'I', 'n', 'f', 'o', ' ', ' '};
// One size for the work buffers, for digesting in pieces and for the compressor's blocks; the
// writer and the loader both set it.
constexpr std::uint32_t kPiece = 65536;
constexpr std::uint32_t kReadAccess = os::kGenericRead;

// Header fields.
constexpr std::size_t kKey = 16;
constexpr std::size_t kGameDigest = 32;
// Digests take 16 bytes here. The bytes from 48 to 63, between the game digest and this one, are
// written as zero and not checked.
constexpr std::size_t kInfoDigest = 64;
constexpr std::size_t kSection1Digest = 80;
constexpr std::size_t kSection2Digest = 96;
constexpr std::size_t kKeyDigest = 112;

// Information block fields.
constexpr std::size_t kSection1Offset = 16;
constexpr std::size_t kSection1Size = 20;
constexpr std::size_t kSection1Stored = 24;
constexpr std::size_t kSection2Offset = 28;
constexpr std::size_t kSection2Size = 32;
constexpr std::size_t kSection2Stored = 36;
// The attribute is split over two words: bits 16 to 23 go here and bits 0 to 15 in the next one,
// and readers join them with an OR.
constexpr std::size_t kAttributeHigh = 40;
constexpr std::size_t kAttributeLow = 44;
constexpr std::size_t kTitleField = 48;
// The text fields lie back to back: 48 + 256 = 304 and 304 + 720 = 1024. Widening one would move
// the fields behind it, and existing files would be read wrongly.
constexpr std::size_t kTitleFieldSize = 256;
constexpr std::size_t kNoteField = 304;
constexpr std::size_t kNoteFieldSize = 720;
constexpr std::size_t kTimeField = 1024;
constexpr int kTitleLimit = 128;
constexpr int kNoteLimit = 256;

// Byte by byte, least significant first, so the file format does not depend on the machine's byte
// order: 78 56 34 12 loads as 0x12345678.
std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void Store32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Shortens a SHA-256 digest to the 16 bytes that a digest field holds. The checks compare against
// this same folded form.
void Fold16(const void* data, std::size_t n, unsigned char* out) {
    CSHA256 sha;
    sha.Init();
    sha.Update(data, n);
    sha.Final();
    sha.FoldDigest(out, 16);
}

// Fills 16 bytes from four 32-bit random words.
void StoreRandom(unsigned char* p) {
    for (int i = 0; i < 4; ++i)
        Store32(p + 4 * i, GlobalRandom());
}

// Takes 16 bytes: eight 16-bit fields, low byte first, in the order that LoadTime reads them back.
// The year 2024, 0x07E8, is stored as E8 07.
void StoreTime(unsigned char* p, const SystemTime& t) {
    const std::uint16_t fields[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
    for (int i = 0; i < 8; ++i) {
        p[2 * i] = static_cast<unsigned char>(fields[i] & 0xFF);
        p[2 * i + 1] = static_cast<unsigned char>(fields[i] >> 8);
    }
}

SystemTime LoadTime(const unsigned char* p) {
    std::uint16_t f[8];
    for (int i = 0; i < 8; ++i)
        f[i] = static_cast<std::uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
    return SystemTime{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

// The identity's digest covers its first L bytes, L being its length in
// characters: files of every existing game are stamped so.
void GameDigest(const std::u16string& identity, unsigned char* out) {
    std::vector<unsigned char> bytes(identity.size() * 2);
    for (std::size_t i = 0; i < identity.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(identity[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(identity[i] >> 8);
    }
    Fold16(bytes.data(), identity.size(), out);
}

void PutText(unsigned char* field, std::size_t fieldSize, const std::u16string& text, int limit) {
    std::memset(field, 0, fieldSize);
    Utf16ToUtf8(reinterpret_cast<char*>(field), text.c_str(), limit);
}

std::u16string GetText(const unsigned char* field, std::size_t fieldSize) {
    // Sized for the larger of the two text fields plus a terminator, since a field filled to its
    // end has no zero byte of its own.
    char utf8[kNoteFieldSize + 1];
    const std::size_t n = std::find(field, field + fieldSize, 0) - field;
    std::memcpy(utf8, field, n);
    utf8[n] = 0;
    char16_t wide[512];
    wide[0] = 0;
    Utf8ToUtf16(wide, utf8, 512);
    // Ends the text even if the conversion filled the whole buffer, so at most 511 units are
    // returned.
    wide[511] = 0;
    return std::u16string(wide);
}

// Changes the fields that the mask names and leaves the rest of the block as it was, which lets
// WriteStatusInfo edit a block just read from a file.
void ApplyInfo(unsigned char* block, const CStatusInfo& info) {
    if (info.m_mask & StatusInfoMask::Attribute) {
        // The top byte of the attribute is dropped: 0x12030004 is stored as 0x00030000 and
        // 0x00000004 and reads back as 0x00030004.
        Store32(block + kAttributeHigh, info.m_attribute & 0x00FF0000u);
        Store32(block + kAttributeLow, info.m_attribute & 0x0000FFFFu);
    }
    if (info.m_mask & StatusInfoMask::Title)
        PutText(block + kTitleField, kTitleFieldSize, info.m_title, kTitleLimit);
    if (info.m_mask & StatusInfoMask::Note)
        PutText(block + kNoteField, kNoteFieldSize, info.m_note, kNoteLimit);
    if (info.m_mask & StatusInfoMask::SaveTime)
        StoreTime(block + kTimeField, info.m_saveTime);
    // Comes after SaveTime and writes the same field, so the current time wins when both bits are
    // set.
    if (info.m_mask & StatusInfoMask::CurrentTime)
        StoreTime(block + kTimeField, platform::time::GetLocalTime());
}

// Sets up the cipher anew for the block, so the information block can be deciphered without
// reading the data section first.
void Encipher(const unsigned char* key, unsigned char* out, const unsigned char* in, std::size_t n) {
    CRC4 rc4;
    rc4.SetKey(key, 16);
    rc4.EncryptBlocks(out, in, n);
}

// A short write counts as a failure even when the call itself reports success.
bool WriteAll(CDiskFile& file, const void* data, std::uint32_t n) {
    std::uint32_t done = 0;
    return file.Write(data, n, &done) && done == n;
}

// Running into the end of the file before n bytes is a failure too, so callers never work on a
// partly filled buffer.
bool ReadAll(CDiskFile& file, void* data, std::uint32_t n) {
    std::uint32_t done = 0;
    return file.Read(data, n, &done) && done == n;
}

bool FileSize(CDiskFile& file, std::uint64_t& size) {
    return file.GetSize64(&size);
}

// CreateTemporary makes these from half as many random bytes, and the clean-up recognises its
// files by this exact count; the two must stay in step.
constexpr std::size_t kTemporaryDigits = 16;

bool IsLowerHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

// Whether name is one that CreateTemporary gives a file beside another: a
// non-empty name, ".tmp" and kTemporaryDigits lower-case hexadecimal digits.
bool IsTemporaryName(const std::u16string& name) {
    static constexpr std::size_t kMark = 4; // ".tmp"
    // The shortest match has 21 characters: one for the name, 4 for the mark and 16 digits. In
    // "a.tmp0123456789abcdef" the digits start at 5 and the mark at 1.
    if (name.size() <= kMark + kTemporaryDigits)
        return false;
    const std::size_t digits = name.size() - kTemporaryDigits;
    return name.compare(digits - kMark, kMark, u".tmp") == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(digits), name.end(), IsLowerHex);
}

// Removes the temporaries in folder that cut-short writes (the process
// killed, a failed clean-up) left behind: of target only, or of every file
// when target is empty. A failure here keeps them and stops nothing.
int RemoveTemporariesIn(const std::u16string& folder, const std::u16string& target) {
    std::vector<std::u16string> names;
    // Paths are made by plain joining further down, so folder has to end with a separator.
    if (!os::ListFolderFiles(folder.c_str(), names))
        return 0;
    int removed = 0;
    for (const std::u16string& name : names) {
        if (!IsTemporaryName(name))
            continue;
        // The exact length is needed besides the prefix. For the target "a" a match has 1 + 4 + 16
        // = 21 characters, so the temporary of "a.bak", which also begins with "a", is left alone.
        if (!target.empty() &&
            (name.size() != target.size() + 4 + kTemporaryDigits || name.compare(0, target.size(), target) != 0))
            continue;
        if (os::DeleteFile((folder + name).c_str()))
            ++removed;
    }
    return removed;
}

// Deletes by name without asking whether a temporary is still wanted. The target must therefore
// come from PathOf, whose wait ensures that no queued replace still needs its temporary.
void RemoveStaleTemporariesOf(const std::u16string& target) {
    const std::size_t slash = target.find_last_of(u"\\/");
    // Without a separator there is no folder part to list, so nothing is cleaned.
    if (slash == std::u16string::npos)
        return;
    RemoveTemporariesIn(target.substr(0, slash + 1), target.substr(slash + 1));
}

// A new file beside target, made exclusively under target's name with a
// random suffix, so no other file is ever touched.
bool CreateTemporary(const std::u16string& target, CDiskFile& file, std::u16string& path) {
    RemoveStaleTemporariesOf(target);
    // Another attempt is made only when the name was taken; a different error, such as a missing
    // folder, would meet the next name as well.
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char noise[kTemporaryDigits / 2];
        if (!os::FillSystemRandom(noise, sizeof noise))
            return false;
        static const char16_t kHex[] = u"0123456789abcdef";
        path = target + u".tmp";
        for (unsigned char b : noise) {
            // The high half comes first: the byte 0x3f gives "3f".
            path += kHex[b >> 4];
            path += kHex[b & 15];
        }
        if (file.Open(path.c_str(), os::kGenericWrite, 0, os::kCreateNew))
            return true;
        if (os::GetLastFileError() != os::kErrorFileExists && os::GetLastFileError() != os::kErrorAlreadyExists)
            return false;
    }
    return false;
}

// step, passed on; when it failed, error (when given and still 0) receives
// the file error it left.
bool NoteStep(bool step, std::uint32_t* error) {
    // Keeps the first error: later steps, such as closing after a failed write, often fail as a
    // consequence and would hide the cause.
    if (!step && error != nullptr && *error == 0)
        *error = os::GetLastFileError();
    return step;
}

// Moves the finished, closed temporary over target, or hands that move to
// the replacer when there is one; on any failure here the temporary is
// removed and target left alone, error noting the step that failed. The
// durable replace syncs the temporary before the move: a sync here as well
// would wait on the disk twice for the same data.
bool PlaceTemporary(CBackgroundReplacer* replacer, const std::u16string& path, const std::u16string& target, bool ok,
                    std::uint32_t* error = nullptr) {
    if (ok && replacer != nullptr) {
        // A folder in the target's place is refused now, as the rename would.
        if (os::DirectoryExists(target.c_str())) {
            // No file call has failed at this point, so the error is set by hand for NoteStep to
            // pick up.
            os::SetLastErrorFromErrno(EISDIR);
            ok = NoteStep(false, error);
        } else if (replacer->Post(path, target)) {
            // The replace is queued, not made. A failure from here on reaches the user through the
            // replacer's own report, not through this result.
            return true;
        }
    }
    // Also reached when Post could not start its thread: the move is then made here, while the
    // caller waits.
    ok = ok && NoteStep(os::ReplaceFileDurably(path.c_str(), target.c_str()), error);
    if (!ok)
        os::DeleteFile(path.c_str());
    return ok;
}

// Closes the finished temporary, then places it as PlaceTemporary does.
bool CommitTemporary(CBackgroundReplacer* replacer, CDiskFile& file, const std::u16string& path,
                     const std::u16string& target, bool ok, std::uint32_t* error = nullptr) {
    // Close stands first so that it runs even when ok is already false; the file has to be closed
    // before it is moved or deleted. A failed close also counts against the file, as buffered data
    // may be lost with it.
    ok = NoteStep(file.Close(), error) && ok;
    return PlaceTemporary(replacer, path, target, ok, error);
}

// Feeds a range of the file to a digest in pieces; false when it cannot be read.
bool DigestRange(CDiskFile& file, std::uint64_t offset, std::uint64_t n, unsigned char* folded) {
    std::uint64_t at = 0;
    // The position is compared as well, since a digest over the wrong range would look like
    // damage.
    if (!file.Seek(static_cast<std::int64_t>(offset), &at, os::kFileBegin) || at != offset)
        return false;
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]);
    CSHA256 sha;
    sha.Init();
    while (n > 0) {
        // With n = 150000 the pieces are 65536, 65536 and 18928 bytes.
        const std::uint32_t ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kPiece));
        if (!ReadAll(file, piece.get(), ask))
            return false;
        sha.Update(piece.get(), ask);
        n -= ask;
    }
    sha.Final();
    sha.FoldDigest(folded, 16);
    return true;
}

// A section's size fields as stored; false when its bytes cannot lie in the file.
bool SectionInFile(std::uint32_t offset, std::uint32_t stored, std::uint64_t fileSize) {
    // Subtracting avoids a sum that could wrap, and the test before it keeps the difference from
    // going below zero. With a file of 1000 bytes, offset 900 and stored 200, 200 exceeds the 100
    // left and the section is refused.
    return stored != 0 && offset <= fileSize && stored <= fileSize - offset;
}

// What the compressor's two callbacks share while a file is written: Read hands it the plain data
// from memory, Write takes the packed bytes, enciphers them and sends them to the file. The data
// is borrowed and must outlive the compression.
struct WriterContext {
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    CDiskFile* file = nullptr;
    CSHA256 sha;
    CRC4 rc4;
    std::unique_ptr<unsigned char[]> work;
    std::uint64_t written = 0;
    bool failed = false;

    static std::uint32_t Read(void* context, void* buffer, std::uint32_t request, std::uint32_t* transferred, void*) {
        auto& c = *static_cast<WriterContext*>(context);
        // Cut to what is left. At the end this gives 0 bytes and still reports success, which
        // tells the compressor that the input is finished.
        const std::uint64_t n = std::min<std::uint64_t>(request, c.size - c.position);
        if (n != 0)
            std::memcpy(buffer, c.data + c.position, n);
        c.position += n;
        *transferred = static_cast<std::uint32_t>(n);
        return 1;
    }

    static std::uint32_t Write(void* context, void* buffer, std::uint32_t count, std::uint32_t* transferred, void*) {
        auto& c = *static_cast<WriterContext*>(context);
        // An empty call carries nothing to write and is answered with success.
        if (buffer == nullptr && count == 0)
            return 1;
        const auto* in = static_cast<const unsigned char*>(buffer);
        std::uint32_t done = 0;
        while (done < count) {
            const std::uint32_t n = std::min(count - done, kPiece);
            // Enciphers into the work buffer, so the compressor's own buffer stays unchanged. The
            // cipher's state runs on from piece to piece, so the pieces must pass through in file
            // order.
            c.rc4.EncryptBlocks(c.work.get(), in + done, n);
            if (!WriteAll(*c.file, c.work.get(), n)) {
                // Lets WriteStatusFile tell a file error from a failure inside the compressor,
                // both of which end as a failed Compress.
                c.failed = true;
                return 0;
            }
            // The digest covers the enciphered bytes as they lie on disk, so DigestRange can check
            // a section without deciphering or unpacking it.
            c.sha.Update(c.work.get(), n);
            c.written += n;
            done += n;
        }
        if (transferred != nullptr)
            *transferred = count;
        return 1;
    }
};

// The reverse of WriterContext: Read takes enciphered bytes from the file and hands over plain
// packed ones, Write collects the unpacked bytes in an array of fixed size.
struct LoaderContext {
    CDiskFile* file = nullptr;
    std::uint64_t remaining = 0;
    CSHA256 sha;
    CRC4 rc4;
    std::unique_ptr<unsigned char[]> work;
    unsigned char* out = nullptr;
    std::uint64_t outSize = 0;
    std::uint64_t outPosition = 0;

    static std::uint32_t Read(void* context, void* buffer, std::uint32_t request, std::uint32_t* transferred, void*) {
        auto& c = *static_cast<LoaderContext*>(context);
        // May give less than was requested: the work buffer holds one piece, and remaining keeps
        // the reads inside the section even when the file goes on behind it.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>({request, kPiece, c.remaining}));
        *transferred = 0;
        if (n != 0) {
            if (!ReadAll(*c.file, c.work.get(), n))
                return 0;
            // Hashed before deciphering, to match the digest that the writer took over enciphered
            // bytes.
            c.sha.Update(c.work.get(), n);
            c.rc4.DecryptBlocks(buffer, c.work.get(), n);
            c.remaining -= n;
        }
        *transferred = n;
        return 1;
    }

    static std::uint32_t Write(void* context, void* buffer, std::uint32_t count, std::uint32_t* transferred, void*) {
        auto& c = *static_cast<LoaderContext*>(context);
        if (buffer == nullptr && count == 0)
            return 1;
        // Refuses output beyond the size that the file declared. With outSize 100 and outPosition
        // 90, a count of 20 exceeds the 10 left and stops the unpacking.
        if (count > c.outSize - c.outPosition)
            return 0;
        std::memcpy(c.out + c.outPosition, buffer, count);
        c.outPosition += count;
        if (transferred != nullptr)
            *transferred = count;
        return 1;
    }
};

} // namespace

// Refuses a leading separator, a zero character, a colon and a ".." part, since the name is joined
// to the folder as it stands. "a..b" passes because its part is longer than two characters;
// "x/../y" does not. An empty name passes.
bool CStatusFileManager::IsSafeName(const std::u16string& name) {
    if (!name.empty() && (name[0] == u'\\' || name[0] == u'/'))
        return false;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is checked too, as in "x/..".
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const bool end = i == name.size();
        if (!end && (name[i] == 0 || name[i] == u':'))
            return false;
        if (end || name[i] == u'\\' || name[i] == u'/') {
            if (i - start == 2 && name[start] == u'.' && name[start + 1] == u'.')
                return false;
            start = i + 1;
        }
    }
    return true;
}

// An empty result means a refused name, and callers test for it. With a replacer the call may
// block until the replace queued for this path, or for a file below it, is done, so what the
// caller then opens or moves is the newest file.
std::u16string CStatusFileManager::PathOf(const std::u16string& name) const {
    if (!IsSafeName(name))
        return std::u16string();
    std::u16string path = m_folder + name;
    if (m_replacer)
        m_replacer->WaitFor(path);
    return path;
}

CStatusFileManager::CStatusFileManager() = default;

// Stands here, where CBackgroundReplacer is a complete type. Destroying m_replacer waits until its
// queued replaces are made.
CStatusFileManager::~CStatusFileManager() = default;

CStatusFileManager::CStatusFileManager(CStatusFileManager&&) noexcept = default;

CStatusFileManager& CStatusFileManager::operator=(CStatusFileManager&&) noexcept = default;

// Switching off destroys the replacer, which first finishes its queue; switching on twice keeps
// the one there is.
void CStatusFileManager::SetBackgroundReplace(bool on) {
    if (on && !m_replacer)
        m_replacer = std::make_unique<CBackgroundReplacer>();
    else if (!on)
        m_replacer.reset();
}

void CStatusFileManager::WaitForWrites() {
    if (m_replacer)
        m_replacer->WaitAll();
}

int CStatusFileManager::SetFolder(const std::u16string& folder) {
    // Writes for the old folder are finished before the paths change.
    WaitForWrites();
    m_folder = folder;
    std::vector<char16_t> full(2048);
    if (GetFullPath(full.data(), folder.c_str(), full.size()) != nullptr)
        CreateDirectoryTree(full.data());
    return 1;
}

// The tag comes first, so a file of another kind is told apart from a save of another game, and
// the key's digest last, before the key is used. Returns 0 when the header is accepted.
std::int32_t CStatusFileManager::CheckHeader(const unsigned char* header) const {
    if (std::memcmp(header, kHeaderTag, 16) != 0)
        return kBadHeaderTag;
    unsigned char digest[16];
    // Without an identity the game is not compared, so saves of different games are accepted.
    if (!m_gameIdentity.empty()) {
        GameDigest(m_gameIdentity, digest);
        if (std::memcmp(digest, header + kGameDigest, 16) != 0)
            return kOtherGame;
    }
    Fold16(header + kKey, 16, digest);
    if (std::memcmp(digest, header + kKeyDigest, 16) != 0)
        return kBadKeyDigest;
    return 0;
}

// On success the file is left open just behind the header, where ReadHeaderAndInfo goes on
// reading.
std::int32_t CStatusFileManager::ReadHeader(const std::u16string& name, CDiskFile& file, unsigned char* header,
                                            std::uint32_t access) const {
    const std::u16string path = PathOf(name);
    if (path.empty() || !file.Open(path.c_str(), access, os::kFileShareRead, os::kOpenExisting))
        return kCannotOpen;
    std::uint64_t size = 0;
    if (!FileSize(file, size) || size < kHeaderSize)
        return kTooShort;
    if (!ReadAll(file, header, kHeaderSize))
        return kTooShort;
    return CheckHeader(header);
}

// The info buffer is filled before the last two checks, so its content counts only when the result
// is 0. The file is then left just behind the information block, where the data section begins.
std::int32_t CStatusFileManager::ReadHeaderAndInfo(const std::u16string& name, CDiskFile& file, unsigned char* header,
                                                   unsigned char* info, std::uint32_t access) const {
    const std::int32_t result = ReadHeader(name, file, header, access);
    if (result != 0)
        return result;
    unsigned char stored[kInfoSize];
    if (!ReadAll(file, stored, kInfoSize))
        return kShortInfo;
    CRC4 rc4;
    if (rc4.SetKey(header + kKey, 16) == 0)
        return kInfoNotDeciphered;
    rc4.DecryptBlocks(info, stored, kInfoSize);
    unsigned char digest[16];
    // Taken over the block as stored, before deciphering, just as the writer made it.
    Fold16(stored, kInfoSize, digest);
    if (std::memcmp(digest, header + kInfoDigest, 16) != 0)
        return kBadInfoDigest;
    // The block must also decipher to the known tag, which a wrong key would not give.
    if (std::memcmp(info, kInfoTag, 16) != 0)
        return kBadInfoTag;
    return 0;
}

// Returns 0 for a file whose header is accepted, otherwise the code of the check that failed. The
// information block and the data are not looked at.
std::int32_t CStatusFileManager::IsExistsFile(const std::u16string& name) const {
    CDiskFile file;
    unsigned char header[kHeaderSize];
    return ReadHeader(name, file, header, kReadAccess);
}

// Compares the digests of the sections without unpacking them, so it needs one piece of memory
// however large the data is.
std::int32_t CStatusFileManager::IsValidFile(const std::u16string& name) const {
    CDiskFile file;
    unsigned char header[kHeaderSize];
    unsigned char info[kInfoSize];
    std::int32_t result = ReadHeaderAndInfo(name, file, header, info, kReadAccess);
    if (result != 0)
        return result;
    std::uint64_t fileSize = 0;
    if (!FileSize(file, fileSize))
        return kBadSection1;
    struct Section {
        std::size_t offset, size, stored, digest;
        std::int32_t code;
    };
    const Section sections[2] = {{kSection1Offset, kSection1Size, kSection1Stored, kSection1Digest, kBadSection1},
                                 {kSection2Offset, kSection2Size, kSection2Stored, kSection2Digest, kBadSection2}};
    for (const Section& s : sections) {
        // A section of size 0 holds nothing and its digest is not compared. Files written here
        // rely on this for section 2, whose digest field holds random bytes.
        if (Load32(info + s.size) == 0)
            continue;
        const std::uint32_t offset = Load32(info + s.offset);
        const std::uint32_t stored = Load32(info + s.stored);
        unsigned char digest[16];
        if (!SectionInFile(offset, stored, fileSize) || !DigestRange(file, offset, stored, digest) ||
            std::memcmp(digest, header + s.digest, 16) != 0)
            result = s.code;
    }
    return result;
}

// Returns 1 once the file is in place or, with a replacer, once the replace is queued. Until then
// the old target is untouched, whichever step fails.
int CStatusFileManager::WriteStatusFile(const std::u16string& name, const CStatusInfo* info,
                                        const smart_ptr<unsigned char>& data) {
    const std::u16string target = PathOf(name);
    if (target.empty())
        return 0;
    const std::uint64_t size = data.IsEmpty() ? 0 : static_cast<std::uint64_t>(data.GetCount());
    // What the loader would refuse is not written over a good file.
    if (size > kMaxDataSize)
        return 0;
    CDiskFile file;
    std::u16string temporary;
    m_lastWriteError = 0;
    // Keeps the first file error in m_lastWriteError. A failure that was not a file error, such as
    // one in the compressor, can leave it at 0.
    const auto note = [this](bool step) { return NoteStep(step, &m_lastWriteError); };
    if (!note(CreateTemporary(target, file, temporary)))
        return 0;

    // The header and block are written now to hold their place and again at the end, since the
    // digests and the stored size are known only after the data has passed through.
    unsigned char header[kHeaderSize] = {};
    unsigned char block[kInfoSize] = {};
    std::memcpy(header, kHeaderTag, 16);
    std::memcpy(block, kInfoTag, 16);
    // A new key for each write; the information block and the data are both enciphered with it.
    StoreRandom(header + kKey);
    bool ok = note(WriteAll(file, header, kHeaderSize) && WriteAll(file, block, kInfoSize));

    WriterContext c;
    c.data = data.GetPointer();
    c.size = size;
    c.file = &file;
    c.work.reset(new unsigned char[kPiece]);
    c.sha.Init();
    c.rc4.SetKey(header + kKey, 16);
    // The compressor needs some input; empty data is stored as no bytes.
    if (ok && size != 0) {
        CBwtStream stream;
        stream.context = &c;
        stream.sourceSize = size;
        stream.entropyBlockSize = kPiece;
        stream.read = &WriterContext::Read;
        stream.write = &WriterContext::Write;
        stream.SetBlockSize(kPiece);
        stream.SelectCoder(1);
        try {
            ok = stream.Compress() != 0;
            // note stands before ok so that it also runs when Compress failed, which is when the
            // write error matters. The limit is that of the 32-bit field for the stored size.
            ok = (note(!c.failed) && ok) && c.written <= 0xFFFFFFFFu;
        } catch (const std::bad_alloc&) {
            // Closes and removes the temporary before the exception leaves. No replacer is passed,
            // as there is nothing to put in place.
            CommitTemporary(nullptr, file, temporary, target, false);
            throw;
        } catch (...) {
            ok = false;
        }
    }
    // Also needed for empty data, whose digest is then that of no bytes.
    c.sha.Final();

    if (ok) {
        Store32(block + kSection1Offset, kDataOffset);
        Store32(block + kSection1Size, static_cast<std::uint32_t>(size));
        Store32(block + kSection1Stored, static_cast<std::uint32_t>(c.written));
        // The default time, set before ApplyInfo so that a time given in info replaces it.
        StoreTime(block + kTimeField, platform::time::GetLocalTime());
        if (info != nullptr)
            ApplyInfo(block, *info);
        unsigned char enciphered[kInfoSize];
        Encipher(header + kKey, enciphered, block, kInfoSize);
        GameDigest(m_gameIdentity, header + kGameDigest);
        // The order matters: the block must be complete and enciphered before its digest is taken,
        // and that digest must be in the header before the header is written.
        Fold16(enciphered, kInfoSize, header + kInfoDigest);
        c.sha.FoldDigest(header + kSection1Digest, 16);
        // Section 2 stays empty and its size is 0, so the readers skip this field.
        StoreRandom(header + kSection2Digest);
        Fold16(header + kKey, 16, header + kKeyDigest);
        // Starts at a value other than 0, so a seek that leaves it unset fails the comparison.
        std::uint64_t at = 1;
        ok = note(file.Seek(0, &at, os::kFileBegin) && at == 0 && WriteAll(file, header, kHeaderSize) &&
                  WriteAll(file, enciphered, kInfoSize));
    }
    // Called even when ok is false, because it also closes and removes the temporary.
    return CommitTemporary(m_replacer.get(), file, temporary, target, ok, &m_lastWriteError) ? 1 : 0;
}

// Goes through the data twice, first to compare the digest and then to unpack. The result is built
// in an array of its own, so a failure leaves out as it was.
int CStatusFileManager::LoadStatus(const std::u16string& name, smart_ptr<unsigned char>& out) const {
    CDiskFile file;
    unsigned char header[kHeaderSize];
    unsigned char info[kInfoSize];
    if (ReadHeaderAndInfo(name, file, header, info, kReadAccess) != 0)
        return 0;
    const std::uint32_t size = Load32(info + kSection1Size);
    // A file saved without data loads successfully and leaves out unchanged, so callers that need
    // an empty result must clear it beforehand.
    if (size == 0)
        return 1;
    const std::uint32_t stored = Load32(info + kSection1Stored);
    std::uint64_t fileSize = 0;
    if (size > kMaxDataSize || !FileSize(file, fileSize) || !SectionInFile(kDataOffset, stored, fileSize))
        return 0;
    // The stored bytes must be the file's own before a byte is allocated for them.
    unsigned char digest[16];
    if (!DigestRange(file, kDataOffset, stored, digest) || std::memcmp(digest, header + kSection1Digest, 16) != 0)
        return 0;
    // DigestRange left the file at the end of the section, so it goes back to the start for
    // unpacking.
    std::uint64_t at = 0;
    if (!file.Seek(kDataOffset, &at, os::kFileBegin) || at != kDataOffset)
        return 0;

    smart_ptr<unsigned char> array;
    array.Allocate(size);
    LoaderContext c;
    c.file = &file;
    c.remaining = stored;
    c.work.reset(new unsigned char[kPiece]);
    c.sha.Init();
    c.rc4.SetKey(header + kKey, 16);
    c.out = array.GetPointer();
    c.outSize = size;
    CBwtStream stream;
    stream.context = &c;
    // The packed size here, where the writer gives the unpacked one. Block sizes and coder are set
    // as in WriteStatusFile.
    stream.sourceSize = stored;
    stream.entropyBlockSize = kPiece;
    stream.read = &LoaderContext::Read;
    stream.write = &LoaderContext::Write;
    stream.SetBlockSize(kPiece);
    stream.SelectCoder(1);
    bool ok = false;
    try {
        ok = stream.Decompress() != 0;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        ok = false;
    }
    // Every byte of the array must come from the file.
    if (!ok || c.outPosition != size)
        return 0;
    c.sha.Final();
    // All stored bytes must have been used, and the bytes just unpacked are compared with the
    // digest again, as this is a second read of the file.
    if (c.remaining != 0 || !c.sha.CompareFolded(header + kSection1Digest, 16))
        return 0;
    out = std::move(array);
    return 1;
}

// Fills out only after the header and block have passed their checks; on failure it keeps what it
// held. The data section is not checked.
int CStatusFileManager::ReadStatusInfo(const std::u16string& name, CStatusInfo& out) const {
    CDiskFile file;
    unsigned char header[kHeaderSize];
    unsigned char info[kInfoSize];
    if (ReadHeaderAndInfo(name, file, header, info, kReadAccess) != 0)
        return 0;
    out.m_attribute = Load32(info + kAttributeHigh) | Load32(info + kAttributeLow);
    out.m_title = GetText(info + kTitleField, kTitleFieldSize);
    out.m_note = GetText(info + kNoteField, kNoteFieldSize);
    out.m_saveTime = LoadTime(info + kTimeField);
    // Names the four fields just filled, so the same object can be handed to WriteStatusInfo and
    // sets all of them.
    out.m_mask = StatusInfoMask::Attribute | StatusInfoMask::Title | StatusInfoMask::Note | StatusInfoMask::SaveTime;
    return 1;
}

// Replaces the whole file instead of patching it, so a write cut short leaves the old one intact.
// An empty mask changes nothing and returns 0.
int CStatusFileManager::WriteStatusInfo(const std::u16string& name, const CStatusInfo& info) {
    if (info.m_mask == 0)
        return 0;
    CDiskFile source;
    unsigned char header[kHeaderSize];
    unsigned char block[kInfoSize];
    if (ReadHeaderAndInfo(name, source, header, block, kReadAccess) != 0)
        return 0;
    std::uint64_t fileSize = 0;
    if (!FileSize(source, fileSize))
        return 0;
    ApplyInfo(block, info);
    unsigned char enciphered[kInfoSize];
    // The key must stay the one in the header, because the data section is copied still enciphered
    // with it. For the same reason its digest remains valid and only the block's is taken anew.
    Encipher(header + kKey, enciphered, block, kInfoSize);
    Fold16(enciphered, kInfoSize, header + kInfoDigest);

    // The new file gets the new header and block and the data as it was.
    const std::u16string target = PathOf(name);
    CDiskFile file;
    std::u16string temporary;
    if (!CreateTemporary(target, file, temporary))
        return 0;
    bool ok = WriteAll(file, header, kHeaderSize) && WriteAll(file, enciphered, kInfoSize);
    // The source stands just behind its information block after the reads above, so the copy
    // starts with the data. Both totals must match the expected length, or the shortened copy
    // would replace a whole file.
    if (ok && fileSize > kDataOffset) {
        std::uint64_t readTotal = 0;
        std::uint64_t writtenTotal = 0;
        ok = source.CopyTo(&file, -1, &readTotal, &writtenTotal) && readTotal == fileSize - kDataOffset &&
             writtenTotal == readTotal;
    }
    // This is the file about to be replaced, so it is closed before the move.
    source.Close();
    return CommitTemporary(m_replacer.get(), file, temporary, target, ok) ? 1 : 0;
}

// Tests opening alone: a damaged file or one of another kind also gives 0.
std::int32_t CStatusFileManager::CanOpenFile(const std::u16string& name) const {
    const std::u16string path = PathOf(name);
    CDiskFile file;
    if (path.empty() || !file.Open(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting))
        return kCannotOpen;
    return 0;
}

// False when the header or block is not accepted, and attribute then keeps its value. Status file
// methods refuse such a source; user file methods take it as a file without restrictions.
bool CStatusFileManager::ReadValidAttribute(const std::u16string& name, std::uint32_t& attribute) const {
    CDiskFile file;
    unsigned char header[kHeaderSize];
    unsigned char info[kInfoSize];
    if (ReadHeaderAndInfo(name, file, header, info, kReadAccess) != 0)
        return false;
    attribute = Load32(info + kAttributeHigh) | Load32(info + kAttributeLow);
    return true;
}

// Takes full paths, not names. Callers get the destination from PathOf, whose wait CreateTemporary
// depends on.
bool CStatusFileManager::CopyFileSafely(const std::u16string& destinationPath, const std::u16string& sourcePath) const {
    CDiskFile source;
    if (!source.Open(sourcePath.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting))
        return false;
    std::uint64_t size = 0;
    if (!FileSize(source, size))
        return false;
    CDiskFile file;
    std::u16string temporary;
    if (!CreateTemporary(destinationPath, file, temporary))
        return false;
    std::uint64_t readTotal = 0;
    std::uint64_t writtenTotal = 0;
    // Comparing with the size taken beforehand also catches a source that changed its length
    // during the copy.
    const bool ok =
        source.CopyTo(&file, -1, &readTotal, &writtenTotal) && readTotal == size && writtenTotal == readTotal;
    source.Close();
    return CommitTemporary(m_replacer.get(), file, temporary, destinationPath, ok);
}

// An existing destination makes the move fail; nothing is replaced. The source must be a readable
// save file without NoMove.
int CStatusFileManager::MoveStatusFile(const std::u16string& destination, const std::u16string& source) {
    const std::u16string from = PathOf(source);
    const std::u16string to = PathOf(destination);
    std::uint32_t attribute = 0;
    if (from.empty() || to.empty() || !ReadValidAttribute(source, attribute) ||
        (attribute & StatusFileAttribute::NoMove) != 0)
        return 0;
    return os::MoveFileNoReplace(from.c_str(), to.c_str()) ? 1 : 0;
}

int CStatusFileManager::CopyStatusFile(const std::u16string& destination, const std::u16string& source) {
    const std::u16string from = PathOf(source);
    const std::u16string to = PathOf(destination);
    std::uint32_t attribute = 0;
    if (from.empty() || to.empty() || !ReadValidAttribute(source, attribute) ||
        (attribute & StatusFileAttribute::NoCopy) != 0)
        return 0;
    // A destination that is missing or not a readable save gives false here and does not stop the
    // copy.
    if (ReadValidAttribute(destination, attribute) && (attribute & StatusFileAttribute::NoOverwrite) != 0)
        return 0;
    return CopyFileSafely(to, from) ? 1 : 0;
}

// Both files must be readable saves without NoMove. The exchange is tried in one step first, and
// the three moves are used only where that is not supported.
int CStatusFileManager::ExchangeStatusFiles(const std::u16string& a, const std::u16string& b) {
    const std::u16string pathA = PathOf(a);
    const std::u16string pathB = PathOf(b);
    std::uint32_t attribute = 0;
    if (pathA.empty() || pathB.empty())
        return 0;
    if (!ReadValidAttribute(a, attribute) || (attribute & StatusFileAttribute::NoMove) != 0)
        return 0;
    if (!ReadValidAttribute(b, attribute) || (attribute & StatusFileAttribute::NoMove) != 0)
        return 0;
    if (os::ExchangeFiles(pathA.c_str(), pathB.c_str()))
        return 1;
    if (os::GetLastFileError() != os::kErrorNotSupported)
        return 0;
    // Three moves through a free temporary name, each undone when a later one fails.
    std::u16string temporary = m_folder + u"temp.tmp";
    // Tries "temp.tmp", then "temp1.tmp" up to "temp1000.tmp", and gives up when all are taken.
    for (int n = 1; os::PathExists(temporary.c_str()); ++n) {
        if (n > 1000)
            return 0;
        temporary = m_folder + u"temp";
        for (char digit : std::to_string(n))
            temporary += static_cast<char16_t>(digit);
        temporary += u".tmp";
    }
    if (!os::MoveFileNoReplace(pathA.c_str(), temporary.c_str()))
        return 0;
    if (!os::MoveFileNoReplace(pathB.c_str(), pathA.c_str())) {
        os::MoveFileNoReplace(temporary.c_str(), pathA.c_str());
        return 0;
    }
    if (!os::MoveFileNoReplace(temporary.c_str(), pathB.c_str())) {
        // Undone in reverse order: b's file has to leave a's path before a's file can return
        // there, since a move does not replace.
        os::MoveFileNoReplace(pathA.c_str(), pathB.c_str());
        os::MoveFileNoReplace(temporary.c_str(), pathA.c_str());
        return 0;
    }
    return 1;
}

// NoOverwrite protects against deletion as well. A file that is not a readable save is refused
// here; DeleteUserFile accepts it.
int CStatusFileManager::DeleteStatusFile(const std::u16string& name) {
    const std::u16string path = PathOf(name);
    std::uint32_t attribute = 0;
    if (path.empty() || !ReadValidAttribute(name, attribute) || (attribute & StatusFileAttribute::NoOverwrite) != 0)
        return 0;
    return os::DeleteFile(path.c_str()) ? 1 : 0;
}

// Works on files of any kind. When the source happens to be a readable save, its NoMove still
// holds; otherwise there is no attribute to obey.
int CStatusFileManager::MoveUserFile(const std::u16string& destination, const std::u16string& source) {
    const std::u16string from = PathOf(source);
    const std::u16string to = PathOf(destination);
    std::uint32_t attribute = 0;
    if (from.empty() || to.empty())
        return 0;
    if (ReadValidAttribute(source, attribute) && (attribute & StatusFileAttribute::NoMove) != 0)
        return 0;
    return os::MoveFileNoReplace(from.c_str(), to.c_str()) ? 1 : 0;
}

int CStatusFileManager::CopyUserFile(const std::u16string& destination, const std::u16string& source) {
    const std::u16string from = PathOf(source);
    const std::u16string to = PathOf(destination);
    std::uint32_t attribute = 0;
    if (from.empty() || to.empty())
        return 0;
    if (ReadValidAttribute(source, attribute) && (attribute & StatusFileAttribute::NoCopy) != 0)
        return 0;
    // A save file in the destination's place keeps its protection, even against a copy of another
    // kind of file.
    if (ReadValidAttribute(destination, attribute) && (attribute & StatusFileAttribute::NoOverwrite) != 0)
        return 0;
    return CopyFileSafely(to, from) ? 1 : 0;
}

int CStatusFileManager::DeleteUserFile(const std::u16string& name) {
    const std::u16string path = PathOf(name);
    std::uint32_t attribute = 0;
    if (path.empty())
        return 0;
    if (ReadValidAttribute(name, attribute) && (attribute & StatusFileAttribute::NoOverwrite) != 0)
        return 0;
    return os::DeleteFile(path.c_str()) ? 1 : 0;
}

// The callback gets the temporary's path, not the target's, and must leave a finished, closed file
// there. When it returns false the temporary is removed and the target stays as it was.
int CStatusFileManager::WriteUserFile(const std::u16string& name,
                                      const std::function<bool(const char16_t* path)>& write) {
    const std::u16string target = PathOf(name);
    if (target.empty() || !write)
        return 0;
    CDiskFile file;
    std::u16string temporary;
    if (!CreateTemporary(target, file, temporary))
        return 0;
    // The writer makes the file itself: the reserved name is handed over closed.
    file.Close();
    return PlaceTemporary(m_replacer.get(), temporary, target, write(temporary.c_str())) ? 1 : 0;
}

// Moves a file out of the way under a new name, so its content is kept and the old name becomes
// free. keptName is empty unless the move succeeded.
int CStatusFileManager::KeepAside(const std::u16string& name, std::u16string& keptName) {
    keptName.clear();
    const std::u16string path = PathOf(name);
    if (path.empty() || os::DirectoryExists(path.c_str()))
        return 0;
    // A name no file has: a file kept before is never replaced.
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
        // For "a.sav" the names tried are "a.sav.damaged", "a.sav.damaged.2" and so on up to
        // kMaxKeptCopies.
        std::u16string candidate = name + u".damaged";
        if (n > 1) {
            candidate += u'.';
            for (char digit : std::to_string(n))
                candidate += static_cast<char16_t>(digit);
        }
        if (os::MoveFileNoReplace(path.c_str(), PathOf(candidate).c_str())) {
            keptName = candidate;
            return 1;
        }
        // Only a taken name leads to the next one; another error, such as a missing source, would
        // be the same for every candidate.
        if (os::GetLastFileError() != os::kErrorAlreadyExists && os::GetLastFileError() != os::kErrorFileExists)
            return 0;
    }
    return 0;
}

int CStatusFileManager::RemoveStaleTemporaries() {
    // Queued replaces still need their temporaries, which look just like stale ones, so the queue
    // is emptied first.
    WaitForWrites();
    if (m_folder.empty())
        return 0;
    return RemoveTemporariesIn(m_folder, u"");
}

int CStatusFileManager::MakeUserFileName(std::u16string& out, const std::u16string& name) const {
    // The caller may open the path itself: a write still due for it lands first.
    out = PathOf(name);
    return out.empty() ? 0 : 1;
}

namespace {

// Gives eight digits, zeros included. The cast to unsigned makes negative codes print as their bit
// pattern: -1 becomes "0xffffffff".
std::u16string HexCode(std::int32_t code) {
    static const char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kDigits[(static_cast<std::uint32_t>(code) >> shift) & 15u];
    return text;
}

} // namespace

// Meant for a code other than 0: the default branch would describe 0 as damage too. The texts
// continue a sentence that begins with the file's name.
std::u16string DescribeStatusFileProblem(std::int32_t code) {
    switch (code) {
    case kCannotOpen:
        return u"cannot be opened (" + HexCode(code) + u")";
    case kTooShort:
        return u"is shorter than a save file's header (" + HexCode(code) + u")";
    case kBadHeaderTag:
        return u"does not begin with a save file's header (" + HexCode(code) + u")";
    case kOtherGame:
        return u"was saved by another game (" + HexCode(code) + u")";
    default:
        return u"is damaged (" + HexCode(code) + u")";
    }
}

// Words for an error kept by NoteStep or by the background replacer. Errors without a text of
// their own are given as a decimal number, so 0 reads "file error 0".
std::u16string DescribeWriteError(std::uint32_t error) {
    switch (error) {
    case os::kErrorDiskFull:
        return u"the disk is full";
    case os::kErrorIoDevice:
        return u"the disk reported an input/output error";
    case os::kErrorAccessDenied:
        return u"access is denied";
    case os::kErrorWriteProtect:
        return u"the folder is read-only";
    default: {
        std::u16string text = u"file error ";
        for (char digit : std::to_string(error))
            text += static_cast<char16_t>(digit);
        return text;
    }
    }
}
