#pragma once
// String-to-key: the cipher key sizes, random fill, salts and the derivation
// of a cipher key from a pass phrase (pass phrase before salt; the count byte
// gives rounds, not bytes).

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "core/random/random.h"
#include "crypto/pubkey/msgcrypt_result.h"
#include "crypto/pubkey/public_key.h"

// −1 for an id without a key size.
std::int64_t GetCipherKeySize(std::uint32_t cipherId);
void FillRandomBytes(unsigned char* buffer, std::uint64_t count, IRandom& random);
MsgCryptResult PrepareS2KSalt(S2KSpecifier& specifier, IRandom* random);
// Fills key from its index to its count; the index ends back at 0.
MsgCryptResult DeriveS2KKey(smart_ptr<unsigned char>& key, const S2KSpecifier& specifier);
// Rounds of an iterated specifier for its count byte.
std::uint32_t S2KRounds(unsigned char countByte);
