// The registry of scripted faces.
#include "platform/font/scripted_face.h"

#include <map>
#include <memory>

#include "platform/font/font_impl.h"

namespace platform::gdi {

namespace {

// Built on first use, so it does not depend on the order of static initialisation. Callers hold
// FontLock. std::less<> allows lookups by string view without building a string.
std::map<std::u16string, std::shared_ptr<const ScriptedFace>, std::less<>>& Faces() {
    static std::map<std::u16string, std::shared_ptr<const ScriptedFace>, std::less<>> faces;
    return faces;
}

std::u16string_view WithoutAt(std::u16string_view name) {
    if (!name.empty() && name.front() == u'@')
        name.remove_prefix(1);
    return name;
}

} // namespace

void RegisterScriptedFace(std::u16string_view name, ScriptedFace face) {
    std::lock_guard<std::mutex> guard(FontLock());
    // A second registration under one name replaces the first; holders of the earlier shared
    // pointer keep the old face alive.
    Faces()[std::u16string(WithoutAt(name))] = std::make_shared<const ScriptedFace>(std::move(face));
}

void ClearScriptedFaces() {
    std::lock_guard<std::mutex> guard(FontLock());
    Faces().clear();
}

std::shared_ptr<const ScriptedFace> FindScriptedFace(std::u16string_view name) {
    // Takes the lock itself, and std::mutex is not recursive: a caller already holding FontLock
    // would deadlock.
    std::lock_guard<std::mutex> guard(FontLock());
    auto found = Faces().find(WithoutAt(name));
    return found == Faces().end() ? nullptr : found->second;
}

} // namespace platform::gdi
