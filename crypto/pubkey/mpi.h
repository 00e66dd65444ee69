#pragma once
// OpenPGP multiprecision integers (16-bit big-endian bit count, then the
// magnitude most significant byte first) and the PKCS #1 v1.5 style digest
// block the RSA key signs.

#include <cstdint>

#include "core/memory/byte_buffer.h"
#include "core/memory/smart_ptr.h"
#include "crypto/bigint/bigint.h"

// Reads at the view's index and advances it. False when the magnitude runs
// past the data (the index then stays 2 past the bit count) or when the value's
// bit length differs from the stated count. The caller checks that 2 bytes
// remain.
bool ReadMpi(_bigint::bigint& value, smart_ptr<unsigned char>& view);
void WriteMpi(CByteBuffer& out, const _bigint::bigint& value);
void WriteMpiBytes(smart_ptr<unsigned char>& out, const _bigint::bigint& value);
void AppendReversed(CByteBuffer& out, const unsigned char* bytes, std::uint64_t count);

// Fills k bytes, least significant first.
void BuildPkcs1DigestBlock(unsigned char* out, std::uint64_t k, const unsigned char* digest, std::uint64_t h,
                           std::uint32_t hashId);
