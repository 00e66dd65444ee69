#pragma once
// CFileStreamFilter: the engine's file source. A stream source filter whose
// byte stream, CFileByteStream, reads the movie through the engine's file
// callbacks (so movies come from pack archives as well as from disk). The
// player names the file through IFileSourceFilter; the filter announces a
// subtype chosen from the file's extension in the movie-format table.
//
// One filter opens one file: a second Load is refused, also after a Load
// whose open failed.

#include <cstdint>
#include <memory>

#include "core/io/file_io_callbacks.h"
#include "movie/filters/async_byte_stream.h"
#include "movie/filters/stream_source_filter.h"

class CFileByteStream : public IAsyncByteStream {
public:
    static constexpr std::size_t kExtensionSize = 64;

    CFileByteStream() = default;
    CFileByteStream(const CFileByteStream&) = delete;
    CFileByteStream& operator=(const CFileByteStream&) = delete;

    // The extension is the name from its last '.' on (at most 63 units),
    // unless that dot is the name's first character.
    void Init(const char16_t* name, void* handle, const FileIoCallbacks& callbacks);

    // Without a given type: a byte stream whose subtype is the table's for
    // the extension, else MEDIASUBTYPE_NULL. Always S_OK.
    HRESULT GetMediaType(platform::media::CMediaType* out, const AM_MEDIA_TYPE* given) override;
    HRESULT SetPointer(std::int64_t position) override;
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override;
    // The whole file is available at once.
    int Size(std::int64_t* total, std::int64_t* available) override;
    std::uint32_t Alignment() override { return 1; }
    void Lock() override { m_lock.lock(); }
    void Unlock() override { m_lock.unlock(); }

    const char16_t* Extension() const { return m_extension; }

private:
    void* m_handle = nullptr;
    FileIoCallbacks m_callbacks{};
    char16_t m_extension[kExtensionSize] = {};
    platform::media::CCritSec m_lock;
};

// Holds the stream in a base of its own, so that it exists before the
// source filter that reads it and outlives the filter's read worker.
struct CFileByteStreamHolder {
    CFileByteStream m_stream;
};

class CFileStreamFilter : private CFileByteStreamHolder, public CStreamSourceFilter, public IFileSourceFilter {
public:
    // The result is S_OK with callbacks and E_FAIL without; `outer` must be
    // null. The count starts at 0.
    CFileStreamFilter(IUnknown* outer, HRESULT* result, const FileIoCallbacks* callbacks);
    ~CFileStreamFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // E_INVALIDARG when the file cannot be opened.
    HRESULT Load(const char16_t* fileName, const AM_MEDIA_TYPE* type) override;
    // The name is task memory for the caller; the type, when asked for, is
    // filled with the type the pin offers.
    HRESULT GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* type) override;

    const CFileByteStream& ByteStream() const { return m_stream; }
    // The name the filter goes into a graph under.
    const char16_t* FilterName() const { return m_filterName; }

private:
    const char16_t* m_filterName = u"FileStreamFilter";
    void* m_handle = nullptr;
    FileIoCallbacks m_callbacks{};
    std::unique_ptr<char16_t[]> m_fileName;
};
