#pragma once
// The process's table of packs mounted over the file system: a path below a
// mount directory is answered from the first mounted pack that holds it and
// from disk otherwise. The table is also the include handler of shader
// sources (local includes through the packs, system includes from disk).
//
// Worker threads open files through the table while the game thread mounts
// and unmounts, so every access to the lists takes the table's lock. A pack
// is shared by the lists and by the files opened from it: one that is
// dropped lives on until the last of them is closed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/memory/smart_ptr.h"
#include "platform/gfx/d3dx_include.h"

class CPackArchive;
class IFile;

struct MountRecord {
    std::shared_ptr<CPackArchive> archive;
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
    // The archive holding path and the path to open in it, or null. The
    // pointer stays valid only while the pack is mounted; OpenFile holds it.
    CPackArchive* FindArchive(const char16_t* path, std::u16string* resolvedPath) const;
    // The caller owns the file object.
    IFile* OpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) const;

    // A copy of the current mounts.
    std::vector<MountRecord> GetMounts() const;

    // Takes the current mounts as the start-up list (once start-up's mounts
    // are done).
    void KeepStartupMounts();
    // The current mounts become a copy of the start-up list; mounts added
    // since are dropped.
    void RestoreStartupMounts();
    std::size_t GetStartupMountCount() const;

    static CArchiveMountTable* GetInstance();

    FileIoCallbacks m_readCallbacks;
    FileIoCallbacks m_writeCallbacks;

private:
    // Callers hold m_lock.
    bool IsMounted(const char16_t* archivePath, const char16_t* mountDirectory) const;
    void AddRecord(CPackArchive* archive, const char16_t* archivePath, const char16_t* mountDirectory);
    std::shared_ptr<CPackArchive> FindMount(const char16_t* path, std::u16string* resolvedPath) const;

    mutable std::mutex m_lock;
    // A pack keeps one decoding state: opens through the table take turns.
    mutable std::mutex m_readLock;
    std::vector<MountRecord> m_mounts;
    std::vector<MountRecord> m_startupMounts;
};

void* MountedOpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
void* MountedOpenFileForWrite(const char16_t* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition);
