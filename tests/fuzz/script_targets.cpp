// Fuzz entry points of the script machine's readers of outside data:
// compiled script files (header, sections, label tables, stored text) and
// the text form of saved values.
#include "tests/fuzz/fuzz_targets.h"

#include <cstring>
#include <string>

#include "core/memory/smart_ptr.h"
#include "script/builtin/copy/value_text.h"
#include "script/vm/file/script_file.h"
#include "script/vm/file/script_library.h"
#include "script/vm/script_heap.h"
#include "script/vm/variable.h"

namespace fuzz {

int ScriptFileTarget(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || CheckScriptFileHeader(data, size) != 0)
        return 0;
    smart_ptr<unsigned char> file;
    file.Allocate(static_cast<std::int64_t>(size));
    std::memcpy(file.GetPointer(), data, size);
    try {
        CScriptLibrary::CheckSectionDigest(file);
        // The digest would stop nearly every input here; what follows it is
        // what a file that passed its digest can still hold.
        CScriptLibrary::DecipherSections(file);
        CScriptLibrary library;
        std::uint32_t address = 0;
        std::u16string fileName;
        for (const char16_t* name : {u"main", u"a", u"\u65e5\u672c", u""}) {
            library.FindLabelAddress(name, file, &address);
            library.FindLabel(name, &file, fileName);
        }
        smart_ptr<unsigned char> code = file;
        CScriptLibrary::SeekCodeSection(code);
        const ScriptFileHeader header = ScriptFileHeader::Read(file.GetPointer());
        std::u16string text;
        for (std::size_t at = 128; at < size; at += 7)
            ReadScriptWideText(header.Encoding(), file.GetPointer() + at, size - at, text);
    } catch (const IException&) {
        // Refusing a damaged file is the expected outcome.
    }
    return 0;
}

int ValueTextTarget(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the kind of the target slot; the rest is the text,
    // one unit a byte, with a high byte joining the next into one unit.
    static constexpr VariableType kKinds[] = {VariableType_Integer, VariableType_Float, VariableType_String,
                                              VariableType_Array, VariableType_Object};
    std::u16string text;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] >= 0x80 && i + 1 < size) {
            text.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
            ++i;
        } else {
            text.push_back(static_cast<char16_t>(data[i]));
        }
    }
    CScriptHeap heap;
    try {
        const VariableType kind = kKinds[data[0] % std::size(kKinds)];
        const variable target(kind, &heap);
        std::int32_t slot = -1;
        heap.Allocate(nullptr, &slot, target);
        const char16_t* position = text.data();
        if (UnserializeHeapValue(heap, slot, position, text.data() + text.size())) {
            std::u16string again;
            SerializeHeapValue(heap, again, slot);
        }
    } catch (const IException&) {
    }
    return 0;
}

} // namespace fuzz
