/*
 * Opens a pack, finds entries by name and decodes them into memory. Open reads the header, checks
 * the further volumes of a split pack, and decodes the entry table through DecodeEntry, the same
 * path ExtractToMemory later uses for entries. Decoding is driven by callbacks: a decoder pulls
 * bytes from a raw reader, with ReadDeciphered in between when the method names a cipher, and
 * pushes its output to WriteToMemory. Those callbacks share m_decode, so one archive object can
 * run one decode at a time, while name lookups leave that state alone. A free function at the end
 * measures an executable file from its own headers.
 */
#include "files/pack/pack_archive.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/debug/problem_report.h"
#include "core/text/decimal_text.h"
#include "core/text/encoding.h"
#include "crypto/cipher/camellia.h"
#include "crypto/cipher/cipher_mode.h"
#include "crypto/cipher/rc4.h"
#include "crypto/cipher/rc6.h"
#include "crypto/cipher/rijndael.h"
#include "crypto/cipher/word_ciphers.h"
#include "crypto/compress/compress_stream.h"
#include "crypto/compress/entropy.h"
#include "crypto/compress/lzss.h"
#include "crypto/hash/sha1.h"
#include "files/file/file_callbacks.h"
#include "files/file/path_helpers.h"
#include "platform/os/file.h"

namespace {

// The largest 64-bit value. It stands for the end of the volume in an unsplit pack and serves as
// the bound for overflow checks.
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
// The sum of the two areas below: 0x10100 for output followed by 0x10000 for input. Change all
// three together, since ReadDeciphered cuts one buffer at kOutputArea.
constexpr std::size_t kWorkSize = 0x20100;
// It is 0x100 bytes larger than the input area, so a decipher step may return somewhat more than
// it was given.
constexpr std::size_t kOutputArea = 0x10100;
constexpr std::size_t kInputArea = 0x10000;
constexpr std::uint32_t kStep = 65536;
// Entry tables beyond this many records (2 GiB decoded) are refused rather
// than allocated on the word of a damaged header.
constexpr std::uint32_t kMaxEntryCount = 0x01000000u;

constexpr std::uint32_t kAccessRead = platform::os::kGenericRead;
constexpr std::uint32_t kShareRead = platform::os::kFileShareRead;
constexpr std::uint32_t kOpenExisting = platform::os::kOpenExisting;

// UTF-16 to UTF-8 that refuses (rather than cuts at) a lone surrogate, so a
// damaged name can never match a shorter entry.
bool ToUtf8Strict(const char16_t* s, char* out, std::size_t capacity) {
    std::size_t at = 0;
    auto put = [&](std::uint32_t b) {
        // One byte stays reserved for the terminator, so the write of out[at] at the end is within
        // capacity.
        if (at + 1 >= capacity)
            return false;
        out[at++] = static_cast<char>(b);
        return true;
    };
    for (; *s != 0; ++s) {
        std::uint32_t c = *s;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A string ending right after a high surrogate is caught here too, because its
            // terminator is below 0xDC00.
            if (s[1] < 0xDC00 || s[1] > 0xDFFF)
                return false;
            // For example 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            // The low half has been used, so step over it; otherwise the next round would refuse
            // it as a lone surrogate.
            ++s;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        bool ok;
        // The lead byte tells the length and each following byte carries six bits: U+00E9 becomes
        // C3 A9, and U+20AC becomes E2 82 AC.
        if (c < 0x80)
            ok = put(c);
        else if (c < 0x800)
            ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        else
            ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) &&
                 put(0x80 | (c & 0x3F));
        if (!ok)
            return false;
    }
    out[at] = 0;
    return true;
}

// Compares byte by byte after folding both sides with PackLowerByte. The record's name field may
// fill all kPackNameSize bytes without a terminator, so positions beyond it count as 0. A longer
// name therefore compares as greater, and the loop ends there at the latest. The order must match
// the one the table is sorted by, or FindEntry misses entries.
int CompareName(const char* name, const std::uint8_t* record) {
    for (std::size_t i = 0;; ++i) {
        const std::uint8_t a = PackLowerByte(static_cast<std::uint8_t>(name[i]));
        const std::uint8_t b = i < kPackNameSize ? PackLowerByte(record[i]) : 0;
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
}

// The test runs before the addition, because a wrapped sum would look like a small valid value. On
// failure *sum is left untouched.
bool AddNoWrap(std::uint64_t a, std::uint64_t b, std::uint64_t* sum) {
    if (a > kNoLimit - b)
        return false;
    *sum = a + b;
    return true;
}

} // namespace

CPackFile::CPackFile() {
    ResetHeader();
    // CPackArchive opens, seeks, reads and closes the pack's files through this table.
    GetWin32ReadCallbacks(&m_callbacks);
    std::memset(m_tableKey, 0, sizeof m_tableKey);
    std::memset(m_entryKey, 0, sizeof m_entryKey);
}

// Leaves a header with the magic and the default method rather than zeros alone, so IsSplit and
// the other header tests have a defined method to read before a pack is open.
void CPackFile::ResetHeader() {
    std::memset(m_header, 0, sizeof m_header);
    std::memcpy(m_header, kPackMagic, sizeof kPackMagic);
    PackStore32(m_header + kHeaderMethod, kPackDefaultMethod);
}

CPackArchive::CPackArchive() = default;

CPackArchive::~CPackArchive() {
    EndDecode();
    // The table comes from malloc in Open, so it must go back through free and not delete.
    std::free(m_table);
}

// Sets the key for the entry table, so it has to be called before Open. A shorter key is padded
// with zeros, a longer one is cut to the size of m_tableKey, and a null key clears it whatever the
// length says. Reset keeps the key.
bool CPackArchive::SetKey(const void* key, std::size_t length) {
    std::memset(m_tableKey, 0, sizeof m_tableKey);
    if (key != nullptr)
        std::memcpy(m_tableKey, key, std::min<std::size_t>(length, sizeof m_tableKey));
    return true;
}

// Tells Open where in the first file the pack header starts. Set it after any Reset, which puts it
// back to 0; Open itself calls Reset when a pack is already open.
bool CPackArchive::SetBaseOffset(std::uint64_t offset) {
    m_baseOffset = offset;
    return true;
}

// Forgets the pack but keeps the keys and callbacks, so the same object can open another one.
bool CPackArchive::Reset() {
    std::free(m_table);
    m_table = nullptr;
    ResetHeader();
    m_basePath.clear();
    m_extension.clear();
    m_baseOffset = 0;
    m_firstFileLength = 0;
    m_refused.clear();
    return true;
}

// The header may already hold a count while Open is still running, so the count is 0 until a table
// exists. That also makes index checks fail on a closed archive.
std::uint32_t CPackArchive::GetEntryCount() const {
    return m_table == nullptr ? 0 : PackLoad32(m_header + kHeaderEntryCount);
}

bool CPackArchive::IsSplit() const {
    return (PackLoad32(m_header + kHeaderMethod) & PackFlagSplit) != 0;
}

// Data offsets count from the first byte after the pack header. An unsplit pack therefore ends at
// the file length minus base offset and header, or at 0 if the file is shorter than that. In a
// split pack the data runs over several files, and the header states its end.
std::uint64_t CPackArchive::DataLimit() const {
    if (IsSplit())
        return PackLoad64(m_header + kHeaderDataEnd);
    const std::uint64_t used = m_baseOffset + kPackHeaderSize;
    return m_firstFileLength > used ? m_firstFileLength - used : 0;
}

// Compares stored with limit - offset instead of adding, since a damaged record could make the sum
// wrap. With a limit of 100 and an offset of 90, a stored size of 10 passes and 11 fails.
bool CPackArchive::RecordInData(const std::uint8_t* record) const {
    const std::uint64_t offset = PackLoad64(record + kRecordDataOffset);
    const std::uint64_t stored = PackLoad64(record + kRecordStoredSize);
    const std::uint64_t limit = DataLimit();
    return offset <= limit && stored <= limit - offset;
}

// Volume 0 is the opened path itself. Later ones insert a number of at least three digits: 7 gives
// "_007.pcf" and 1234 gives "_1234.pcf".
std::u16string CPackArchive::SelectVolume(std::uint32_t k) const {
    if (k == 0)
        return m_basePath + m_extension;
    char16_t number[16];
    int n = 0;
    char16_t digits[12];
    std::uint32_t v = k;
    // Digits come out lowest first, so they are copied backwards below, after the padding zeros.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    int at = 0;
    for (int pad = n; pad < 3; ++pad)
        number[at++] = u'0';
    while (n > 0)
        number[at++] = digits[--n];
    number[at] = 0;
    std::u16string name = m_basePath + u"_" + number + u".pcf";
    if (name.size() >= 512)
        name.resize(511); // the name buffer holds 512 characters
    return name;
}

// Reads the header, checks the volumes, then decodes and checks the table. Once the path is taken,
// each failure goes through fail, which leaves the archive closed but keeps the base offset, so
// another path can be tried with the same setting.
bool CPackArchive::Open(const char16_t* path, bool verify) {
    // This runs before the path is tested, so a null path also closes a pack that was open.
    if (m_table != nullptr)
        Reset();
    if (path == nullptr)
        return false;
    // The extension is kept apart because later volume names replace it with a number and ".pcf".
    const char16_t* ext = GetExtension(path);
    if (ext != nullptr) {
        m_basePath.assign(path, static_cast<std::size_t>(ext - path));
        m_extension = ext;
    } else {
        m_basePath = path;
        m_extension.clear();
    }
    auto fail = [&]() {
        const std::uint64_t keepOffset = m_baseOffset;
        Reset();
        m_baseOffset = keepOffset;
        return false;
    };

    const std::u16string first = SelectVolume(0);
    void* file = m_callbacks.Open(first.c_str(), kAccessRead, kShareRead, kOpenExisting);
    if (file == nullptr)
        return fail();
    std::uint8_t header[kPackHeaderSize];
    std::uint32_t got = 0;
    std::uint64_t fileSize = 0;
    const bool read = m_callbacks.Seek(file, static_cast<std::int64_t>(m_baseOffset), nullptr, 0) &&
                      m_callbacks.Transfer(file, header, sizeof header, &got, nullptr) && got == sizeof header &&
                      m_callbacks.SizeOrFlush(file, &fileSize);
    // The header is in memory now, and OpenDataAt opens its own handle for the data.
    m_callbacks.Close(file);
    // Seek takes a signed offset, and a base offset in the upper half of the 64-bit range would
    // turn negative.
    if (!read || m_baseOffset > kNoLimit / 2)
        return fail();
    // The header is stored before it is checked because IsSplit, DataLimit and SelectVolume read
    // it from m_header. If a check fails, fail resets it.
    std::memcpy(m_header, header, sizeof header);
    m_firstFileLength = fileSize;
    const std::uint64_t firstFileSize = PackLoad64(header + kHeaderFirstFileSize);
    // The base offset is compared first so that fileSize - m_baseOffset cannot wrap.
    if (std::memcmp(header, kPackMagic, 8) != 0 || m_baseOffset > fileSize || firstFileSize > fileSize - m_baseOffset)
        return fail();

    if (IsSplit()) {
        const std::uint64_t volumeSize = PackLoad64(header + kHeaderVolumeFileSize);
        const std::uint64_t dataEnd = PackLoad64(header + kHeaderDataEnd);
        // OpenDataAt subtracts the header sizes from these two values and divides by what is left
        // of the volume size. Without this test the subtraction could wrap or the divisor be 0.
        if (volumeSize <= kPackVolumeHeaderSize || firstFileSize < kPackHeaderSize)
            return fail();
        const std::uint32_t n =
            dataEnd > firstFileSize ? static_cast<std::uint32_t>((dataEnd - firstFileSize) / volumeSize + 1) : 1;
        for (std::uint32_t k = 1; k < n; ++k) {
            const std::u16string name = SelectVolume(k);
            void* volume = m_callbacks.Open(name.c_str(), kAccessRead, kShareRead, kOpenExisting);
            if (volume == nullptr)
                return fail();
            std::uint8_t vh[kPackVolumeHeaderSize];
            std::uint32_t vgot = 0;
            // A volume carries its own number after the magic, so a swapped or renamed volume is
            // refused here instead of feeding wrong bytes to a decoder.
            const bool ok = m_callbacks.Transfer(volume, vh, sizeof vh, &vgot, nullptr) && vgot == sizeof vh &&
                            std::memcmp(vh, kPackVolumeMagic, 8) == 0 && PackLoad32(vh + 8) == k;
            m_callbacks.Close(volume);
            if (!ok)
                return fail();
        }
    }

    const std::uint32_t count = PackLoad32(header + kHeaderEntryCount);
    if (count > kMaxEntryCount)
        return fail();
    // The decoded table is the records followed by an 8-byte copy of the magic, which is checked
    // after decoding.
    const std::uint64_t tableSize = std::uint64_t{count} * kPackRecordSize + 8;
    // The table is packed like an entry, so its place, sizes, method and key bytes are put into a
    // record made up here. That lets RecordInData and DecodeEntry handle it without a special
    // case.
    std::uint8_t record[kPackRecordSize] = {};
    PackStore64(record + kRecordDataOffset, PackLoad64(header + kHeaderTableOffset));
    PackStore64(record + kRecordSize, tableSize);
    PackStore64(record + kRecordStoredSize, PackLoad64(header + kHeaderTableStoredSize));
    PackStore32(record + kRecordMethod, PackLoad32(header + kHeaderMethod));
    std::memcpy(record + kRecordKey, header + kHeaderTableKey, 8);
    if (!RecordInData(record))
        return fail();

    // The one extra record leaves room for the trailing magic. From here on m_table is owned by
    // the archive, and fail frees it through Reset.
    m_table = static_cast<std::uint8_t*>(std::malloc((std::size_t{count} + 1) * kPackRecordSize));
    if (m_table == nullptr)
        return fail();
    if (!DecodeEntry(record, 0, m_table, tableSize, m_tableKey))
        return fail();
    // A wrong key or damaged data is unlikely to leave the magic at the exact end of the table.
    if (std::memcmp(m_table + std::size_t{count} * kPackRecordSize, kPackMagic, 8) != 0)
        return fail();
    if (verify) {
        CSHA1 sha;
        sha.Init();
        // The digest covers the records alone, without the trailing magic.
        sha.Update(m_table, std::uint64_t{count} * kPackRecordSize);
        sha.Final();
        if (!sha.CompareFolded(header + kHeaderTableDigest, 16))
            return fail();
    }
    // Bad records do not make Open fail; they are marked one by one and the rest of the pack stays
    // usable.
    CheckIndex();
    return true;
}

// Builds the start of a problem message. The name is copied out first because the field may lack a
// terminator, and a name that does not convert is shown as empty.
std::u16string CPackArchive::EntryText(std::uint32_t index) const {
    char bounded[kPackNameSize + 1];
    std::memcpy(bounded, Record(index) + kRecordName, kPackNameSize);
    bounded[kPackNameSize] = 0;
    char16_t wide[512];
    if (Utf8ToUtf16(wide, bounded, 512) < 0)
        wide[0] = 0;
    return ProblemPath(m_basePath + m_extension) + u": the entry \"" + wide + u"\"";
}

// Fills m_refused with one flag per record and reports each refused record once. A record with
// method 0 is copied as it is, so unequal sizes there mean a damaged record.
void CPackArchive::CheckIndex() {
    // Stored bytes shared by two records (a packer may store equal files
    // once) are no fault: each read stays inside its own record's bounds.
    const std::uint32_t count = GetEntryCount();
    m_refused.assign(count, false);
    const auto refuse = [&](std::uint32_t index, const std::u16string& why) {
        m_refused[index] = true;
        ReportProblem(EntryText(index) + why + u"; it is not read");
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* record = Record(i);
        if (!RecordInData(record))
            refuse(i, u" lies outside the pack's data");
        else if (PackLoad32(record + kRecordMethod) == 0 &&
                 PackLoad64(record + kRecordSize) != PackLoad64(record + kRecordStoredSize))
            refuse(i, u" is stored as it is, but its size and its stored size differ");
    }
}

// Bisects the table, which must be sorted in CompareName order. If several records share a name,
// the one the search meets first is returned. *index is written on a match alone and may be null
// when the caller just asks whether the name exists.
bool CPackArchive::FindEntry(const char16_t* name, std::uint32_t* index) {
    const std::uint32_t count = GetEntryCount();
    if (count == 0 || name == nullptr)
        return false;
    // The name is converted on the stack: lookups share the archive.
    char converted[1024];
    if (!ToUtf8Strict(name, converted, sizeof converted))
        return false;
    // This must come before the search, since the two slashes have different byte values and would
    // send the bisection the wrong way.
    for (char* p = converted; *p != 0; ++p)
        if (*p == '\\')
            *p = '/';
    std::uint32_t low = 0;
    std::uint32_t high = count;
    // The match, if there is one, lies in low up to but not including high. With 5 records the
    // first probe is 2; a greater name moves low to 3 and the next probe is 3 + (5 - 3) / 2 = 4.
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const int c = CompareName(converted, Record(middle));
        if (c == 0) {
            if (index != nullptr)
                *index = middle;
            return true;
        }
        if (c > 0)
            low = middle + 1;
        else
            high = middle;
    }
    return false;
}

// Both outputs are optional. The capacity counts characters including the terminator, so a longer
// name is cut, and a capacity of 1 gives an empty string. Slashes become backslashes, which
// FindEntry turns back. Refused entries are listed too.
bool CPackArchive::GetEntryInfo(std::uint32_t index, char16_t* name, std::size_t capacity, std::uint64_t* size) {
    if (index >= GetEntryCount())
        return false;
    const std::uint8_t* record = Record(index);
    if (name != nullptr && capacity > 0) {
        char bounded[kPackNameSize + 1];
        std::memcpy(bounded, record + kRecordName, kPackNameSize);
        bounded[kPackNameSize] = 0;
        char16_t wide[512];
        if (Utf8ToUtf16(wide, bounded, 512) < 0)
            wide[0] = 0;
        std::size_t i = 0;
        for (; i + 1 < capacity && wide[i] != 0; ++i)
            name[i] = wide[i] == u'/' ? u'\\' : wide[i];
        name[i] = 0;
    }
    if (size != nullptr)
        *size = PackLoad64(record + kRecordSize);
    return true;
}

// Gives the caller an open file standing at an entry's bytes, to be read without decoding. This
// works for entries with method 0 that lie within a single file of the pack. The caller owns the
// handle and must close it.
bool CPackArchive::GetStoredEntry(std::uint32_t index, void** handle, std::uint64_t* position) {
    if (index >= GetEntryCount() || (PackLoad32(m_header + kHeaderMethod) & PackFlagSealed) != 0)
        return false;
    const std::uint8_t* record = Record(index);
    const std::uint64_t offset = PackLoad64(record + kRecordDataOffset);
    const std::uint64_t stored = PackLoad64(record + kRecordStoredSize);
    // The caller reads size bytes in place: they must all be this entry's.
    if (IsRefused(index) || PackLoad32(record + kRecordMethod) != 0 || PackLoad64(record + kRecordSize) > stored ||
        !RecordInData(record))
        return false;
    EndDecode();
    m_decode = DecodeState{};
    void* file = OpenDataAt(offset);
    if (file == nullptr)
        return false;
    std::int64_t at = 0;
    // A seek of 0 from the current position just reports where the file stands. The second test
    // refuses an entry that runs on into the next volume: with volume data ending at 1000 and an
    // offset of 900, a stored size of 101 is too long. In an unsplit pack the end is kNoLimit, so
    // it passes.
    if (!m_callbacks.Seek(file, 0, &at, 1) || m_decode.volumeDataEnd - offset < stored) {
        EndDecode();
        return false;
    }
    m_decode.file = nullptr; // handed over
    // Without a handle pointer the call is a mere test, so the file has to be closed here.
    if (handle != nullptr)
        *handle = file;
    else
        m_callbacks.Close(file);
    if (position != nullptr)
        *position = static_cast<std::uint64_t>(at);
    return true;
}

// The buffer must hold the full size that GetEntryInfo gives, as no capacity is passed. After a
// failure it may contain part of the entry, because decoders write straight into it. Refused
// records were reported during Open, so only a failed decode is reported here.
bool CPackArchive::ExtractToMemory(std::uint32_t index, void* buffer) {
    if (index >= GetEntryCount() || buffer == nullptr || (PackLoad32(m_header + kHeaderMethod) & PackFlagSealed) != 0)
        return false;
    const std::uint8_t* record = Record(index);
    if (IsRefused(index) || !RecordInData(record))
        return false;
    if (DecodeEntry(record, index, static_cast<std::uint8_t*>(buffer), PackLoad64(record + kRecordSize), m_entryKey))
        return true;
    ReportProblem(EntryText(index) + u" does not decode to its recorded size of " +
                  DecimalText(PackLoad64(record + kRecordSize)) +
                  u" bytes (damaged data, a wrong key or a wrong index)");
    return false;
}

// Frees whatever a decode holds and clears the pointers, so it can be called repeatedly and from
// half-built states. The cipher is reached through the mode and so must be deleted first.
void CPackArchive::EndDecode() {
    if (m_decode.mode != nullptr) {
        delete m_decode.mode->GetCipher();
        delete m_decode.mode;
        m_decode.mode = nullptr;
    }
    delete[] m_decode.work;
    m_decode.work = nullptr;
    if (m_decode.file != nullptr) {
        m_callbacks.Close(m_decode.file);
        m_decode.file = nullptr;
    }
}

// Turns an offset in the pack's data into a file and a position, and picks the raw reader to
// match. With a first share of 900 bytes, 990 per later volume and an offset of 2000, k is 1100 /
// 990 + 1 = 2. The position is then 110 bytes past the header of volume 2, whose data ends at 900
// + 2 * 990 = 2880. On failure m_decode.file stays null.
void* CPackArchive::OpenDataAt(std::uint64_t dataOffset) {
    m_decode.dataPosition = dataOffset;
    std::uint32_t volume = 0;
    std::uint64_t position = 0;
    if (!IsSplit()) {
        position = m_baseOffset + kPackHeaderSize + dataOffset;
        m_decode.rawReader = &CPackArchive::ReadStored;
        m_decode.volumeDataEnd = kNoLimit;
    } else {
        // These are the data shares of the first file and of a later volume, without their
        // headers. Open has ruled out values that would wrap or make v zero.
        const std::uint64_t s = PackLoad64(m_header + kHeaderFirstFileSize) - kPackHeaderSize;
        const std::uint64_t v = PackLoad64(m_header + kHeaderVolumeFileSize) - kPackVolumeHeaderSize;
        if (dataOffset < s) {
            position = m_baseOffset + kPackHeaderSize + dataOffset;
            m_decode.volumeDataEnd = s;
        } else {
            const std::uint64_t k = (dataOffset - s) / v + 1;
            if (k > 0xFFFFFFFFu)
                return nullptr;
            volume = static_cast<std::uint32_t>(k);
            position = kPackVolumeHeaderSize + (dataOffset - s - (k - 1) * v);
            m_decode.volumeDataEnd = s + k * v;
        }
        m_decode.rawReader = &CPackArchive::ReadAcrossVolumes;
    }
    m_decode.volume = volume;
    const std::u16string name = SelectVolume(volume);
    void* file = m_callbacks.Open(name.c_str(), kAccessRead, kShareRead, kOpenExisting);
    if (file == nullptr)
        return nullptr;
    if (!m_callbacks.Seek(file, static_cast<std::int64_t>(position), nullptr, 0)) {
        m_callbacks.Close(file);
        return nullptr;
    }
    m_decode.file = file;
    return file;
}

// Raw reader for an unsplit pack; static, with the archive as context, to fit the decoders'
// callback type. Returning 1 with *done at 0 means the entry's stored bytes are used up, while 0
// means an error.
std::uint32_t CPackArchive::ReadStored(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    auto& a = *static_cast<CPackArchive*>(archive);
    auto& d = a.m_decode;
    *done = 0;
    // Keeps reads inside the entry: with 100 bytes stored and 70 read, a request for 64 asks for
    // 30. As those bytes must exist, a shorter transfer counts as an error.
    const std::uint32_t ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, d.storedSize - d.storedRead));
    if (ask == 0)
        return 1;
    std::uint32_t got = 0;
    if (!a.m_callbacks.Transfer(d.file, buffer, ask, &got, nullptr) || got < ask)
        return 0;
    d.storedRead += got;
    d.dataPosition += got;
    *done = got;
    return 1;
}

// The same contract as ReadStored, but a request may be filled from several volumes in turn.
std::uint32_t CPackArchive::ReadAcrossVolumes(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done,
                                              void*) {
    auto& a = *static_cast<CPackArchive*>(archive);
    auto& d = a.m_decode;
    const std::uint64_t dataEnd = PackLoad64(a.m_header + kHeaderDataEnd);
    const std::uint64_t volumeShare = PackLoad64(a.m_header + kHeaderVolumeFileSize) - kPackVolumeHeaderSize;
    *done = 0;
    for (;;) {
        // The next volume is opened when bytes from it are needed, so an entry ending exactly at a
        // volume's end does not touch the following file.
        if (d.dataPosition >= d.volumeDataEnd) {
            if (d.dataPosition >= dataEnd || d.storedRead >= d.storedSize)
                return 1;
            a.m_callbacks.Close(d.file);
            // Cleared at once, because building the name below can throw and EndDecode would then
            // close the same file twice.
            d.file = nullptr;
            ++d.volume;
            // The last volume may be partly filled. With a data end of 2500 and a share of 990, an
            // end of 900 moves to 1890 and then to 2500. The subtraction cannot wrap, since the
            // position has reached volumeDataEnd but is still below dataEnd.
            d.volumeDataEnd = dataEnd - d.volumeDataEnd > volumeShare ? d.volumeDataEnd + volumeShare : dataEnd;
            const std::u16string name = a.SelectVolume(d.volume);
            d.file = a.m_callbacks.Open(name.c_str(), kAccessRead, kShareRead, kOpenExisting);
            if (d.file == nullptr || !a.m_callbacks.Seek(d.file, kPackVolumeHeaderSize, nullptr, 0))
                return 0;
        }
        // Takes the least of what the caller still wants, what this volume holds and what the
        // entry has left. The first of these fits 32 bits, so the cast below loses nothing.
        const std::uint64_t m =
            std::min({std::uint64_t{count - *done}, d.volumeDataEnd - d.dataPosition, d.storedSize - d.storedRead});
        if (m == 0)
            return 1;
        std::uint32_t got = 0;
        if (!a.m_callbacks.Transfer(d.file, static_cast<std::uint8_t*>(buffer) + *done, static_cast<std::uint32_t>(m),
                                    &got, nullptr) ||
            got < m)
            return 0;
        *done += got;
        d.storedRead += got;
        d.dataPosition += got;
        if (*done == count)
            return 1;
    }
}

// Sits between a decoder and the raw reader. It deciphers up to kInputArea bytes at a time into
// the work buffer and hands them out in whatever amounts the decoder asks for.
std::uint32_t CPackArchive::ReadDeciphered(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done,
                                           void*) {
    auto& a = *static_cast<CPackArchive*>(archive);
    auto& d = a.m_decode;
    std::uint8_t* out = d.work;
    std::uint8_t* in = d.work + kOutputArea;
    *done = 0;
    for (;;) {
        // Deciphered bytes the caller had no room for wait for the next call: of 65536 bytes and a
        // request for 1000, 64536 remain.
        if (d.waitingEnd > d.waitingBegin) {
            const std::size_t n = std::min<std::size_t>(d.waitingEnd - d.waitingBegin, count - *done);
            std::memcpy(static_cast<std::uint8_t*>(buffer) + *done, out + d.waitingBegin, n);
            d.waitingBegin += n;
            *done += static_cast<std::uint32_t>(n);
        }
        // Tested after the waiting bytes are handed out, so those from the final read still reach
        // the caller.
        if (*done == count || d.storedRead >= d.storedSize)
            break;
        std::uint32_t got = 0;
        if (d.rawReader(archive, in, static_cast<std::uint32_t>(kInputArea), &got, nullptr) == 0)
            return 0;
        std::size_t produced = 0;
        const std::uint32_t ok =
            got != 0 ? d.mode->Decrypt(out, &produced, in, got) : d.mode->FinishDecrypt(out, &produced);
        if (ok == 0)
            return 0;
        d.waitingBegin = 0;
        d.waitingEnd = produced;
        if (got == 0 && produced == 0)
            break;
    }
    // Unlike the raw readers, it returns 0 when bytes were asked for and none are left.
    return *done > 0 || count == 0 ? 1 : 0;
}

// Receives decoded bytes. A block that would pass outputLimit is refused whole, so damaged data
// cannot write beyond the caller's buffer. A null buffer with a count of 0 is accepted as an end
// mark, and done may be null.
std::uint32_t CPackArchive::WriteToMemory(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done,
                                          void*) {
    auto& d = static_cast<CPackArchive*>(archive)->m_decode;
    if (done != nullptr)
        *done = 0;
    if (buffer == nullptr && count == 0)
        return 1;
    if (count > d.outputLimit - d.outputPosition)
        return 0;
    std::memcpy(d.output + d.outputPosition, buffer, count);
    d.outputPosition += count;
    if (done != nullptr)
        *done = count;
    return 1;
}

// Deletes the cipher together with its mode, as EndDecode does, for a mode still held by a
// CipherModeHolder.
void CipherModeDelete::operator()(CCipherMode* mode) const {
    if (mode == nullptr)
        return;
    delete mode->GetCipher();
    delete mode;
}

// Builds the cipher and the mode named by the method's bits. The result is null when no cipher is
// named or when either id is unknown; otherwise the holder owns both objects.
CipherModeHolder CPackArchive::CreateCipherMode(std::uint32_t method, const std::uint8_t* key, const std::uint8_t* iv,
                                                std::size_t keyLength, std::uint32_t parameters) {
    if ((method & kPackCipherBits) == 0)
        return nullptr;
    IBlockCipher* cipher = nullptr;
    switch (method & CIPHER_ID_MASK) {
    case CIPHER_ID_ADD_XOR:
        cipher = new CAddXorCipher();
        break;
    case CIPHER_ID_ROTATE_XOR:
        cipher = new CRotateXorCipher();
        break;
    case CIPHER_ID_MULTI_ROUND:
        cipher = new CMultiRoundCipher();
        break;
    case CIPHER_ID_RC4:
        cipher = new CRC4();
        break;
    case CIPHER_ID_RC6:
        cipher = new CRC6();
        break;
    case CIPHER_ID_CAMELLIA:
        cipher = new CCamellia();
        break;
    case CIPHER_ID_RIJNDAEL:
        cipher = new CRijndael();
        break;
    default:
        return nullptr;
    }
    cipher->SetParameters(parameters);
    cipher->SetKey(key, keyLength);
    CCipherMode* mode = nullptr;
    switch (method & MODE_ID_MASK) {
    case MODE_ID_ECB:
        mode = new CEcbMode(cipher);
        break;
    // Both ids build the same kind of mode. The mode id also decides where the key comes from, but
    // DecodeEntry settles that before calling.
    case MODE_ID_CBC:
    case MODE_ID_CBC_ALT:
        mode = new CCbcMode(cipher);
        break;
    case MODE_ID_CFB:
        mode = new CCfbMode(cipher);
        break;
    case MODE_ID_OFB:
    case MODE_ID_OFB_ALT:
        mode = new COfbMode(cipher);
        break;
    default:
        // No mode has taken the cipher yet, so nothing else would free it.
        delete cipher;
        return nullptr;
    }
    mode->SetIV(iv, iv);
    return CipherModeHolder(mode);
}

// Chains file, optional cipher, decoder and output for one record. The callers check the record
// with RecordInData first and supply an output of expectedSize bytes. Success means that exactly
// that many bytes were written.
bool CPackArchive::DecodeEntry(const std::uint8_t* record, std::uint32_t index, std::uint8_t* output,
                               std::uint64_t expectedSize, const std::uint8_t* keySlot) {
    EndDecode();
    // Has to follow EndDecode, or the pointers to an open file, mode and work buffer would be
    // overwritten and lost.
    m_decode = DecodeState{};
    m_decode.entryIndex = index;
    m_decode.output = output;
    m_decode.outputLimit = expectedSize;
    m_decode.storedSize = PackLoad64(record + kRecordStoredSize);
    const std::uint32_t method = PackLoad32(record + kRecordMethod) & kPackMethodMask;
    if (OpenDataAt(PackLoad64(record + kRecordDataOffset)) == nullptr)
        return false;
    ByteStreamCallback reader = m_decode.rawReader;
    if ((method & kPackCipherBits) != 0) {
        const std::uint32_t modeId = (method & MODE_ID_MASK) >> 20;
        std::uint8_t key[16];
        std::uint8_t iv[16];
        // In these two modes the record's key bytes are a check value for the pack's own key, so a
        // wrong key is noticed before any decoding. In the other modes those 8 bytes are
        // themselves what the key is derived from.
        if (modeId == kModePackKeyCbc || modeId == kModePackKeyOfb) {
            std::uint8_t check[8];
            PackKeyCheckValue(keySlot, check);
            if (std::memcmp(check, record + kRecordKey, 8) != 0) {
                EndDecode();
                return false;
            }
            DerivePackKey(keySlot, 32, key, iv);
        } else {
            DerivePackKey(record + kRecordKey, 8, key, iv);
        }
        // release hands the mode and its cipher to m_decode, so EndDecode frees them on each way
        // out, even if just the work buffer fails.
        m_decode.mode = CreateCipherMode(method, key, iv, 16, 16).release();
        m_decode.work = new (std::nothrow) std::uint8_t[kWorkSize];
        if (m_decode.mode == nullptr || m_decode.work == nullptr) {
            EndDecode();
            return false;
        }
        reader = &CPackArchive::ReadDeciphered;
    }
    const PackMethodSizes sizes = DecodeMethod(method);
    // 2 selects range coding and 1 Huffman coding, as the last branch below shows.
    const std::uint32_t coder = (method & kMethodRangeMask) != 0 ? 2 : 1;
    const std::uint64_t stored = m_decode.storedSize;
    const std::uint64_t size = PackLoad64(record + kRecordSize);
    bool result = false;
    try {
        // No compression: the bytes are copied in steps, though reader may still decipher them. A
        // size of 150000 goes through as 65536, 65536 and 18928 bytes, and a size of 0 succeeds
        // without a read.
        if ((method & kMethodEntropyMask) == 0 && (method & kMethodLzssMask) == 0) {
            std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kStep]);
            std::uint64_t done = 0;
            bool ok = buffer != nullptr;
            while (ok && done < size) {
                const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kStep, size - done));
                std::uint32_t got = 0;
                std::uint32_t put = 0;
                // A short read means the stored bytes ran out before size.
                ok = reader(this, buffer.get(), n, &got, nullptr) != 0 && got == n &&
                     WriteToMemory(this, buffer.get(), n, &put, nullptr) != 0;
                done += n;
            }
            result = ok && WriteToMemory(this, nullptr, 0, nullptr, nullptr) != 0;
        } else if ((method & kMethodEntropyMask) == 0) {
            CodecStreamArgs args;
            args.context = this;
            args.size = static_cast<std::uint32_t>(stored);
            args.read = reader;
            args.write = &CPackArchive::WriteToMemory;
            args.windowBits = sizes.windowBits;
            result = LzssDecode(&args) != 0;
        } else if ((method & kMethodBwtMask) != 0) {
            // The BWT bit is tested before the LZSS bit, so a method with both set is decoded
            // here.
            CBwtStream stream;
            stream.context = this;
            stream.sourceSize = stored;
            stream.entropyBlockSize = sizes.entropyBlockSize;
            stream.read = reader;
            stream.write = &CPackArchive::WriteToMemory;
            stream.SetBlockSize(sizes.transformBlockSize);
            stream.SelectCoder(coder);
            result = stream.Decompress() != 0;
        } else if ((method & kMethodLzssMask) != 0) {
            CLzssStream stream;
            stream.context = this;
            stream.sourceSize = stored;
            stream.entropyBlockSize = sizes.entropyBlockSize;
            stream.read = reader;
            stream.write = &CPackArchive::WriteToMemory;
            stream.SetWindowBits(sizes.windowBits);
            stream.SelectCoder(coder);
            result = stream.Decompress() != 0;
        } else {
            // Entropy coding alone, with neither transform in front of it.
            BlockCodecArgs args;
            args.context = this;
            args.remaining = static_cast<std::uint32_t>(stored);
            args.blockLength = static_cast<std::uint32_t>(sizes.entropyBlockSize);
            args.read = reader;
            args.write = &CPackArchive::WriteToMemory;
            result = (coder == 2 ? RangeDecode(&args) : HuffmanDecode(&args)) != 0;
        }
    } catch (...) {
        // An exception, such as a failed allocation in a decoder, becomes an ordinary failure, so
        // the cleanup below still runs.
        result = false;
    }
    // A decoder that stops short leaves the rest of the buffer undecoded.
    if (result && m_decode.outputPosition != expectedSize)
        result = false;
    EndDecode();
    return result;
}

// Works out from its headers how many bytes an executable takes up on disk, for PE and
// little-endian 64-bit ELF files. *size is set to 0 first and stays so on failure.
bool GetExecutableImageSize(const char16_t* path, std::uint64_t* size) {
    namespace os = platform::os;
    if (size != nullptr)
        *size = 0;
    if (size == nullptr || path == nullptr)
        return false;
    const os::FileHandle h = os::CreateFile(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    if (!os::IsValidFileHandle(h))
        return false;
    std::uint64_t fileSize = 0;
    std::uint64_t result = 0;
    bool ok = false;
    // Reads exactly n bytes or fails. The range test avoids adding at and n, since offsets taken
    // from the file could make the sum wrap.
    auto readAt = [&](std::uint64_t at, std::uint8_t* out, std::uint32_t n) {
        std::uint32_t got = 0;
        return at <= fileSize && n <= fileSize - at &&
               os::SetFilePointer(h, static_cast<std::int64_t>(at), nullptr, 0) && os::ReadFile(h, out, n, &got) &&
               got == n;
    };
    std::uint8_t head[64];
    // 64 bytes is the size of both the DOS header and the ELF64 header.
    if (os::GetFileSize(h, &fileSize) && fileSize >= 64 && readAt(0, head, 64)) {
        // 264 bytes are the 4-byte signature, the 20-byte file header and the 240-byte optional
        // header of a 64-bit PE image.
        std::uint8_t pe[264];
        bool havePe = false;
        if (head[0] == 'M' && head[1] == 'Z') {
            // The DOS header keeps the position of the PE header at offset 60.
            havePe = readAt(PackLoad32(head + 60), pe, sizeof pe) && std::memcmp(pe, "PE\0\0", 4) == 0;
        } else if (std::memcmp(head, "PE\0\0", 4) == 0) {
            havePe = readAt(0, pe, sizeof pe);
        } else if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' && head[4] == 2 &&
                   head[5] == 1) {
            // ELF64, little-endian.
            const std::uint64_t shoff = PackLoad64(head + 0x28);
            const std::uint32_t shentsize = head[0x3A] | head[0x3B] << 8;
            const std::uint32_t shnum = head[0x3C] | head[0x3D] << 8;
            const std::uint64_t phoff = PackLoad64(head + 0x20);
            const std::uint32_t phentsize = head[0x36] | head[0x37] << 8;
            const std::uint32_t phnum = head[0x38] | head[0x39] << 8;
            // Starts at the end of the ELF header and grows to the farthest end found among the
            // two header tables and the section contents. If the contents end at 0x3000 and ten
            // 64-byte section headers start at 0x3010, the result is 0x3290.
            std::uint64_t end = 64;
            ok = true;
            std::uint64_t tableEnd = 0;
            if (phnum != 0) {
                ok = AddNoWrap(phoff, std::uint64_t{phnum} * phentsize, &tableEnd);
                end = std::max(end, tableEnd);
            }
            if (ok && shnum != 0) {
                // The loop reads 64 bytes per section header, so smaller entries are refused.
                ok = shentsize >= 64 && AddNoWrap(shoff, std::uint64_t{shnum} * shentsize, &tableEnd);
                end = std::max(end, tableEnd);
                for (std::uint32_t i = 0; ok && i < shnum; ++i) {
                    std::uint8_t sh[64];
                    ok = readAt(shoff + std::uint64_t{i} * shentsize, sh, sizeof sh);
                    if (!ok)
                        break;
                    const std::uint32_t type = PackLoad32(sh + 4);
                    std::uint64_t sectionEnd = 0;
                    if (type != 8) { // SHT_NOBITS takes no file space
                        ok = AddNoWrap(PackLoad64(sh + 0x18), PackLoad64(sh + 0x20), &sectionEnd);
                        end = std::max(end, sectionEnd);
                    }
                }
            }
            // An end beyond the file means it has been cut short, which counts as failure.
            if (ok && end <= fileSize)
                result = end;
            else
                ok = false;
        }
        if (havePe) {
            const std::uint32_t sizeOfHeaders = PackLoad32(pe + 84);
            const std::uint32_t sections = pe[6] | pe[7] << 8;
            if (fileSize >= sizeOfHeaders) {
                // Adds the raw data size of each section to the size of the headers: 0x400 with
                // sections of 0x1000 and 0x200 gives 0x1600.
                std::uint64_t total = sizeOfHeaders;
                // The section table follows the 264 header bytes. A file that starts directly with
                // the PE signature has no DOS header in front, so its base is 0.
                const std::uint64_t tableAt = (head[0] == 'M' ? PackLoad32(head + 60) : 0) + std::uint64_t{264};
                ok = true;
                for (std::uint32_t i = 0; ok && i < sections; ++i) {
                    std::uint8_t sh[40];
                    ok = readAt(tableAt + std::uint64_t{i} * 40, sh, sizeof sh);
                    if (ok)
                        total += PackLoad32(sh + 16);
                }
                if (ok)
                    result = total;
            }
        }
    }
    os::CloseHandle(h);
    if (!ok)
        return false;
    *size = result;
    return true;
}
