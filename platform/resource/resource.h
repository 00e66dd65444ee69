#pragma once
// Resources built into the program: byte arrays linked into the executable,
// registered at start by the code that holds them and found by (type, id)
// in the shape of the Windows resource calls.
//
// Types are strings matched without ASCII case ("BINARY"); ids are numbers.
// Only the program's own module has resources: a null module or the
// program's handle. Failing calls set the per-thread last error
// (platform/os/last_error.h). The data stays valid to the process's end.

#include <cstdint>

#include "platform/module/module.h"

namespace platform::resource {

struct ResourceEntry;
// A found resource, and the same resource once loaded.
using HRSRC = const ResourceEntry*;
using HGLOBAL = const ResourceEntry*;

inline constexpr std::uint32_t kErrorResourceDataNotFound = 1812;
inline constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr std::uint32_t kErrorResourceNameNotFound = 1814;

// Adds a resource; the data is borrowed and must outlive the process's use
// of it (static arrays). Registering (type, id) again replaces the entry.
// False with kErrorInvalidParameter for a null or empty type, or null data
// with a nonzero size.
bool RegisterResource(const char16_t* type, std::uint32_t id, const void* data, std::uint32_t size);

// Null with kErrorResourceTypeNotFound when no resource has the type,
// kErrorResourceNameNotFound when the type has no such id, and
// kErrorResourceDataNotFound for a module other than the program.
HRSRC FindResourceW(platform::module::HMODULE module, std::uint32_t id, const char16_t* type);
// The loaded form of a found resource; null with kErrorInvalidHandle for null.
HGLOBAL LoadResource(platform::module::HMODULE module, HRSRC resource);
// The first byte of a loaded resource, or null.
const void* LockResource(HGLOBAL loaded);
// Its size in bytes; 0 with kErrorInvalidHandle for null.
std::uint32_t SizeofResource(platform::module::HMODULE module, HRSRC resource);

// String resources are registered under type kStringType with their UTF-16
// text (no terminator needed) as data.
inline constexpr char16_t kStringType[] = u"STRING";
inline constexpr char16_t kIconType[] = u"ICON";

// Copies string resource id into buffer, cut to size - 1 characters and
// terminated; returns the characters copied. 0 when it is missing (last error
// as FindResourceW) or size is 0.
std::int32_t LoadStringW(platform::module::HMODULE module, std::uint32_t id, char16_t* buffer, std::int32_t size);

} // namespace platform::resource
