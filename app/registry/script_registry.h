#pragma once
// The registry keys that scripts keep their texts under: sub-keys of the
// game's own key, "Software\" + the system item RegistryKey below the current
// user's branch. The registry store encodes every name component, so a
// script's sub-key text can only name keys below the game's key.

#include <cstdint>

#include "core/memory/smart_ptr.h"

class CRegistryKey;

// Mode 0, before a write: opens the key with full access, creating it and
// its missing parents first. Mode 1, before a read: opens an existing key with
// full access and creates nothing. The holder gets a new key in every case,
// unopened on failure. False for another mode, a failed open or create, and a
// game without a RegistryKey of its own. A missing system context or system
// settings raise smart_ptr_exception (1).
bool OpenScriptRegistryKey(smart_ptr<CRegistryKey>& key, const char16_t* subKey, std::uint32_t mode);
