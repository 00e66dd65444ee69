/*
 * Turns a pass phrase into a session key and supplies the salt and random bytes this needs. When
 * protecting a key, the salt has to be prepared before the key is derived, because derivation
 * reads both the salt and the round count from the specifier. The caller chooses the key length by
 * the size of the buffer it passes in, for which the cipher's key size in bytes is available here.
 */
#include "crypto/pubkey/s2k.h"

#include <memory>

#include "crypto/hash/create_hash.h"

// 0 means that no cipher is used and -1 that the id is unknown, so callers must test for both
// before allocating.
std::int64_t GetCipherKeySize(std::uint32_t cipherId) {
    switch (cipherId) {
    case 0:
        return 0;
    case 7:
    case 11:
    case 17:
        return 16;
    case 8:
    case 12:
    case 18:
        return 24;
    case 9:
    case 13:
    case 19:
        return 32;
    default:
        return -1;
    }
}

// Discards 0 to 31 draws, then forms each 4-byte word from two draws combined by XOR, low byte
// first. A count of 9 takes two full words and one byte of a third.
void FillRandomBytes(unsigned char* buffer, std::uint64_t count, IRandom& random) {
    const std::uint32_t skip = random.Next32() & 31;
    for (std::uint32_t i = 0; i < skip; ++i) {
        random.Next32();
    }
    std::uint64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t a = random.Next32();
        const std::uint32_t w = a ^ random.Next32();
        for (int k = 0; k < 4; ++k) {
            buffer[i + static_cast<std::uint64_t>(k)] = static_cast<unsigned char>(w >> (8 * k));
        }
    }
    if (i < count) {
        const std::uint32_t a = random.Next32();
        std::uint32_t w = a ^ random.Next32();
        for (; i < count; ++i, w >>= 8) {
            buffer[i] = static_cast<unsigned char>(w);
        }
    }
}

// The low four bits plus 16 are shifted left by the high four bits. A byte of 96 gives 16 << 6 =
// 1024; the range runs from 16 for 0 to 31 << 15 = 1015808 for 255.
std::uint32_t S2KRounds(unsigned char countByte) {
    return ((countByte % 16u) + 16u) << (countByte / 16u);
}

MsgCryptResult PrepareS2KSalt(S2KSpecifier& specifier, IRandom* random) {
    // The old salt goes first, so it is lost even when the type is refused.
    specifier.salt.Release();
    std::int64_t size = 0;
    switch (specifier.type) {
    case 0:
        size = 0;
        break;
    case 1:
        size = 8;
        break;
    case 3:
        // 8 bytes of salt and the count byte that DeriveS2KKey takes from the end.
        size = 9;
        break;
    default:
        return MSGCRYPT_S2K_BAD_TYPE;
    }
    if (size != 0) {
        specifier.salt.ResetArray(new unsigned char[static_cast<std::size_t>(size)](), size);
        if (random != nullptr) {
            FillRandomBytes(specifier.salt.GetPointer(), static_cast<std::uint64_t>(size), *random);
        }
    }
    return MSGCRYPT_OK;
}

// Fills key from its index to its end and then sets the index to 0. The error returns come before
// the first write, so a failure leaves key untouched.
MsgCryptResult DeriveS2KKey(smart_ptr<unsigned char>& key, const S2KSpecifier& specifier) {
    const std::uint32_t type = specifier.type;
    if (type != 0 && type != 1 && type != 3) {
        return MSGCRYPT_S2K_BAD_TYPE;
    }
    std::unique_ptr<IHash> h(CreateHash(static_cast<std::int32_t>(specifier.hashId)));
    if (!h) {
        return MSGCRYPT_S2K_NO_HASH;
    }
    const smart_ptr<unsigned char>& salt = specifier.salt;
    const std::int64_t saltBytes = salt.IsEmpty() ? 0 : salt.GetCount() - salt.GetIndex();
    if (type != 0 && saltBytes <= 0) {
        return MSGCRYPT_S2K_NO_SALT;
    }
    const unsigned char* saltData = salt.IsEmpty() ? nullptr : salt.GetPointer() + salt.GetIndex();
    std::uint32_t rounds = 1;
    std::int64_t saltUsed = saltBytes;
    if (type == 3) {
        // The test above guarantees at least the count byte here. If it is the only byte, saltUsed
        // is 0 and just the pass phrase is hashed.
        rounds = S2KRounds(saltData[saltBytes - 1]);
        saltUsed = saltBytes - 1;
    }
    const std::uint64_t digestSize = h->GetDigestSize();
    std::unique_ptr<unsigned char[]> digest(new unsigned char[digestSize]);
    const unsigned char zero = 0;
    for (std::uint32_t j = 0; key.GetIndex() < key.GetCount(); ++j) {
        h->Init();
        // Digest number j is preceded by j zero bytes; without them every digest would repeat the
        // first. A 32-byte key from a 20-byte digest takes 20 bytes of the first and 12 of the
        // second.
        for (std::uint32_t z = 0; z < j; ++z) {
            h->Update(&zero, 1);
        }
        for (std::uint32_t r = 0; r < rounds; ++r) {
            h->Update(specifier.passphrase.data(), specifier.passphrase.size());
            if (type != 0 && saltUsed > 0) {
                h->Update(saltData, static_cast<std::uint64_t>(saltUsed));
            }
        }
        h->Final();
        h->GetDigest(digest.get());
        const std::uint64_t left = static_cast<std::uint64_t>(key.GetCount() - key.GetIndex());
        const std::uint64_t take = left < digestSize ? left : digestSize;
        for (std::uint64_t i = 0; i < take; ++i) {
            // At counts from the current index, which advances only after the whole piece is
            // copied.
            key.At(static_cast<std::int64_t>(i)) = digest[i];
        }
        key.SetIndex(key.GetIndex() + static_cast<std::int64_t>(take));
    }
    key.SetIndex(0);
    return MSGCRYPT_OK;
}
