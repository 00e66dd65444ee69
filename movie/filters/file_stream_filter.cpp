// The engine file source: naming the file, the extension's subtype, and
// reading through the file callbacks.
#include "movie/filters/file_stream_filter.h"

#include <cstring>
#include <limits>
#include <new>

#include "movie/filters/movie_format_table.h"
#include "platform/com/task_memory.h"

using platform::media::CAutoLock;
using platform::media::CMediaType;

namespace {

// Opens a movie by name through a set of file callbacks and offers it to the source filter base as
// a byte stream. Load copies the name, opens it, passes the handle and callbacks to the stream's
// Init, and then has GetMediaType fill in the type the pin offers. Filter and stream share the
// handle, but only the filter closes it, after its read worker has stopped. GetCurFile reports the
// name and type that Load stored.
constexpr std::uint32_t kStreamGenericRead = 0x80000000u;
constexpr std::uint32_t kFileShareRead = 1;
constexpr std::uint32_t kStreamOpenExisting = 3;

std::size_t NameLength(const char16_t* name) {
    std::size_t n = 0;
    while (name[n] != u'\0')
        ++n;
    return n;
}

} // namespace

void CFileByteStream::Init(const char16_t* name, void* handle, const FileIoCallbacks& callbacks) {
    m_handle = handle;
    m_callbacks = callbacks;
    m_extension[0] = u'\0';
    if (name == nullptr)
        return;
    const std::size_t length = NameLength(name);
    std::size_t dot = length;
    // The scan runs backwards to find the last dot, so "a.b.ogv" gives ".ogv" with the dot kept,
    // as the format table spells its extensions. The index is one above the character tested,
    // which lets the unsigned counter stop at 0 without wrapping.
    for (std::size_t i = length; i > 0; --i) {
        if (name[i - 1] == u'.') {
            dot = i - 1;
            break;
        }
    }
    // A dot that begins the name (".ogv") starts no extension.
    if (dot == length || dot == 0)
        return;
    std::size_t n = length - dot;
    if (n > kExtensionSize - 1)
        n = kExtensionSize - 1;
    std::memcpy(m_extension, name + dot, n * sizeof(char16_t));
    m_extension[n] = u'\0';
}

HRESULT CFileByteStream::GetMediaType(CMediaType* out, const AM_MEDIA_TYPE* given) {
    if (out == nullptr)
        return S_OK;
    // A type from the caller is taken whole, and the extension is not consulted.
    if (given != nullptr) {
        *out = *given;
        return S_OK;
    }
    out->InitMediaType();
    out->SetType(MEDIATYPE_Stream);
    out->SetSubtype(MEDIASUBTYPE_NULL);
    out->SetTemporalCompression(1);
    out->SetSampleSize(1);
    if (m_extension[0] != u'\0') {
        // The subtype stays MEDIASUBTYPE_NULL when no row matches. A row without a graph builder
        // still counts, so ".mp4" gets its subtype.
        if (const MovieFormatEntry* row = FindMovieFormatByExtension(m_extension))
            out->SetSubtype(row->subtype);
    }
    return S_OK;
}

HRESULT CFileByteStream::SetPointer(std::int64_t position) {
    if (m_handle == nullptr || m_callbacks.Seek == nullptr)
        return E_FAIL;
    // Origin 0 seeks from the start of the file, so the position is absolute.
    return m_callbacks.Seek(m_handle, position, nullptr, 0) ? S_OK : E_FAIL;
}

HRESULT CFileByteStream::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) {
    if (m_handle == nullptr || m_callbacks.Transfer == nullptr)
        return E_FAIL;
    // Starts at 0 so that a callback which fails without storing a count reports nothing read. A
    // count it does store is passed on even with a failure.
    std::uint32_t done = 0;
    const bool ok = m_callbacks.Transfer(m_handle, buffer, count, &done, nullptr);
    if (read != nullptr)
        *read = done;
    return ok ? S_OK : E_FAIL;
}

// The result is a flag and not an HRESULT: 1 when the size was stored, 0 otherwise.
int CFileByteStream::Size(std::int64_t* total, std::int64_t* available) {
    if (total == nullptr || m_handle == nullptr || m_callbacks.SizeOrFlush == nullptr)
        return 0;
    std::uint64_t size = 0;
    // A size the callbacks cannot give, or one no position can reach, is no size.
    if (!m_callbacks.SizeOrFlush(m_handle, &size) ||
        size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return 0;
    *total = static_cast<std::int64_t>(size);
    if (available != nullptr)
        *available = *total;
    return 1;
}

CFileStreamFilter::CFileStreamFilter(IUnknown* outer, HRESULT* result, const FileIoCallbacks* callbacks)
    : CStreamSourceFilter("FileStreamFilter", outer, result, &m_stream) {
    if (callbacks != nullptr)
        m_callbacks = *callbacks;
    // An outer object is reported ahead of missing callbacks when both apply.
    if (result != nullptr)
        *result = outer != nullptr ? CLASS_E_NOAGGREGATION : callbacks != nullptr ? S_OK : E_FAIL;
}

CFileStreamFilter::~CFileStreamFilter() {
    // The worker may be reading: it ends before the file closes.
    StopReads();
    m_fileName.reset();
    // The handle is null when no open succeeded, and then there is nothing to close.
    if (m_handle != nullptr && m_callbacks.Close != nullptr)
        m_callbacks.Close(m_handle);
    m_handle = nullptr;
}

HRESULT CFileStreamFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IFileSourceFilter)
        return platform::media::GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CStreamSourceFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT CFileStreamFilter::Load(const char16_t* fileName, const AM_MEDIA_TYPE* type) {
    if (fileName == nullptr)
        return E_POINTER;
    CAutoLock guard(m_filterLock);
    // The stored name, not the handle, marks the filter as used.
    if (m_fileName)
        return E_FAIL;
    if (m_callbacks.Open == nullptr)
        return E_INVALIDARG;
    const std::size_t length = NameLength(fileName);
    // The array is zero-filled, so copying only the characters still leaves the name terminated.
    m_fileName.reset(new (std::nothrow) char16_t[length + 2]());
    if (!m_fileName)
        return E_OUTOFMEMORY;
    std::memcpy(m_fileName.get(), fileName, length * sizeof(char16_t));
    void* handle = m_callbacks.Open(m_fileName.get(), kStreamGenericRead, kFileShareRead, kStreamOpenExisting);
    if (handle == nullptr)
        return E_INVALIDARG;
    // Set only after a successful open, since GetCurFile takes a non-null handle as proof that a
    // file is loaded.
    m_handle = handle;
    // Init must come before GetMediaType, which picks the subtype from the extension that Init
    // stores.
    m_stream.Init(m_fileName.get(), m_handle, m_callbacks);
    m_stream.GetMediaType(LoadType(), type);
    return S_OK;
}

HRESULT CFileStreamFilter::GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* type) {
    CAutoLock guard(m_filterLock);
    if (m_handle == nullptr)
        return E_FAIL;
    if (fileName == nullptr)
        return E_POINTER;
    // The terminator is included: "a.ogv" takes 6 units, 12 bytes.
    const std::size_t bytes = (NameLength(m_fileName.get()) + 1) * sizeof(char16_t);
    auto* copy = static_cast<char16_t*>(platform::com::CoTaskMemAlloc(bytes));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(copy, m_fileName.get(), bytes);
    // The type is copied before the name is handed out, so on failure the name can be freed here
    // and the caller's pointer stays untouched.
    if (type != nullptr && !platform::media::CopyMediaType(type, *LoadType())) {
        platform::com::CoTaskMemFree(copy);
        return E_OUTOFMEMORY;
    }
    *fileName = copy;
    return S_OK;
}
