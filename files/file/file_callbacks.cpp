/*
 * Adapts two kinds of file, system handles and IFile objects, to one set of function pointers
 * working on a void* handle. A caller fills a table with one of the Get functions, obtains a
 * handle from Open, passes it to Transfer, Seek and SizeOrFlush, and ends with Close. The handle
 * carries no mark of its kind, so it must stay with functions of the family that opened it.
 * Nothing is kept here between calls; all state is behind the handle.
 */
#include "files/file/file_callbacks.h"

#include "files/file/disk_file.h"
#include "platform/os/file.h"

namespace {

namespace os = platform::os;

os::FileHandle AsFile(void* handle) {
    return static_cast<os::FileHandle>(handle);
}

bool Win32Read(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    return os::ReadFile(AsFile(handle), buffer, count, done);
}

// The buffer is not const because reading and writing share the one Transfer signature.
bool Win32Write(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    return os::WriteFile(AsFile(handle), buffer, count, done);
}

// The pointer is there only to fit the SizeOrFlush slot and is never written, so a caller can't
// take a size from a flush.
bool Win32Flush(void* handle, std::uint64_t*) {
    return os::FlushFileBuffers(AsFile(handle));
}

bool Win32Close(void* handle) {
    return os::CloseHandle(AsFile(handle));
}

// Any value other than these two is taken for a live IFile, so a system handle that got this far
// would be used as an object.
bool IsFileObject(void* handle) {
    return handle != nullptr && handle != reinterpret_cast<void*>(~std::uintptr_t{0});
}

// Create returns IFile*, and the functions below cast back to exactly that type; the round trip
// through void* relies on both being the same.
void* FileObjectOpen(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    return CDiskFile::Create(path, access, share, disposition);
}

bool FileObjectRead(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    return IsFileObject(handle) && static_cast<IFile*>(handle)->Read(buffer, count, done);
}

bool FileObjectWrite(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    return IsFileObject(handle) && static_cast<IFile*>(handle)->Write(buffer, count, done);
}

bool FileObjectSeek(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    if (!IsFileObject(handle))
        return false;
    // Seek reports an unsigned position but the slot wants a signed one. The local converts
    // between them, lets newPosition be null and leaves it untouched when the seek fails.
    std::uint64_t position = 0;
    if (!static_cast<IFile*>(handle)->Seek(offset, &position, origin))
        return false;
    if (newPosition != nullptr)
        *newPosition = static_cast<std::int64_t>(position);
    return true;
}

bool FileObjectGetSize(void* handle, std::uint64_t* size) {
    return IsFileObject(handle) && static_cast<IFile*>(handle)->GetSize64(size);
}

bool FileObjectFlush(void* handle, std::uint64_t*) {
    return IsFileObject(handle) && static_cast<IFile*>(handle)->Flush();
}

} // namespace

void* Win32OpenFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
    const os::FileHandle h = os::CreateFile(path, access, share, disposition);
    // Turns the system's invalid handle value into null, so both Open functions' callers can test
    // for null.
    return os::IsValidFileHandle(h) ? h : nullptr;
}

bool Win32SeekFile(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    return os::SetFilePointer(AsFile(handle), offset, newPosition, origin);
}

bool Win32GetFileSize(void* handle, std::uint64_t* size) {
    return os::GetFileSize(AsFile(handle), size);
}

bool GetWin32ReadCallbacks(FileIoCallbacks* callbacks) {
    if (callbacks == nullptr)
        return false;
    callbacks->Open = &Win32OpenFile;
    callbacks->Transfer = &Win32Read;
    callbacks->Seek = &Win32SeekFile;
    // A read table has the size query in this slot, a write table the flush.
    callbacks->SizeOrFlush = &Win32GetFileSize;
    callbacks->Close = &Win32Close;
    return true;
}

bool GetWin32WriteCallbacks(FileIoCallbacks* callbacks) {
    if (callbacks == nullptr)
        return false;
    callbacks->Open = &Win32OpenFile;
    callbacks->Transfer = &Win32Write;
    callbacks->Seek = &Win32SeekFile;
    callbacks->SizeOrFlush = &Win32Flush;
    callbacks->Close = &Win32Close;
    return true;
}

bool FileObjectClose(void* handle) {
    if (!IsFileObject(handle))
        return false;
    // The virtual destructor makes deletion through IFile destroy the real object. The handle
    // dangles afterwards and must not be used or closed again.
    delete static_cast<IFile*>(handle);
    return true;
}

bool GetFileObjectReadCallbacks(FileIoCallbacks* callbacks) {
    if (callbacks == nullptr)
        return false;
    // Access, share and disposition come from the caller of Open; choosing the read or write table
    // does not set them.
    callbacks->Open = &FileObjectOpen;
    callbacks->Transfer = &FileObjectRead;
    callbacks->Seek = &FileObjectSeek;
    callbacks->SizeOrFlush = &FileObjectGetSize;
    callbacks->Close = &FileObjectClose;
    return true;
}

bool GetFileObjectWriteCallbacks(FileIoCallbacks* callbacks) {
    if (callbacks == nullptr)
        return false;
    callbacks->Open = &FileObjectOpen;
    callbacks->Transfer = &FileObjectWrite;
    callbacks->Seek = &FileObjectSeek;
    callbacks->SizeOrFlush = &FileObjectFlush;
    callbacks->Close = &FileObjectClose;
    return true;
}
