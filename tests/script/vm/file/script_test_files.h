/*
 * Builds compiled script files in memory for tests, and takes them apart or alters them again.
 * BuildScript runs the builder and SimpleScript feeds it a small default script; the bytes can
 * then be inspected by HeaderOf and SectionOf, patched by PutU32At, or carried to and from
 * smart_ptr buffers by ToBuffer and FromBuffer.
 */
#pragma once
// Compiled script files for the tests, made with the builder.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "script/vm/file/script_file.h"
#include "tools/script_builder/script_builder.h"

using ScriptBytes = std::vector<unsigned char>;

inline ScriptBytes BuildScript(const ScriptBuildInput& input, const ScriptBuildOptions& options = {}) {
    ScriptBytes file;
    std::string error;
    // A failed build is recorded with the builder's message but does not stop the calling test.
    EXPECT_TRUE(BuildScriptFile(input, options, file, error)) << error;
    return file;
}

inline ScriptBytes SimpleScript(std::vector<unsigned char> code = {1, 2, 3, 4, 5, 6, 7, 8},
                                std::vector<ScriptBuildLabel> labels = {{u"start", 0}, {u"end", 7}},
                                ScriptBuildOptions options = {}) {
    ScriptBuildInput input;
    input.code = std::move(code);
    input.labels = std::move(labels);
    return BuildScript(input, options);
}

inline smart_ptr<unsigned char> ToBuffer(const ScriptBytes& bytes) {
    smart_ptr<unsigned char> buffer;
    buffer.Allocate(static_cast<std::int64_t>(bytes.size()));
    // An empty vector may give a null data pointer, which memcpy must not receive.
    if (!bytes.empty())
        std::memcpy(buffer.GetPointer(), bytes.data(), bytes.size());
    return buffer;
}

inline ScriptBytes FromBuffer(const smart_ptr<unsigned char>& buffer) {
    if (buffer.IsEmpty())
        return {};
    return ScriptBytes(buffer.GetPointer(), buffer.GetPointer() + buffer.GetCount());
}

inline ScriptFileHeader HeaderOf(const ScriptBytes& file) {
    return ScriptFileHeader::Read(file.data());
}

// Stores v low byte first, so 0x11223344 becomes 44 33 22 11. The caller keeps at + 3 inside file.
inline void PutU32At(ScriptBytes& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The bytes of section i as stored.
inline ScriptBytes SectionOf(const ScriptBytes& file, std::uint32_t i) {
    const ScriptFileHeader h = HeaderOf(file);
    // Section offsets count from the end of the header, not from the start of the file.
    const auto* start = file.data() + kScriptFileHeaderSize + h.sections[i].offset;
    return ScriptBytes(start, start + h.sections[i].size);
}
