#pragma once
// The frame worker pool carries the device's draw context in its context
// word; these read and write it with the right type.

class CDrawContext;
class CWorkerPool;

void SetDrawContext(CWorkerPool& pool, CDrawContext* context);
// Null when none was stored.
CDrawContext* GetDrawContext(CWorkerPool& pool);
