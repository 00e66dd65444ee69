#pragma once
// Records what the client's callbacks receive and builds clients over the
// real socket table or one with injected receive faults.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"
#include "network/http/http_client.h"

namespace nettest {

struct HeaderCall {
    std::uint64_t id;
    std::uint32_t status;
    std::int64_t length;
    bool hasText;
    std::string text;
};

struct DataCall {
    std::uint64_t id;
    std::uint32_t status;
    bool empty;
    std::string bytes;
};

class Recorder {
public:
    // The header callback's answer: < 0 stop, 0 collect, > 0 stream.
    std::atomic<std::int32_t> m_headerAnswer{0};

    smart_ptr<CCallback> HeaderCallback() {
        smart_ptr<CCallback> c(new CCallback);
        c->Bind(this, &OnHeader);
        return c;
    }
    smart_ptr<CCallback> DataCallback() {
        smart_ptr<CCallback> c(new CCallback);
        c->Bind(this, &OnData);
        return c;
    }

    // A request is done after its last callback.
    bool WaitDone(std::size_t n, int milliseconds = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_done >= n; });
    }
    std::vector<HeaderCall> Headers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_headers;
    }
    std::vector<DataCall> Data() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    std::size_t CallCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_headers.size() + m_data.size();
    }

private:
    static std::int32_t OnHeader(void* context, std::uint64_t id, std::uint32_t status, std::int64_t length,
                                 smart_ptr<char>* text) {
        auto* self = static_cast<Recorder*>(context);
        const std::int32_t answer = self->m_headerAnswer;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        HeaderCall call{id, status, length, !text->IsEmpty(), {}};
        if (call.hasText)
            call.text.assign(text->GetPointer(), static_cast<std::size_t>(text->GetCount() - 1));
        self->m_headers.push_back(call);
        if (!call.hasText || answer < 0)
            ++self->m_done;
        self->m_changed.notify_all();
        return answer;
    }

    static std::int32_t OnData(void* context, std::uint64_t id, std::uint32_t status, smart_ptr<unsigned char>* body) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        DataCall call{id, status, body->IsEmpty(), {}};
        if (!call.empty)
            call.bytes.assign(reinterpret_cast<const char*>(body->GetPointer()),
                              static_cast<std::size_t>(body->GetCount()));
        self->m_data.push_back(call);
        if (self->m_headerAnswer == 0 || call.empty)
            ++self->m_done;
        self->m_changed.notify_all();
        return 1;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<HeaderCall> m_headers;
    std::vector<DataCall> m_data;
    std::size_t m_done = 0;
};

// The real socket table with its recv wrapped (once Arm's count of bytes was
// received in total, every further recv fails with WSAECONNRESET) and the
// system's receive buffer size kept.
struct FaultySockets {
    static CWinsockLibrary::FunctionTable Make(const CWinsockLibrary::FunctionTable& real);
    static void Arm(std::int64_t failAfter);
    static std::int64_t Received();
};

} // namespace nettest
