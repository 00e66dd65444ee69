/*
 * Maps a numeric id to a new digest object, which the caller then uses through IHash.
 */
#include "crypto/hash/create_hash.h"

#include "crypto/hash/md5.h"
#include "crypto/hash/ripemd160.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "crypto/hash/whirlpool.h"

// IHash has a virtual destructor, so the caller can delete the result through the returned
// pointer.
IHash* CreateHash(std::int32_t hashId) {
    switch (hashId) {
    case HASH_ID_MD5:
        return new CMD5;
    case HASH_ID_SHA1:
        return new CSHA1;
    case HASH_ID_RIPEMD160:
        return new CRIPEMD160;
    case HASH_ID_SHA256:
        return new CSHA256;
    case HASH_ID_SHA384:
        return new CSHA384;
    case HASH_ID_SHA512:
        return new CSHA512;
    case HASH_ID_SHA224:
        return new CSHA224;
    case HASH_ID_WHIRLPOOL:
        return new CWhirlpool;
    default:
        return nullptr;
    }
}
