#pragma once
// A pack entry for the pack writer, as the pack and mount tests build them.

#include <cstdint>
#include <string>

#include "tests/files/temp_dir.h"
#include "tools/pack/pack_writer.h"

namespace files_test {

inline pack_tool::PackEntryInput Entry(const std::string& name, const Bytes& data, std::uint32_t method = 0) {
    pack_tool::PackEntryInput e;
    e.name = name;
    e.data = data;
    e.method = method;
    return e;
}

} // namespace files_test
