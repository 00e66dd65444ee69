// The file-callback adapter over an IAsyncReader.
#include "movie/filters/async_reader_file.h"

#include "movie/filters/async_reader_stream.h"

namespace {

// Presents a reader as an engine file handle through free functions that cast the handle back to
// the adapter and forward to its methods. Open does no I/O: it returns the path pointer itself, so
// a caller must pass AsPath() and not a real file name. Reads start at the adapter's own position,
// which Read advances and Seek moves under one lock.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kOpenExisting = 3;

using FileGuard = std::lock_guard<platform::media::CCritSec>;

void* AdapterOpen(const char16_t* path, std::uint32_t access, std::uint32_t, std::uint32_t disposition) {
    // The access must equal the read flag exactly, so read combined with write is refused too.
    if (access != kGenericRead || disposition != kOpenExisting)
        return nullptr;
    return const_cast<char16_t*>(path);
}

bool AdapterRead(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    if (handle == nullptr) {
        if (done != nullptr)
            *done = 0;
        return false;
    }
    return static_cast<CAsyncReaderFile*>(handle)->Read(buffer, count, done);
}

bool AdapterSeek(void* handle, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    return handle != nullptr && static_cast<CAsyncReaderFile*>(handle)->Seek(offset, newPosition, origin);
}

bool AdapterGetSize(void* handle, std::uint64_t* size) {
    return handle != nullptr && static_cast<CAsyncReaderFile*>(handle)->GetSize(size);
}

bool AdapterClose(void*) {
    return true;
}

} // namespace

// A null reader is accepted: the size becomes 0 and Read then answers false.
CAsyncReaderFile::CAsyncReaderFile(IAsyncReader* reader) : m_reader(reader) {
    if (m_reader != nullptr)
        m_reader->AddRef();
    m_size = ReaderLength(m_reader);
}

CAsyncReaderFile::~CAsyncReaderFile() {
    if (m_reader != nullptr)
        m_reader->Release();
}

bool CAsyncReaderFile::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    FileGuard guard(m_lock);
    if (done != nullptr)
        *done = 0;
    // With size 100 and position 90, a request for 20 becomes 10. At position 100 it becomes 0, so
    // the end of the data is reported as false with nothing done.
    const std::int64_t n = ClampReadLength(m_position, count, m_size);
    if (n <= 0 || buffer == nullptr || m_reader == nullptr)
        return false;
    if (FAILED(m_reader->SyncRead(m_position, static_cast<std::int32_t>(n), static_cast<std::uint8_t*>(buffer))))
        return false;
    if (done != nullptr)
        *done = static_cast<std::uint32_t>(n);
    m_position += n;
    return true;
}

bool CAsyncReaderFile::Seek(std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
    FileGuard guard(m_lock);
    if (!MoveStreamPosition(&m_position, offset, origin, m_size))
        return false;
    if (newPosition != nullptr)
        *newPosition = m_position;
    return true;
}

// No lock is needed here, because m_size is written only while the adapter is constructed.
bool CAsyncReaderFile::GetSize(std::uint64_t* size) {
    if (size == nullptr)
        return false;
    *size = static_cast<std::uint64_t>(m_size);
    return true;
}

std::int64_t CAsyncReaderFile::Position() {
    FileGuard guard(m_lock);
    return m_position;
}

bool GetAsyncReaderFileCallbacks(FileIoCallbacks* callbacks) {
    if (callbacks == nullptr)
        return false;
    callbacks->Open = &AdapterOpen;
    callbacks->Transfer = &AdapterRead;
    callbacks->Seek = &AdapterSeek;
    callbacks->SizeOrFlush = &AdapterGetSize;
    callbacks->Close = &AdapterClose;
    return true;
}
