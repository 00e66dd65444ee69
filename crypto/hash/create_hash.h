#pragma once

#include <cstdint>

#include "crypto/hash/hash.h"

// OpenPGP hash-algorithm ids; 12 is the engine's own id for Whirlpool.
inline constexpr std::int32_t HASH_ID_MD5 = 1;
inline constexpr std::int32_t HASH_ID_SHA1 = 2;
inline constexpr std::int32_t HASH_ID_RIPEMD160 = 3;
inline constexpr std::int32_t HASH_ID_SHA256 = 8;
inline constexpr std::int32_t HASH_ID_SHA384 = 9;
inline constexpr std::int32_t HASH_ID_SHA512 = 10;
inline constexpr std::int32_t HASH_ID_SHA224 = 11;
inline constexpr std::int32_t HASH_ID_WHIRLPOOL = 12;

// A new digest object, ready for Update, owned by the caller; null for an
// unknown id.
IHash* CreateHash(std::int32_t hashId);
