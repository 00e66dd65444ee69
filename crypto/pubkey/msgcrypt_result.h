/*
 * Gives every stage of a key operation a distinct number, so that a code from string-to-key or key
 * protection can be handed up unchanged and still tell the caller where the operation stopped.
 */
#pragma once
// Result codes of the key operations; 0 is success.

#include <cstdint>

using MsgCryptResult = std::uint32_t;

inline constexpr MsgCryptResult MSGCRYPT_OK = 0;
// String-to-key.
inline constexpr MsgCryptResult MSGCRYPT_S2K_BAD_TYPE = 529;
inline constexpr MsgCryptResult MSGCRYPT_S2K_NO_HASH = 530;
inline constexpr MsgCryptResult MSGCRYPT_S2K_NO_SALT = 531;
// Keys.
inline constexpr MsgCryptResult MSGCRYPT_NO_RANDOM = 532; // 0x214
inline constexpr MsgCryptResult MSGCRYPT_GENERATE_FAILED = 533;
// Besides truncated key data, the RSA Verify returns this when the signature's MPI cannot be read.
inline constexpr MsgCryptResult MSGCRYPT_DATA_SHORT = 534; // 0x216
inline constexpr MsgCryptResult MSGCRYPT_BAD_MPI = 535;
// Key protection.
inline constexpr MsgCryptResult MSGCRYPT_NO_CIPHER = 545;       // 0x221
inline constexpr MsgCryptResult MSGCRYPT_KEY_REFUSED = 546;     // 0x222
inline constexpr MsgCryptResult MSGCRYPT_BAD_CIPHERTEXT = 547;  // 0x223
inline constexpr MsgCryptResult MSGCRYPT_PREFIX_MISMATCH = 548; // 0x224
inline constexpr MsgCryptResult MSGCRYPT_NO_PASSPHRASE = 549;   // 0x225
inline constexpr MsgCryptResult MSGCRYPT_CHECK_MISMATCH = 550;
// The digest has more bits than the RSA modulus, or its length is negative.
inline constexpr MsgCryptResult MSGCRYPT_DIGEST_TOO_LONG = 551;
inline constexpr MsgCryptResult MSGCRYPT_SIGN_FAILED = 552;
inline constexpr MsgCryptResult MSGCRYPT_BAD_SIGNATURE = 553;
inline constexpr MsgCryptResult MSGCRYPT_INVALID_PUBLIC = 577;
// The secret numbers were readable and matched their check value, but do not fit the modulus or
// each other.
inline constexpr MsgCryptResult MSGCRYPT_INCONSISTENT_SECRET = 578;
inline constexpr MsgCryptResult MSGCRYPT_NO_KEY = 579;
// ECDSA.
inline constexpr MsgCryptResult MSGCRYPT_UNKNOWN_CURVE = 593;
inline constexpr MsgCryptResult MSGCRYPT_BAD_CURVE = 594;
inline constexpr MsgCryptResult MSGCRYPT_INVALID_KEY_PAIR = 595;
inline constexpr MsgCryptResult MSGCRYPT_NO_CURVE = 596;
