#pragma once
// CGraphWork: one player's queue of graph calls that run beside the frame.
// Every player's calls run on one thread that the players share, each
// player's in the order it posted them. A player posts the calls that would
// hold the frame (the rewind and cue after a stop, and what must follow
// them) and waits for them only where it must (a seek that answers, its
// teardown).

#include <cstddef>
#include <functional>

class CGraphWork {
public:
    CGraphWork() = default;
    // Waits for what is still posted.
    ~CGraphWork();
    CGraphWork(const CGraphWork&) = delete;
    CGraphWork& operator=(const CGraphWork&) = delete;

    // The call runs on the shared thread after this queue's earlier calls.
    void Post(std::function<void()> call);
    // Returns once every call posted so far has run.
    void Wait();
    // True while a posted call has not yet run to its end.
    bool Busy() const;

private:
    friend class CGraphWorker;
    // Guarded by the shared thread's lock.
    std::size_t m_outstanding = 0;
};
