#include "app/startup/game_thread.h"

CGameThread::CGameThread(CSystemContext* context, CInterfaceHub* hub) : m_context(context), m_hub(hub) {}

CGameThread::~CGameThread() {
    Stop();
}

std::int32_t CGameThread::Run() {
    return 0;
}
