#include "core/memory/smart_ptr.h"

namespace core_detail {

void DestroyShared(SharedCount* block) {
    block->destroy(block->object);
    delete block;
}

} // namespace core_detail
