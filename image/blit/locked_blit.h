#pragma once
// The lock order every blit keeps: source first, destination second, both
// unlocked (destination first) on every way out, the descriptors refreshed
// while both are held.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"

template <class Choose>
std::int32_t LockedBlit(CImage* dest, CImage* source, BltParams& params, bool needsAlpha, Choose&& choose) {
    if (!source->Lock())
        return 0;
    if (!dest->Lock()) {
        source->Unlock();
        return 0;
    }
    params.UpdateDescs(&source->GetDesc(), &dest->GetDesc());
    std::int32_t result = 0;
    if (!needsAlpha || source->HasAlpha())
        result = choose(params.m_source.m_format, params.m_dest.m_format);
    dest->Unlock();
    source->Unlock();
    return result;
}
