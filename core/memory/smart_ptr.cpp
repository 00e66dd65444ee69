/*
 * Ends a shared object together with its count block, in either block form.
 */
#include "core/memory/smart_ptr.h"

namespace core_detail {

void DestroyShared(SharedCount* block) {
    if (block->freesItself != 0) {
        block->destroy(block);
        return;
    }
    block->destroy(block->object);
    delete block;
}

} // namespace core_detail
