// The IStream adapter over an IAsyncReader.
#include "movie/filters/async_reader_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/time/calendar.h"

namespace {

// Answers stream calls from a reader that is asked for bytes at explicit positions, and holds the
// position arithmetic the file-callback adapter uses as well. Read cuts the request to the known
// length, calls SyncRead at the current position and then advances; Seek only changes the stored
// number. CopyTo is a loop over Read, and Clone gives a second stream on the same reader with a
// position of its own. Write, SetSize, Commit and Revert answer E_NOTIMPL.
constexpr std::uint32_t kCopyChunk = 64 * 1024;
// Seconds from 1601-01-01 (the start of a FILETIME) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11644473600;

FILETIME FileTimeNow() {
    const std::int64_t seconds = platform::time::GetUnixTime();
    // A FILETIME counts 100-nanosecond ticks, ten million to the second, so Unix time 0 becomes
    // 116444736000000000. The next line splits the value into its low and high 32 bits.
    const auto ticks = static_cast<std::uint64_t>((seconds + kFileTimeEpochOffset) * 10000000);
    return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

} // namespace

std::int64_t ClampStreamPosition(std::int64_t base, std::int64_t offset, std::int64_t size) {
    // Both tests compare the offset with the room left instead of adding first, so a huge offset
    // cannot overflow. With base 30 and size 100, offset 80 exceeds 70 and gives 100, offset -40
    // is below -30 and gives 0, and offset 20 gives 50.
    if (offset > size - base)
        return size;
    if (offset < -base)
        return 0;
    return base + offset;
}

std::int64_t ReaderLength(IAsyncReader* reader) {
    std::int64_t total = 0;
    std::int64_t available = 0;
    // A null or failing reader, or one with no positive length, counts as empty. The available
    // figure is fetched only because the call returns both.
    if (reader != nullptr && SUCCEEDED(reader->Length(&total, &available)) && total > 0)
        return total;
    return 0;
}

std::int64_t ClampReadLength(std::int64_t position, std::uint32_t count, std::int64_t size) {
    std::int64_t n = count;
    if (position + n >= size)
        n = size - position;
    // A count of 3000000000 inside a larger file is cut to 2147483647, so a caller can get a short
    // read before the end of the data.
    return std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max());
}

bool MoveStreamPosition(std::int64_t* position, std::int64_t offset, std::uint32_t origin, std::int64_t size) {
    std::int64_t base = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = *position;
        break;
    case STREAM_SEEK_END:
        base = size;
        break;
    default:
        // An unknown origin leaves the position as it was.
        return false;
    }
    *position = ClampStreamPosition(base, offset, size);
    return true;
}

CAsyncReaderStream::CAsyncReaderStream(const char* objectName, IUnknown*, IAsyncReader* reader)
    : CUnknown(objectName), m_reader(reader) {
    if (m_reader != nullptr)
        m_reader->AddRef();
    m_size = ReaderLength(m_reader);
}

CAsyncReaderStream::~CAsyncReaderStream() {
    if (m_reader != nullptr)
        m_reader->Release();
}

HRESULT CAsyncReaderStream::NonDelegatingQueryInterface(REFIID iid, void** object) {
    // IUnknown is answered through the IStream base, so both ids give the same pointer.
    if (iid == IID_IUnknown || iid == IID_IStream)
        return platform::media::GetInterface(static_cast<IStream*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CAsyncReaderStream::Read(void* buffer, std::uint32_t count, std::uint32_t* read) {
    if (buffer == nullptr)
        return STG_E_INVALIDPOINTER;
    if (read != nullptr)
        *read = 0;
    // At the end of the data this is 0, and the call still succeeds with nothing read, where the
    // file adapter's Read answers false.
    std::int64_t n = ClampReadLength(m_position, count, m_size);
    if (n > 0 && m_reader != nullptr) {
        const HRESULT hr =
            m_reader->SyncRead(m_position, static_cast<std::int32_t>(n), static_cast<std::uint8_t*>(buffer));
        if (FAILED(hr))
            return hr;
    } else {
        n = 0;
    }
    if (read != nullptr)
        *read = static_cast<std::uint32_t>(n);
    m_position += n;
    return S_OK;
}

HRESULT CAsyncReaderStream::Write(const void*, std::uint32_t, std::uint32_t*) {
    return E_NOTIMPL;
}

HRESULT CAsyncReaderStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) {
    if (!MoveStreamPosition(&m_position, offset, origin, m_size))
        return STG_E_INVALIDFUNCTION;
    if (position != nullptr)
        *position = static_cast<std::uint64_t>(m_position);
    return S_OK;
}

HRESULT CAsyncReaderStream::SetSize(std::uint64_t) {
    return E_NOTIMPL;
}

HRESULT CAsyncReaderStream::CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) {
    std::uint64_t totalRead = 0;
    std::uint64_t totalWritten = 0;
    HRESULT result = S_OK;
    if (count != 0 && target != nullptr) {
        std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kCopyChunk]);
        if (!chunk)
            return E_OUTOFMEMORY;
        while (totalRead < count) {
            // A count of 150000 is copied as 65536, 65536 and 18928 bytes.
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kCopyChunk, count - totalRead));
            std::uint32_t got = 0;
            HRESULT hr = Read(chunk.get(), want, &got);
            if (FAILED(hr)) {
                result = hr;
                break;
            }
            // Counted before the write, because Read has already moved the position; after a
            // failed write the total read can therefore exceed the total written.
            totalRead += got;
            std::uint32_t put = 0;
            if (got > 0) {
                hr = target->Write(chunk.get(), got, &put);
                if (FAILED(hr)) {
                    result = hr;
                    break;
                }
                totalWritten += put;
            }
            // A short read means the end of the data and a short write means the target took no
            // more. Without this test a read of 0 bytes would repeat forever, as totalRead would
            // stop growing.
            if (got < want || put < got)
                break;
        }
    }
    if (read != nullptr)
        *read = totalRead;
    if (written != nullptr)
        *written = totalWritten;
    if (FAILED(result))
        return result;
    return count == 0 || totalWritten == 0 ? STG_E_MEDIUMFULL : S_OK;
}

HRESULT CAsyncReaderStream::Commit(std::uint32_t) {
    return E_NOTIMPL;
}

HRESULT CAsyncReaderStream::Revert() {
    return E_NOTIMPL;
}

HRESULT CAsyncReaderStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT CAsyncReaderStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) {
    return STG_E_INVALIDFUNCTION;
}

HRESULT CAsyncReaderStream::Stat(STATSTG* stat, std::uint32_t flags) {
    if (stat == nullptr)
        return STG_E_INVALIDPOINTER;
    if (flags != STATFLAG_NONAME)
        return E_INVALIDARG;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize = static_cast<std::uint64_t>(m_size);
    // The reader is not asked for any file times, so all three carry the moment of the call.
    const FILETIME now = FileTimeNow();
    stat->mtime = now;
    stat->ctime = now;
    stat->atime = now;
    return S_OK;
}

HRESULT CAsyncReaderStream::Clone(IStream** copy) {
    if (copy == nullptr)
        return STG_E_INVALIDPOINTER;
    *copy = nullptr;
    // The constructor takes the clone's own reference to the reader, so either stream can be
    // destroyed first.
    auto* clone = new (std::nothrow) CAsyncReaderStream(m_name, nullptr, m_reader);
    if (clone == nullptr)
        return E_OUTOFMEMORY;
    clone->m_position = m_position;
    // The size is copied over the one the constructor just took, so that the copied position is
    // bounded by the same length as in this stream.
    clone->m_size = m_size;
    // The clone's count starts at 0 and this query adds the caller's reference. If it fails nobody
    // holds one, hence the plain delete.
    const HRESULT hr = clone->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(copy));
    if (FAILED(hr))
        delete clone;
    return hr;
}
