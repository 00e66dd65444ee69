#pragma once
// The information record of a status file and the meaning of its bits.

#include <cstdint>
#include <string>

#include "platform/time/local_time.h"

namespace StatusInfoMask {
enum : std::uint32_t {
    Attribute = 0x01000000u,
    Title = 0x02000000u,
    Note = 0x04000000u,
    SaveTime = 0x08000000u,
    CurrentTime = 0x80000000u, // stamp the current local time
};
}

// Protection bits of a status file's attribute.
namespace StatusFileAttribute {
enum : std::uint32_t {
    NoOverwrite = 0x00010000u, // not deleted, not overwritten by a copy
    NoMove = 0x00020000u,      // not moved, not exchanged
    NoCopy = 0x00040000u,      // not copied
};
}

using SystemTime = platform::time::SystemTime;

struct CStatusInfo {
    std::uint32_t m_mask = 0;
    std::uint32_t m_attribute = 0;
    std::u16string m_title;
    std::u16string m_note;
    SystemTime m_saveTime{};
};
