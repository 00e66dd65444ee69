#pragma once
// CAsyncReaderStream: an IAsyncReader seen as a read-only IStream, for
// splitters that read through a stream. It holds one reference to the
// reader and takes the reader's length once, when it is made. It has no
// lock of its own: one thread reads through it at a time.

#include <cstdint>

#include "platform/media/media_interfaces.h"
#include "platform/media/unknown_base.h"

class CAsyncReaderStream : public platform::media::CUnknown, public IStream {
public:
    // The count starts at 0; `outer` must be null.
    CAsyncReaderStream(const char* objectName, IUnknown* outer, IAsyncReader* reader);
    ~CAsyncReaderStream() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // Reads up to the end of the data. A failing reader fails the call with
    // nothing counted as read and the position kept.
    HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override;
    HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override;
    // The new position is clamped to 0..size.
    HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) override;
    HRESULT SetSize(std::uint64_t size) override;
    // STG_E_MEDIUMFULL when nothing was written (or nothing was asked for).
    HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) override;
    HRESULT Commit(std::uint32_t flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
    HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
    // Only STATFLAG_NONAME is taken: the stream has no name to give.
    HRESULT Stat(STATSTG* stat, std::uint32_t flags) override;
    HRESULT Clone(IStream** copy) override;

    std::int64_t Position() const { return m_position; }
    std::int64_t Size() const { return m_size; }

private:
    IAsyncReader* m_reader;
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
};

// base + offset kept within 0..size without overflowing; base is in 0..size.
std::int64_t ClampStreamPosition(std::int64_t base, std::int64_t offset, std::int64_t size);

// What both reader adapters share: the reader's length, taken once; how much
// of a read lies before the end (the reader takes a signed 32-bit length);
// and a seek from the start, the position or the end (0, 1, 2), clamped to
// 0..size, false for another origin.
std::int64_t ReaderLength(IAsyncReader* reader);
std::int64_t ClampReadLength(std::int64_t position, std::uint32_t count, std::int64_t size);
bool MoveStreamPosition(std::int64_t* position, std::int64_t offset, std::uint32_t origin, std::int64_t size);
