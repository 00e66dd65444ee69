// Fuzz entry points of the script machine's readers of outside data:
// compiled script files (header, sections, label tables, stored text), the
// text form of saved values and a saved script process.
#include "tests/fuzz/fuzz_targets.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "files/archive/memory_archive.h"
#include "script/builtin/copy/value_text.h"
#include "script/vm/file/script_file.h"
#include "script/vm/file/script_library.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_heap.h"
#include "script/vm/variable.h"
#include "tools/script_builder/script_builder.h"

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

namespace {

// The one script file a restored thread can load again: "main.spt", a few
// no-operations with two labels.
const std::vector<unsigned char>& MainScript() {
    static const std::vector<unsigned char> file = [] {
        ScriptBuildInput input;
        input.code = {0x01, 0x01, 0x01, 0x01, 0x00};
        input.labels = {{u"main", 0}, {u"a", 2}};
        std::vector<unsigned char> bytes;
        std::string error;
        BuildScriptFile(input, ScriptBuildOptions{}, bytes, error);
        return bytes;
    }();
    return file;
}

struct OpenFile {
    std::size_t position = 0;
};

void* OpenMain(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) {
    return std::u16string_view(path) == u"main.spt" ? new OpenFile : nullptr;
}
bool ReadMain(void* handle, void* buffer, std::uint32_t count, std::uint32_t* done, void*) {
    auto* f = static_cast<OpenFile*>(handle);
    const std::vector<unsigned char>& file = MainScript();
    const std::size_t n = std::min<std::size_t>(count, file.size() - f->position);
    std::memcpy(buffer, file.data() + f->position, n);
    f->position += n;
    *done = static_cast<std::uint32_t>(n);
    return true;
}
bool SeekMain(void*, std::int64_t, std::int64_t*, std::uint32_t) {
    return false;
}
bool SizeMain(void*, std::uint64_t* size) {
    *size = MainScript().size();
    return true;
}
bool CloseMain(void* handle) {
    delete static_cast<OpenFile*>(handle);
    return true;
}

} // namespace

const FileIoCallbacks* MainScriptFiles() {
    static const FileIoCallbacks files{&OpenMain, &ReadMain, &SeekMain, &SizeMain, &CloseMain};
    return &files;
}

int SavedProcessTarget(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    CScriptProcess process;
    process.SetFileCallbacks(MainScriptFiles());
    CMemoryArchive archive;
    archive.GetBuffer().Allocate(static_cast<std::int64_t>(size));
    std::memcpy(archive.GetBuffer().GetPointer(), data, size);
    archive.SetMode(0);
    try {
        process.Load(archive);
    } catch (const IException&) {
        // A damaged save is refused.
    }
    return 0;
}

} // namespace fuzz
