/*
 * Stands in for what lies on either side of a source filter, so tests can run one without files or
 * a real splitter. TestByteStream feeds bytes in, and each of its reads passes a ReadGate: a test
 * closes the gate, starts a read, waits for it to enter, acts, and opens the gate again.
 * TestSinkPin is the downstream end and keeps the IAsyncReader it obtained while connecting until
 * the connection breaks. TestSamples lends buffers whose times name a byte range, and
 * TestAsyncReader serves memory directly to code that consumes a reader.
 */
#pragma once
// Test doubles for the source filter tests: a byte stream over memory with
// injectable faults and a gate that holds reads, a plain IAsyncReader over
// memory, a downstream filter whose input pin may or may not pull, and
// samples from a committed allocator.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "movie/filters/async_byte_stream.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_sample.h"

namespace source_filter_test {

using platform::media::CBaseFilter;
using platform::media::CBasePin;
using platform::media::CCritSec;
using platform::media::CMediaType;

// The values run 3, 10, 17 and so on, and repeat after 256 bytes because 7 is odd. A read that is
// off by less than 256 bytes therefore gives different data.
inline std::vector<std::uint8_t> PatternBytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    return bytes;
}

// Holds every read that enters until opened; counts the reads that entered.
class ReadGate {
public:
    void Close() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = false;
        // Held reads and WaitEntered share one condition variable, so all waiters are woken and
        // each checks its own condition.
        m_cv.notify_all();
    }
    // Counts the read before waiting, so WaitEntered can see a read that is still held. With the
    // gate open it counts and goes straight on.
    void Pass() {
        std::unique_lock<std::mutex> guard(m_mutex);
        ++m_entered;
        m_cv.notify_all();
        m_cv.wait(guard, [this] { return !m_closed; });
    }
    // Until `n` reads have entered; false after a generous limit.
    bool WaitEntered(int n) {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_cv.wait_for(guard, std::chrono::seconds(20), [&] { return m_entered >= n; });
    }
    int Entered() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_closed = false;
    // Counts since construction and never goes down, so WaitEntered takes a running total, not the
    // number of reads held now.
    int m_entered = 0;
};

class TestByteStream final : public IAsyncByteStream {
public:
    explicit TestByteStream(std::vector<std::uint8_t> data, std::uint32_t alignment = 1)
        : bytes(std::move(data)), alignment(alignment) {}

    HRESULT GetMediaType(CMediaType* out, const AM_MEDIA_TYPE* given) override {
        if (given != nullptr)
            *out = *given;
        else
            *out = CMediaType(MEDIATYPE_Stream);
        return S_OK;
    }
    // A position past the end is accepted, and the next Read then gives zero bytes; a negative one
    // is refused and leaves the position unchanged.
    HRESULT SetPointer(std::int64_t where) override {
        if (failSetPointer != S_OK)
            return failSetPointer;
        if (where < 0)
            return E_FAIL;
        position = where;
        return S_OK;
    }
    // With 10 bytes, position 6 and count 8, four bytes remain; shortBy 1 cuts that to three and
    // the position moves to 9. A failing read reports zero bytes and does not move.
    HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override {
        // Comes before everything else, so a held read is counted by the gate but not yet in
        // reads, and faults set while it is held still apply to it.
        gate.Pass();
        ++reads;
        *read = 0;
        if (failRead != S_OK)
            return failRead;
        const auto size = static_cast<std::int64_t>(bytes.size());
        std::int64_t n = position >= size ? 0 : std::min<std::int64_t>(count, size - position);
        n = n > shortBy ? n - shortBy : 0;
        for (std::int64_t i = 0; i < n; ++i)
            buffer[i] = bytes[static_cast<std::size_t>(position + i)];
        position += n;
        *read = static_cast<std::uint32_t>(n);
        return readResult;
    }
    // Answers 1 for success and 0 for failure, not an HRESULT.
    int Size(std::int64_t* total, std::int64_t* available) override {
        if (failSize || total == nullptr)
            return 0;
        *total = static_cast<std::int64_t>(bytes.size());
        if (available != nullptr)
            *available = *total;
        return 1;
    }
    std::uint32_t Alignment() override { return alignment; }
    // SetPointer and Read do not take this lock themselves; a caller must hold it across the pair,
    // or another thread could move the position in between.
    void Lock() override { m_lock.lock(); }
    void Unlock() override { m_lock.unlock(); }

    std::vector<std::uint8_t> bytes;
    std::uint32_t alignment;
    std::int64_t position = 0;
    HRESULT failSetPointer = S_OK;
    HRESULT failRead = S_OK;
    // What a successful read answers (OLE_S_FIRST marks a discontinuity).
    HRESULT readResult = S_OK;
    // Each read gives this many bytes fewer than it could.
    std::int64_t shortBy = 0;
    bool failSize = false;
    std::atomic<int> reads{0};
    ReadGate gate;

private:
    // Recursive, so a thread that already holds the stream may lock it again.
    std::recursive_mutex m_lock;
};

// Serves SyncRead and Length over memory; the other calls are not used by
// the adapters.
class TestAsyncReader final : public IAsyncReader {
public:
    explicit TestAsyncReader(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IAsyncReader) {
            AddRef();
            *object = static_cast<IAsyncReader*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes: the test owns the object, and the public count lets it check that references
    // were balanced.
    ULONG Release() override { return --refs; }

    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(std::uint32_t, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer) override {
        // Recorded before any check, so refused and failing calls appear in the list too.
        calls.push_back({position, length});
        if (failRead != S_OK)
            return failRead;
        const auto size = static_cast<std::int64_t>(bytes.size());
        // There are no partial reads: with 10 bytes, 4 bytes at position 8 fail as a whole.
        if (position < 0 || length < 0 || position + length > size)
            return E_FAIL;
        for (std::int32_t i = 0; i < length; ++i)
            buffer[i] = bytes[static_cast<std::size_t>(position + i)];
        return S_OK;
    }
    HRESULT Length(std::int64_t* total, std::int64_t* available) override {
        *total = static_cast<std::int64_t>(bytes.size());
        if (available != nullptr)
            *available = *total;
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    struct Call {
        std::int64_t position;
        std::int32_t length;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Call> calls;
    HRESULT failRead = S_OK;
    std::atomic<ULONG> refs{0};
};

class TestSinkFilter;

// An input pin that takes any byte stream and, when told to, asks the
// connecting pin for IAsyncReader as a pulling splitter does.
class TestSinkPin final : public CBasePin {
public:
    TestSinkPin(CBaseFilter* filter, CCritSec* lock)
        : CBasePin("TestSinkPin", filter, lock, nullptr, u"Input", PINDIR_INPUT) {}
    ~TestSinkPin() override { DropReader(); }

    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The base checks come first. The reference from the query is kept in reader, and a pin
    // without IAsyncReader makes the connection fail; with pull off, nothing is asked for.
    HRESULT CheckConnect(IPin* pin) override {
        const HRESULT hr = CBasePin::CheckConnect(pin);
        if (FAILED(hr) || !pull)
            return hr;
        return pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    }
    HRESULT BreakConnect() override {
        DropReader();
        return CBasePin::BreakConnect();
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    bool pull = true;
    IAsyncReader* reader = nullptr;

private:
    // Runs from both BreakConnect and the destructor; clearing the pointer makes the second call
    // do nothing.
    void DropReader() {
        if (reader != nullptr)
            reader->Release();
        reader = nullptr;
    }
};

class TestSinkFilter final : public CBaseFilter {
public:
    TestSinkFilter() : CBaseFilter("TestSinkFilter", &m_filterLock, GUID_NULL), pin(this, &m_filterLock) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

private:
    // Declared before the pin, so the lock exists when the pin is built with its address and is
    // destroyed after it.
    CCritSec m_filterLock;

public:
    TestSinkPin pin;
};

// A committed allocator lending `count` samples of `size` bytes.
class TestSamples {
public:
    TestSamples(std::int32_t count, std::int32_t size, std::int32_t align = 1) {
        m_allocator = platform::media::CMemAllocator::Create();
        ALLOCATOR_PROPERTIES want{count, size, align, 0};
        ALLOCATOR_PROPERTIES got{};
        EXPECT_EQ(m_allocator->SetProperties(&want, &got), S_OK);
        // An allocator hands out samples only once committed, so this must come before the first
        // Get.
        EXPECT_EQ(m_allocator->Commit(), S_OK);
    }
    ~TestSamples() {
        m_allocator->Decommit();
        m_allocator->Release();
    }
    TestSamples(const TestSamples&) = delete;
    TestSamples& operator=(const TestSamples&) = delete;

    // A sample for bytes first..first+count, its buffer filled with 0xEE.
    IMediaSample* Get(std::int64_t first, std::int64_t count) {
        // The caller owns the returned reference. With flags 0, GetBuffer waits for a free sample,
        // so count must cover all those held at once.
        IMediaSample* sample = nullptr;
        EXPECT_EQ(m_allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        if (sample == nullptr)
            return nullptr;
        std::uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // The filler makes bytes that a read did not write recognisable.
        std::fill(data, data + sample->GetSize(), std::uint8_t{0xEE});
        // One byte counts as one second, or 10000000 units of 100 ns: Get(3, 4) is stamped
        // 30000000 to 70000000.
        const REFERENCE_TIME start = first * 10000000;
        const REFERENCE_TIME stop = (first + count) * 10000000;
        sample->SetTime(&start, &stop);
        return sample;
    }

    // Lends the pointer without adding a reference.
    IMemAllocator* Allocator() const { return m_allocator; }

private:
    IMemAllocator* m_allocator = nullptr;
};

// One reference to a counted object, released at the end of the scope.
template <class T> class Held {
public:
    // Adds a reference of its own; one that the caller already holds remains the caller's to
    // release.
    explicit Held(T* object) : m_object(object) {
        if (m_object != nullptr)
            m_object->AddRef();
    }
    ~Held() { Reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void Reset() {
        if (m_object != nullptr)
            m_object->Release();
        m_object = nullptr;
    }
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object;
};

// Copies up to the actual data length, not the buffer size, so filler after a short read is left
// out.
inline std::vector<std::uint8_t> SampleBytes(IMediaSample* sample) {
    std::uint8_t* data = nullptr;
    sample->GetPointer(&data);
    return {data, data + sample->GetActualDataLength()};
}

} // namespace source_filter_test
