#pragma once
// The second base of the MBC movie's queues: it lets the movie hold either
// queue through one pointer type and delete it.

class CMbcQueueBase {
public:
    CMbcQueueBase() = default;
    CMbcQueueBase(const CMbcQueueBase&) = delete;
    CMbcQueueBase& operator=(const CMbcQueueBase&) = delete;
    virtual ~CMbcQueueBase() = default;
};
