#pragma once
// The game thread: every frame of the engine runs on it.

#include <cstdint>

#include "core/threads/thread.h"

class CSystemContext;
class CInterfaceHub;

class CGameThread : public CThread {
public:
    CGameThread(CSystemContext* context, CInterfaceHub* hub);
    ~CGameThread() override;

    // The frame loop; 0 when the thread ends.
    std::int32_t Run() override;
};
