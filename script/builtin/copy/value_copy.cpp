/*
 * Copies one script value onto another in place, walking both structures side by side. Copy guards
 * a pair of slots and remembers its outcome; CopyValue compares the types and either assigns a
 * leaf or calls Copy for the slots below, so the two recurse into each other. The copier and its
 * memory last for one CopyHeapValue call.
 */
#include "script/builtin/copy/value_copy.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "script/vm/script_heap.h"
#include "script/vm/variable.h"

namespace {

class Copier {
public:
    explicit Copier(CScriptHeap& heap) : m_heap(heap) {}

    bool Copy(std::int32_t d, std::int32_t s, int depth) {
        if (d < 0 || s < 0 || depth > kHeapValueDepthLimit)
            return false;
        // Shared slots make a value a graph, not a tree: each pair is copied
        // once, and a pair met again on its own path is a loop and fails.
        const std::uint64_t key =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(d)) << 32) | static_cast<std::uint32_t>(s);
        // Destination 2 and source 5 give the key 0x0000000200000005. Running is stored before
        // descending, so that a loop back to this pair finds it and returns false.
        const auto [it, fresh] = m_state.try_emplace(key, State::Running);
        if (!fresh)
            return it->second == State::Succeeded;
        const bool ok = CopyValue(d, s, depth);
        // Looked up again by key because nested copies insert into the map, and a rehash would
        // invalidate the iterator.
        m_state[key] = ok ? State::Succeeded : State::Failed;
        return ok;
    }

private:
    enum class State { Running, Succeeded, Failed };

    bool CopyValue(std::int32_t d, std::int32_t s, int depth) {
        // Holding both values keeps them alive while nested copies run.
        smart_ptr<variable> to = m_heap.GetValue(d, std::nothrow);
        smart_ptr<variable> from = m_heap.GetValue(s, std::nothrow);
        if (!to || !from)
            return false;
        variable& dv = *to;
        const variable& sv = *from;
        if (dv.GetType() != sv.GetType() || dv.GetSubType() != sv.GetSubType())
            return false;
        switch (dv.GetType()) {
        case VariableType_Integer:
        case VariableType_Float:
        case VariableType_String:
        case VariableType_Bytes:
            dv = sv;
            return true;
        case VariableType_Reference:
            // The reference keeps pointing at its own slot; the value there is what gets
            // overwritten.
            return Copy(dv.GetReference(), sv.GetReference(), depth + 1);
        case VariableType_Array:
        case VariableType_Object: {
            const bool array = dv.GetType() == VariableType_Array;
            bool all = true;
            for (std::uint32_t i = 0; i < std::min(dv.GetLength(), sv.GetLength()); ++i) {
                const std::int32_t de = array ? dv.GetArrayElement(i) : dv.GetObjectData()[i];
                const std::int32_t se = array ? sv.GetArrayElement(i) : sv.GetObjectData()[i];
                // Copy stands before && so that an earlier failure does not short-circuit the
                // remaining elements.
                all = Copy(de, se, depth + 1) && all;
            }
            return all;
        }
        default:
            return false;
        }
    }

    CScriptHeap& m_heap;
    std::unordered_map<std::uint64_t, State> m_state;
};

} // namespace

bool CopyHeapValue(CScriptHeap& heap, std::int32_t destination, std::int32_t source) {
    return Copier(heap).Copy(destination, source, 0);
}
