// The typed draw-context word of the frame worker pool.

#include "graphics/device/draw_context_slot.h"

#include <cstdint>

#include "core/threads/task_pool.h"

void SetDrawContext(CWorkerPool& pool, CDrawContext* context) {
    pool.SetContext(reinterpret_cast<std::uintptr_t>(context));
}

CDrawContext* GetDrawContext(CWorkerPool& pool) {
    return reinterpret_cast<CDrawContext*>(pool.GetContext());
}
