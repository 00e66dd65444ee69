/*
 * Maps paths below mount directories to entries in open packs, and falls back to disk files.
 * Mounting opens a pack without the lock, then adds a record under it; lookups walk the records in
 * mount order and take the first pack that has the entry. Files opened from a pack share its
 * ownership, so unmounting does not pull it from under them. The first table constructed serves
 * the free open functions, which are plugged into the callback sets, and shader includes are read
 * through those same callbacks. One mutex guards the lists and another takes turns at opening
 * entries; OpenFile releases the first before taking the second.
 */
#include "files/mount/archive_mount_table.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/text/wide_string.h"
#include "files/file/disk_file.h"
#include "files/file/file_callbacks.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"

namespace {

// Set by the first table constructed and cleared by that table's destructor; not owned. It has no
// lock, so the table must exist before other threads open files and outlive their use of it.
CArchiveMountTable* g_mountTable = nullptr;

bool IsPathSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool SameNoCase(const std::u16string& a, const char16_t* b) {
    return CompareNoCaseAscii(a.c_str(), b) == 0;
}

} // namespace

// Takes the standard file-object callbacks and replaces just Open, leaving size, transfer and
// close as they are. The replacement goes through the global instance, not through this object, so
// a second table's read callbacks search the first table's mounts.
CArchiveMountTable::CArchiveMountTable() {
    GetFileObjectReadCallbacks(&m_readCallbacks);
    m_readCallbacks.Open = &MountedOpenFile;
    GetFileObjectWriteCallbacks(&m_writeCallbacks);
    m_writeCallbacks.Open = &MountedOpenFileForWrite;
    if (g_mountTable == nullptr)
        g_mountTable = this;
}

CArchiveMountTable::~CArchiveMountTable() {
    if (g_mountTable == this)
        g_mountTable = nullptr;
}

CArchiveMountTable* CArchiveMountTable::GetInstance() {
    return g_mountTable;
}

// Without a mount directory, a mount of the archive anywhere counts. With one, both must match, so
// the same archive can be mounted at two directories, each with a CPackArchive of its own.
bool CArchiveMountTable::IsMounted(const char16_t* archivePath, const char16_t* mountDirectory) const {
    for (const MountRecord& record : m_mounts) {
        if (!SameNoCase(record.archivePath, archivePath))
            continue;
        if (mountDirectory == nullptr || SameNoCase(record.mountDirectory, mountDirectory))
            return true;
    }
    return false;
}

// Takes ownership of archive, so callers must not delete it afterwards. The prefix is the archive
// path with its extension cut and a slash added: "packs/base.pak" gives "packs/base/". Without a
// mount directory, the opened archive's own base path is used, which is why Open has to come
// first.
void CArchiveMountTable::AddRecord(CPackArchive* archive, const char16_t* archivePath, const char16_t* mountDirectory) {
    MountRecord record;
    record.archive = std::shared_ptr<CPackArchive>(archive);
    record.archivePath = archivePath;
    const std::size_t dot = record.archivePath.rfind(u'.');
    record.prefix = dot == std::u16string::npos ? record.archivePath : record.archivePath.substr(0, dot);
    record.prefix += u'/';
    record.mountDirectory = mountDirectory != nullptr ? std::u16string(mountDirectory) : archive->GetBasePath();
    m_mounts.push_back(std::move(record));
}

// Returns true if the pack is already mounted, in which case key is not looked at. A failed open
// leaves the table unchanged.
bool CArchiveMountTable::Mount(const char16_t* archivePath, const char16_t* mountDirectory, const char16_t* key) {
    if (archivePath == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (IsMounted(archivePath, mountDirectory))
            return true;
    }
    // Opening reads the pack's index: done outside the lock.
    auto* archive = new CPackArchive();
    if (key != nullptr) {
        // The key's code units, little-endian; the archive keeps 32 bytes.
        std::uint8_t bytes[32] = {};
        std::size_t n = 0;
        // Each code unit takes two bytes, so at most 16 fit and the rest of a longer key is
        // ignored. 'A' (0x41) becomes 0x41, 0x00. The archive is told the bytes written, not the
        // buffer size.
        for (const char16_t* p = key; *p != 0 && n + 2 <= sizeof bytes; ++p) {
            bytes[n++] = static_cast<std::uint8_t>(*p & 0xFF);
            bytes[n++] = static_cast<std::uint8_t>(*p >> 8);
        }
        archive->SetKey(bytes, n);
    }
    if (!archive->Open(archivePath, true)) {
        delete archive;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked again because another thread may have mounted the same pack while the lock was free.
    // The duplicate is dropped and the call still succeeds.
    if (IsMounted(archivePath, mountDirectory)) {
        delete archive;
        return true;
    }
    AddRecord(archive, archivePath, mountDirectory);
    return true;
}

// Mounts a pack that follows the executable's own image in the same file. It proceeds like Mount,
// but without a key and with a base offset.
bool CArchiveMountTable::MountAppendedArchive(const char16_t* executablePath, const char16_t* mountDirectory) {
    if (executablePath == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (IsMounted(executablePath, mountDirectory))
            return true;
    }
    std::uint64_t imageSize = 0;
    if (!GetExecutableImageSize(executablePath, &imageSize))
        return false;
    auto* archive = new CPackArchive();
    // Set before Open, so that the pack is looked for behind the image and not at the start of the
    // file.
    archive->SetBaseOffset(imageSize);
    if (!archive->Open(executablePath, true)) {
        delete archive;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (IsMounted(executablePath, mountDirectory)) {
        delete archive;
        return true;
    }
    AddRecord(archive, executablePath, mountDirectory);
    return true;
}

// Removes the first record with this archive path; a mount of it at another directory needs
// another call. The start-up list is left alone, so RestoreStartupMounts can bring the pack back.
bool CArchiveMountTable::Unmount(const char16_t* archivePath) {
    if (archivePath == nullptr)
        return false;
    // The pack is let go outside the lock: its last holder may close files.
    std::shared_ptr<CPackArchive> dropped;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_mounts.begin(); it != m_mounts.end(); ++it) {
        if (SameNoCase(it->archivePath, archivePath)) {
            // dropped is declared before the guard and so destroyed after it, which puts the
            // release of the pack outside the lock.
            dropped = std::move(it->archive);
            m_mounts.erase(it);
            return true;
        }
    }
    return false;
}

// The copied records share the packs, so a pack stays open for as long as the caller keeps the
// copy.
std::vector<MountRecord> CArchiveMountTable::GetMounts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mounts;
}

// Replaces an earlier start-up list. From here on that list holds its packs too, so unmounting one
// of them does not close it.
void CArchiveMountTable::KeepStartupMounts() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_startupMounts = m_mounts;
}

void CArchiveMountTable::RestoreStartupMounts() {
    std::vector<MountRecord> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The swap moves the old records out so that they are destroyed after the lock is
        // released. The start-up list is copied, not moved, and can be restored again; if it was
        // never taken, the table ends up empty.
        dropped.swap(m_mounts);
        m_mounts = m_startupMounts;
    }
    // Packs no list holds any more go here, or when their last file closes.
    dropped.clear();
}

std::size_t CArchiveMountTable::GetStartupMountCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_startupMounts.size();
}

CPackArchive* CArchiveMountTable::FindArchive(const char16_t* path, std::u16string* resolvedPath) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return FindMount(path, resolvedPath).get();
}

// For a mount at "data", "DATA/ui/a.png" matches without regard to case, leaves "ui/a.png" as the
// entry and, with the prefix "packs/base/", resolves to "packs/base/ui/a.png". "database/x" fails
// because a separator must follow the directory. A pack without the entry is passed over, so a
// later mount may still answer. resolvedPath is written on success alone.
std::shared_ptr<CPackArchive> CArchiveMountTable::FindMount(const char16_t* path, std::u16string* resolvedPath) const {
    if (path == nullptr)
        return nullptr;
    for (const MountRecord& record : m_mounts) {
        const std::size_t n = record.mountDirectory.size();
        // A shorter path stops the comparison at its terminator.
        if (CompareNoCaseAscii(record.mountDirectory.c_str(), path, n) != 0 || !IsPathSeparator(path[n]))
            continue;
        const char16_t* rest = path + n + 1;
        const std::shared_ptr<CPackArchive>& archive = record.archive;
        if (archive == nullptr || !archive->FindEntry(rest, nullptr))
            continue;
        if (resolvedPath != nullptr)
            *resolvedPath = record.prefix + rest;
        return archive;
    }
    return nullptr;
}

IFile* CArchiveMountTable::OpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                                    std::uint32_t disposition) const {
    std::u16string resolved;
    std::shared_ptr<CPackArchive> archive;
    {
        // The shared pointer taken under the lock keeps the pack alive through the open, even if
        // it is unmounted meanwhile.
        std::lock_guard<std::mutex> guard(m_lock);
        archive = FindMount(path, &resolved);
    }
    if (archive == nullptr)
        return CDiskFile::Create(path, access, share, disposition);
    // One archive reads one entry at a time; its users share it.
    std::lock_guard<std::mutex> reading(m_readLock);
    IFile* file = CDiskFile::CreateInArchive(resolved.c_str(), archive.get(), access, share, disposition);
    // Gives the file its own share of the pack, so the pack outlives the local pointer and the
    // table's record. If the open in the pack fails, null is returned and the disk is not tried.
    if (file != nullptr)
        static_cast<CDiskFile*>(file)->HoldOwner(archive);
    return file;
}

void* MountedOpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    CArchiveMountTable* table = CArchiveMountTable::GetInstance();
    if (table == nullptr)
        return CDiskFile::Create(path, access, share, disposition);
    return table->OpenFile(path, access, share, disposition);
}

// Writing bypasses the mounts and goes to disk, even for a path that a pack would answer.
void* MountedOpenFileForWrite(const char16_t* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition) {
    return CDiskFile::Create(path, access, share, disposition);
}

// Reads the whole include into a malloc buffer that the caller returns through Close. The output
// values are set on success alone, and each failure after the open closes the file.
HRESULT CArchiveMountTable::Open(std::uint32_t includeType, const char* fileName, const void* /*parentData*/,
                                 const void** data, std::uint32_t* bytes) {
    if (fileName == nullptr || data == nullptr || bytes == nullptr)
        return E_POINTER;
    FileIoCallbacks callbacks{};
    if (includeType == D3DXINC_LOCAL)
        callbacks = m_readCallbacks;
    else if (includeType == D3DXINC_SYSTEM)
        GetWin32ReadCallbacks(&callbacks);
    else
        return E_INVALIDARG;

    char16_t name[256];
    if (AnsiToWide(name, fileName, 256) == nullptr)
        return E_INVALIDARG;
    void* file =
        callbacks.Open(name, platform::os::kGenericRead, platform::os::kFileShareRead, platform::os::kOpenExisting);
    if (file == nullptr)
        return E_INVALIDARG;

    std::uint64_t size = 0;
    if (!callbacks.SizeOrFlush(file, &size)) {
        callbacks.Close(file);
        return E_FAIL;
    }
    // The size goes back as 32 bits: anything larger cannot be handed out.
    if (size > std::numeric_limits<std::uint32_t>::max() - 7u) {
        callbacks.Close(file);
        return E_OUTOFMEMORY;
    }
    // Rounds up to a multiple of 8: 10 bytes become 16, and 16 stay 16. An empty file gets 8
    // bytes, because malloc(0) may return null and would look like a failure.
    const std::uint64_t rounded = (size + 7u) & ~std::uint64_t{7};
    auto* buffer = static_cast<unsigned char*>(std::malloc(rounded == 0 ? 8 : rounded));
    if (buffer == nullptr) {
        callbacks.Close(file);
        return E_OUTOFMEMORY;
    }
    std::uint64_t got = 0;
    while (got < size) {
        std::uint32_t done = 0;
        const auto want = static_cast<std::uint32_t>(size - got);
        // Short reads are continued from where they ended. A read of 0 bytes must stop the loop or
        // it would spin forever, and a count above the request would carry got past the buffer.
        if (!callbacks.Transfer(file, buffer + got, want, &done, nullptr) || done == 0 || done > want)
            break;
        got += done;
    }
    callbacks.Close(file);
    if (got != size) {
        std::free(buffer);
        return E_FAIL;
    }
    *data = buffer;
    *bytes = static_cast<std::uint32_t>(size);
    return S_OK;
}

// Pairs with the malloc in Open, so it must be given the pointer that Open returned.
HRESULT CArchiveMountTable::Close(const void* data) {
    if (data == nullptr)
        return E_POINTER;
    std::free(const_cast<void*>(data));
    return S_OK;
}
