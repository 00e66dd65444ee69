#pragma once
// The process's table of packs mounted over the file system: a path below a
// mount directory is answered from the first mounted pack that holds it and
// from disk otherwise. The table is also the include handler of shader
// sources (local includes through the packs, system includes from disk).

#include <cstdint>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/memory/smart_ptr.h"
#include "platform/gfx/d3dx_include.h"

class CPackArchive;
class IFile;

struct MountRecord {
    smart_ptr<CPackArchive> archive;
    std::u16string archivePath;
    std::u16string prefix;
    std::u16string mountDirectory;
};

class CArchiveMountTable : public ID3DXInclude {
public:
    CArchiveMountTable();
    virtual ~CArchiveMountTable();
    CArchiveMountTable(const CArchiveMountTable&) = delete;
    CArchiveMountTable& operator=(const CArchiveMountTable&) = delete;

    HRESULT Open(std::uint32_t includeType, const char* fileName, const void* parentData, const void** data,
                 std::uint32_t* bytes) override;
    HRESULT Close(const void* data) override;

    bool Mount(const char16_t* archivePath, const char16_t* mountDirectory, const char16_t* key);
    bool MountAppendedArchive(const char16_t* executablePath, const char16_t* mountDirectory);
    bool Unmount(const char16_t* archivePath);
    // The archive holding path and the path to open in it, or null.
    CPackArchive* FindArchive(const char16_t* path, std::u16string* resolvedPath) const;
    // The caller owns the file object.
    IFile* OpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) const;

    const std::vector<MountRecord>& GetMounts() const { return m_mounts; }

    static CArchiveMountTable* GetInstance();

    FileIoCallbacks m_readCallbacks;
    FileIoCallbacks m_writeCallbacks;

private:
    bool IsMounted(const char16_t* archivePath, const char16_t* mountDirectory) const;
    void AddRecord(CPackArchive* archive, const char16_t* archivePath, const char16_t* mountDirectory);

    std::vector<MountRecord> m_mounts;
};

void* MountedOpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
void* MountedOpenFileForWrite(const char16_t* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition);
