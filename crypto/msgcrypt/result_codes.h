/*
 * Names the failures that the message reader, its packets and its signatures report, as constants
 * of the shared MsgCryptResult type. The success value is not among them. The numbers are grouped
 * by area, with signature codes in the 0x2xx range.
 */
#pragma once
// Result codes of the message reader, its packets and signatures.

#include "crypto/pubkey/msgcrypt_result.h"

// Blocks.
inline constexpr MsgCryptResult MSGCRYPT_UNSUPPORTED = 0x103;
inline constexpr MsgCryptResult MSGCRYPT_BAD_ARGUMENT = 0x104;
inline constexpr MsgCryptResult MSGCRYPT_BAD_VERSION = 0x105;
inline constexpr MsgCryptResult MSGCRYPT_PACKET_SHORT = 0x106;
inline constexpr MsgCryptResult MSGCRYPT_SIGNATURE_WITHOUT_KEY = 0x107;
inline constexpr MsgCryptResult MSGCRYPT_SHORT_READ = 0x303;
inline constexpr MsgCryptResult MSGCRYPT_SIZE_FAILED = 0x304;
inline constexpr MsgCryptResult MSGCRYPT_TEXT_TOO_LARGE = 0x305;
inline constexpr MsgCryptResult MSGCRYPT_TEXT_TOO_SMALL = 0x306;
inline constexpr MsgCryptResult MSGCRYPT_NO_BEGIN_LINE = 0x307;
inline constexpr MsgCryptResult MSGCRYPT_NO_END_LINE = 0x308;
inline constexpr MsgCryptResult MSGCRYPT_UNKNOWN_HEADER = 0x309;
inline constexpr MsgCryptResult MSGCRYPT_BAD_BODY = 0x30A;
inline constexpr MsgCryptResult MSGCRYPT_BAD_CHECKSUM_LINE = 0x30B;
inline constexpr MsgCryptResult MSGCRYPT_BAD_CHECKSUM_HASH = 0x30C;
inline constexpr MsgCryptResult MSGCRYPT_CHECKSUM_MISMATCH = 0x30D;
inline constexpr MsgCryptResult MSGCRYPT_RAW_TOO_SMALL = 0x30E;
inline constexpr MsgCryptResult MSGCRYPT_BAD_RAW = 0x30F;
// Packets.
inline constexpr MsgCryptResult MSGCRYPT_UNKNOWN_PACKET = 0x381;
inline constexpr MsgCryptResult MSGCRYPT_PACKET_TRUNCATED = 0x382;
// Signatures.
inline constexpr MsgCryptResult MSGCRYPT_NO_HASH = 0x212;
// Returned as soon as the subpacket type is not one the reader handles, ending the read.
inline constexpr MsgCryptResult MSGCRYPT_UNKNOWN_SUBPACKET = 0x231;
inline constexpr MsgCryptResult MSGCRYPT_SIGNATURE_NO_KEY = 0x232;
// Reading and writing apply the same digest size limit but report it with different codes, so the
// failing direction is visible.
inline constexpr MsgCryptResult MSGCRYPT_WRITE_DIGEST_TOO_LONG = 0x233;
inline constexpr MsgCryptResult MSGCRYPT_BAD_SUBPACKET_LENGTH = 0x234;
inline constexpr MsgCryptResult MSGCRYPT_ALGORITHM_MISMATCH = 0x235;
inline constexpr MsgCryptResult MSGCRYPT_READ_DIGEST_TOO_LONG = 0x236;
// The two stored check bytes differ from the computed digest; the key's Verify has not been called
// yet.
inline constexpr MsgCryptResult MSGCRYPT_DIGEST_CHECK_MISMATCH = 0x237;
// Recorded while the remaining subpackets are still read, unlike a bad length, which stops at
// once.
inline constexpr MsgCryptResult MSGCRYPT_BAD_SUBPACKET_DATA = 0x238;
inline constexpr MsgCryptResult MSGCRYPT_NOTATION_REFUSED = 0x239;
