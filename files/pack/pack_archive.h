#pragma once
// Reading ".pcf" packs: header and volume checks, the decoded entry table,
// lookup by name, and entry content either as a file handle positioned at a
// stored entry or decoded (deciphered, decompressed) into a caller's buffer.
// Entries whose index fields do not add up are found and refused at open,
// while the rest of the pack stays readable; what is refused, and entries
// that do not decode, are told (core/debug/problem_report).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "files/pack/pack_format.h"

class CCipherMode;

// A chaining mode together with the cipher it runs on: deleting it deletes
// both, the cipher first.
struct CipherModeDelete {
    void operator()(CCipherMode* mode) const;
};
using CipherModeHolder = std::unique_ptr<CCipherMode, CipherModeDelete>;

class CPackFile {
public:
    CPackFile();
    virtual ~CPackFile() = default;

protected:
    void ResetHeader();

    std::uint8_t m_header[kPackHeaderSize];
    FileIoCallbacks m_callbacks;
    std::uint8_t m_tableKey[32];
    std::uint8_t m_entryKey[32];

    // Decode state, cleared before each decode.
    struct DecodeState {
        void* file = nullptr;
        std::uint8_t* output = nullptr;
        std::uint64_t outputPosition = 0;
        std::uint64_t outputLimit = 0;
        CCipherMode* mode = nullptr;
        std::uint8_t* work = nullptr;
        std::size_t waitingBegin = 0;
        std::size_t waitingEnd = 0;
        std::uint32_t (*rawReader)(void*, void*, std::uint32_t, std::uint32_t*, void*) = nullptr;
        std::uint32_t entryIndex = 0;
        std::uint32_t volume = 0;
        std::uint64_t storedRead = 0;
        std::uint64_t storedSize = 0;
        std::uint64_t dataPosition = 0;
        std::uint64_t volumeDataEnd = 0;
    } m_decode;
};

// An archive holds no lock. Once open, its table and header are only read,
// so lookups by name (FindEntry, GetEntryInfo) may run on several threads at
// once; the decode state is one operation's at a time, so whoever shares an
// archive serialises opening and reading its entries.
class CPackArchive : public CPackFile {
public:
    CPackArchive();
    ~CPackArchive() override;
    CPackArchive(const CPackArchive&) = delete;
    CPackArchive& operator=(const CPackArchive&) = delete;

    bool SetKey(const void* key, std::size_t length);
    bool SetBaseOffset(std::uint64_t offset);
    bool Open(const char16_t* path, bool verify);
    bool Reset();
    bool FindEntry(const char16_t* name, std::uint32_t* index);
    bool GetEntryInfo(std::uint32_t index, char16_t* name, std::size_t capacity, std::uint64_t* size);
    // The handle belongs to the caller on success (a platform::os file handle).
    bool GetStoredEntry(std::uint32_t index, void** handle, std::uint64_t* position);
    bool ExtractToMemory(std::uint32_t index, void* buffer);

    const std::u16string& GetBasePath() const { return m_basePath; }
    std::uint32_t GetEntryCount() const;

    static std::uint32_t ReadStored(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done, void*);
    static std::uint32_t ReadAcrossVolumes(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done,
                                           void*);
    static std::uint32_t ReadDeciphered(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done, void*);
    static std::uint32_t WriteToMemory(void* archive, void* buffer, std::uint32_t count, std::uint32_t* done, void*);
    static PackMethodSizes DecodeMethod(std::uint32_t method) { return DecodePackMethod(method); }
    // Empty for an unrecognised cipher or mode id.
    static CipherModeHolder CreateCipherMode(std::uint32_t method, const std::uint8_t* key, const std::uint8_t* iv,
                                             std::size_t keyLength, std::uint32_t parameters);

private:
    bool DecodeEntry(const std::uint8_t* record, std::uint32_t index, std::uint8_t* output, std::uint64_t expectedSize,
                     const std::uint8_t* keySlot);
    void* OpenDataAt(std::uint64_t dataOffset);
    std::u16string SelectVolume(std::uint32_t k) const;
    void EndDecode();
    bool IsSplit() const;
    // Bytes of data offsets the pack's files hold.
    std::uint64_t DataLimit() const;
    bool RecordInData(const std::uint8_t* record) const;
    // Marks the entries whose index fields cannot be right (outside the data
    // area, a stored entry whose two sizes differ) and tells each once.
    void CheckIndex();
    bool IsRefused(std::uint32_t index) const { return index < m_refused.size() && m_refused[index]; }
    // The pack's path and an entry's name, for what is told.
    std::u16string EntryText(std::uint32_t index) const;
    const std::uint8_t* Record(std::uint32_t index) const { return m_table + std::size_t{index} * kPackRecordSize; }

    std::uint8_t* m_table = nullptr;
    std::u16string m_basePath;
    std::u16string m_extension;
    std::uint64_t m_baseOffset = 0;
    // Size of the first file at open (not part of the header).
    std::uint64_t m_firstFileLength = 0;
    // Entries that CheckIndex refused; none are read.
    std::vector<bool> m_refused;
};

// The offset at which data appended to an executable begins: the end of a
// 64-bit Windows image (headers plus raw section data) or of an ELF64 image
// (the later of the section header table's end and the last section's end,
// sections without file space left out). 0 and false when it is neither.
bool GetExecutableImageSize(const char16_t* path, std::uint64_t* size);
