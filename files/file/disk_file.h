#pragma once
// IFile, the file object of the engine, and CDiskFile, its one implementation:
// a disk file read or written through a handle, or data in memory (a heap copy
// or a mapped view), possibly an entry of a ".pcf" pack found up the path.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/text/format.h"

class CPackArchive;

namespace platform::os {
struct FileObject;
struct FileMapping;
} // namespace platform::os

class IFile {
public:
    virtual ~IFile() = default;
    virtual bool Open(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) = 0;
    virtual bool OpenInArchive(const char16_t* path, CPackArchive* archive) = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual bool IsEndOfFile() = 0;
    virtual const char16_t* GetPath() = 0;
    virtual bool Read(void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
    virtual bool Write(const void* buffer, std::uint32_t count, std::uint32_t* done) = 0;
    virtual std::uint32_t SetFilePointer(std::int32_t low, std::int32_t* high, std::uint32_t origin) = 0;
    virtual bool Seek(std::int64_t offset, std::uint64_t* newPosition, std::uint32_t origin) = 0;
    virtual bool GetSize(std::uint32_t* low, std::uint32_t* high) = 0;
    virtual bool GetSize64(std::uint64_t* size) = 0;
    virtual bool ReadLine(char16_t* buffer, std::size_t limit) = 0;
    // The formatted-writing slot takes text the template below has formatted
    // (a virtual function cannot take the arguments itself).
    virtual bool WriteFormattedText(const char16_t* text, std::size_t length) = 0;
    virtual bool CopyTo(IFile* target, std::int64_t count, std::uint64_t* readTotal, std::uint64_t* writtenTotal) = 0;
    virtual bool Delete(const char16_t* path) = 0;
    virtual bool Truncate() = 0;
    virtual bool Flush() = 0;

    // printf-style formatting with the engine's formatter, written as
    // UTF-16LE text; at most 2047 characters of formatted text are kept.
    template <class... Args> bool WriteFormatted(const char16_t* format, const Args&... args) {
        if (format == nullptr)
            return false;
        std::u16string text = Format(format, args...);
        if (text.size() > kFormatBufferSize - 1)
            text.resize(kFormatBufferSize - 1);
        return WriteFormattedText(text.c_str(), text.size());
    }

    static constexpr std::size_t kFormatBufferSize = 2048;
};

enum DiskFileMode : std::uint32_t {
    DISK_FILE_CLOSED = 0,
    DISK_FILE_HANDLE = 1,
    DISK_FILE_WRITE = 2,
    DISK_FILE_MEMORY = 3,
};

class CDiskFile : public IFile {
public:
    CDiskFile();
    CDiskFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
    CDiskFile(const char16_t* path, CPackArchive* archive);
    ~CDiskFile() override;
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;

    static IFile* Create(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
    static IFile* CreateInArchive(const char16_t* path, CPackArchive* archive, std::uint32_t access,
                                  std::uint32_t share, std::uint32_t disposition);

    bool Open(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) override;
    bool OpenInArchive(const char16_t* path, CPackArchive* archive) override;
    bool Close() override;
    bool IsOpen() override;
    bool IsEndOfFile() override;
    const char16_t* GetPath() override;
    bool Read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override;
    std::uint32_t SetFilePointer(std::int32_t low, std::int32_t* high, std::uint32_t origin) override;
    bool Seek(std::int64_t offset, std::uint64_t* newPosition, std::uint32_t origin) override;
    bool GetSize(std::uint32_t* low, std::uint32_t* high) override;
    bool GetSize64(std::uint64_t* size) override;
    bool ReadLine(char16_t* buffer, std::size_t limit) override;
    bool WriteFormattedText(const char16_t* text, std::size_t length) override;
    bool CopyTo(IFile* target, std::int64_t count, std::uint64_t* readTotal, std::uint64_t* writtenTotal) override;
    bool Delete(const char16_t* path) override;
    bool Truncate() override;
    bool Flush() override;
    virtual bool SetBaseOffset(std::uint64_t offset);
    virtual bool LoadIntoMemory();

    DiskFileMode GetMode() const { return static_cast<DiskFileMode>(m_mode); }
    // Keeps the object the file was opened from (its pack) alive until the
    // file is closed.
    void HoldOwner(std::shared_ptr<const void> owner) { m_owner = std::move(owner); }

private:
    enum LineState : std::uint32_t {
        LINE_UNDETERMINED,
        LINE_REFUSED,
        LINE_SHIFT_JIS,
        LINE_UTF8,
        LINE_UTF16LE,
        LINE_UTF16BE,
    };
    static constexpr std::size_t kInlinePath = 260;

    bool TakeFullPath(const char16_t* path);
    bool SearchPacksUpPath();
    bool OpenEntry(const char16_t* path, CPackArchive* archive);
    void FreePath();
    bool ReadLineBytes(char16_t* buffer, std::size_t limit);

    char16_t* m_path;
    char16_t m_inlinePath[kInlinePath];
    platform::os::FileObject* m_file;
    platform::os::FileMapping* m_mapping;
    void* m_heap;
    std::uint64_t m_baseOffset;
    const unsigned char* m_data;
    std::uint64_t m_readLimit;
    std::uint64_t m_position;
    std::uint64_t m_size;
    std::uint32_t m_mode;
    std::uint32_t m_lineState;
    // Where the content began in the underlying file or copy when it was
    // opened, so base offsets stay relative to it in every mode.
    std::uint64_t m_contentStart;
    unsigned char* m_block;
    std::shared_ptr<const void> m_owner;
};

// Process-wide choice of where read opens look: 0 disk only; 1 and 2 disk,
// then packs up the path; 3 packs only.
void SetFileSourcePolicy(std::uint16_t value);
std::uint16_t GetFileSourcePolicy();
