// msgcrypt_tool: makes key pairs and signs files for compiled scripts.
//   msgcrypt_tool genkey rsa [bits] PUBLIC_FILE PRIVATE_FILE
//   msgcrypt_tool genkey ecdsa [curve id] PUBLIC_FILE PRIVATE_FILE
//   msgcrypt_tool sign PRIVATE_FILE DATA_FILE SIGNATURE_FILE

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "core/io/file_io_callbacks.h"
#include "core/random/system_random.h"
#include "crypto/msgcrypt/message.h"
#include "crypto/pubkey/ec_curve.h"
#include "crypto/pubkey/ecdsa_key.h"
#include "tools/msgcrypt/msgcrypt_writer.h"

namespace {

// The ids are worked out by building the curves, so the help text follows what the library
// supports and what can sign a key block.
std::string CurveList() {
    std::string list;
    for (const std::uint32_t id : KeyBlockCurveIds()) {
        list += (list.empty() ? "" : " ") + std::to_string(id);
    }
    return list;
}

// Returns 2, which keeps wrong usage apart from the status 1 used when an operation fails.
int Usage() {
    std::fprintf(stderr,
                 "usage: msgcrypt_tool genkey rsa|ecdsa [bits|curve] PUBLIC_FILE PRIVATE_FILE\n"
                 "       msgcrypt_tool sign PRIVATE_FILE DATA_FILE SIGNATURE_FILE\n"
                 "rsa keys have more than 256 bits (default 2048); ecdsa curve ids (default 4): %s\n",
                 CurveList().c_str());
    return 2;
}

// The key block signs itself with SHA-256, which needs a key longer than the
// digest: refuse a size that cannot before anything is generated.
bool CheckKeySize(const std::string& kind, std::uint32_t size) {
    // For rsa, size is the key length in bits; for any other kind it is a curve id. GenerateKey
    // has already limited kind to rsa and ecdsa.
    if (kind == "rsa") {
        if (CanSignKeyBlock(size)) {
            return true;
        }
        std::fprintf(stderr,
                     "an rsa key of %u bits cannot sign its key block with SHA-256: it needs more than 256 bits\n",
                     size);
        return false;
    }
    // Id 0 is the empty curve, so it is turned into a null pointer here and reported as unknown.
    const std::unique_ptr<CEcCurve> curve(size == 0 ? nullptr : CreateEcCurve(size));
    if (!curve) {
        std::fprintf(stderr, "unknown curve id %u; curve ids: %s\n", size, CurveList().c_str());
        return false;
    }
    // What counts is the bit length of the curve's order, since an ECDSA signature is computed
    // modulo that order. A 256-bit order fails with SHA-256 because the digest must be strictly
    // shorter; a 384-bit order passes.
    const std::uint32_t bits = curve->GetOrder().BitLength();
    if (!CanSignKeyBlock(bits)) {
        std::fprintf(stderr,
                     "curve %u has a %u-bit order: its keys cannot sign their key block with SHA-256, which needs an "
                     "order of more than 256 bits; curve ids: %s\n",
                     size, bits, CurveList().c_str());
        return false;
    }
    return true;
}

// An empty file is a successful read, so signing an empty data file works on zero bytes.
bool ReadFile(const std::string& path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Replaces the content of an existing file. With secret, a failure to set the permissions stops
// the write before any key data is in the file.
bool WriteFile(const std::string& path, const void* data, std::size_t size, bool secret) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    if (secret) {
        // Only the owner may read a private key.
        std::error_code error;
        // Done while the file is still empty, so the key is never on disk under wider permissions.
        // The replace option also drops the mode that an existing file had.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, error);
        if (error) {
            return false;
        }
    }
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Flushes before answering, because a write error may appear only when the buffer goes out;
    // the destructor would hide it.
    return static_cast<bool>(out.flush());
}

// Runs in a fixed order: read the kind and size, check the size, generate, build both blocks in
// memory, then write the files. Nothing is written to disk unless both blocks were made.
int GenerateKey(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        return Usage();
    }
    const std::string kind = argv[2];
    std::unique_ptr<CMsgCryptPublicKey> key;
    std::uint32_t size = 0;
    if (kind == "rsa") {
        key = std::make_unique<CMsgCryptRsaKey>(1);
        size = 2048;
    } else if (kind == "ecdsa") {
        key = std::make_unique<CMsgCryptEcdsaKey>();
        size = 4; // a 384-bit curve: SHA-256 digests must be shorter than the order
    } else {
        return Usage();
    }
    // Only the six-argument form carries a size, in argv[3]. stoul throws on text that does not
    // start with a number, and main turns that into a message and status 1.
    if (argc == 6) {
        size = static_cast<std::uint32_t>(std::stoul(argv[3]));
    }
    if (!CheckKeySize(kind, size)) {
        return 1;
    }
    CSystemRandom random;
    // The random source and the time are set before Generate, and the key keeps using them while
    // it signs its own blocks below.
    key->SetRandom(&random);
    // One clock reading serves the key and both blocks, so the public and private files carry the
    // same creation time.
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    key->SetTime(static_cast<std::int64_t>(now));
    if (const MsgCryptResult r = key->Generate(size); r != MSGCRYPT_OK) {
        std::fprintf(stderr, "key generation failed: result %u\n", r);
        return 1;
    }
    std::string publicBlock;
    std::string privateBlock;
    MsgCryptResult r = WriteMsgCryptKeyBlock(publicBlock, *key, false, now);
    if (r == MSGCRYPT_OK) {
        r = WriteMsgCryptKeyBlock(privateBlock, *key, true, now);
    }
    if (r != MSGCRYPT_OK) {
        std::fprintf(stderr, "writing the key blocks failed: result %u\n", r);
        return 1;
    }
    // Counted from the end, so the same code fits both forms: argv[3] and argv[4] without a size,
    // argv[4] and argv[5] with one.
    const char* publicPath = argv[argc - 2];
    const char* privatePath = argv[argc - 1];
    if (!WriteFile(publicPath, publicBlock.data(), publicBlock.size(), false) ||
        !WriteFile(privatePath, privateBlock.data(), privateBlock.size(), true)) {
        std::fprintf(stderr, "cannot write the key files\n");
        return 1;
    }
    return 0;
}

// Reads the armoured private key block, signs the data file with the key found in it and writes
// the signature as plain bytes, without armour.
int SignFile(int argc, char** argv) {
    if (argc != 5) {
        return Usage();
    }
    std::vector<unsigned char> keyText;
    std::vector<unsigned char> data;
    if (!ReadFile(argv[2], keyText) || !ReadFile(argv[3], data)) {
        std::fprintf(stderr, "cannot read the input files\n");
        return 1;
    }
    MemoryStream stream;
    FileIoCallbacks callbacks;
    GetMemoryReadCallbacks(&callbacks);
    CMsgCryptMessage message;
    // Asks Read for a private key block; the flags are passed by address.
    MsgCryptBlockFlags flags = kMsgCryptBlockPrivateKey;
    const MsgCryptResult read =
        message.Read(&flags, InitMemoryStream(&stream, keyText.data(), keyText.size()), &callbacks);
    // The order of the tests matters: the key is dereferenced only after IsEmpty has ruled out a
    // missing one. A block that parses but holds no secret part also ends here, and then the
    // result printed is the success code.
    if (read != MSGCRYPT_OK || message.GetKey().IsEmpty() || !message.GetKey()->HasSecretKey()) {
        std::fprintf(stderr, "not a usable private key block: result %u\n", read);
        return 1;
    }
    CSystemRandom random;
    // The key just read needs a random source of its own before it signs.
    message.GetKey()->SetRandom(&random);
    std::vector<unsigned char> signature;
    // No hash id is passed, so the default SHA-256 is used. A checker has to use the same one, as
    // the signature file does not name it separately.
    if (const MsgCryptResult r = SignMsgCryptData(signature, *message.GetKey(), data.data(), data.size());
        r != MSGCRYPT_OK) {
        std::fprintf(stderr, "signing failed: result %u\n", r);
        return 1;
    }
    if (!WriteFile(argv[4], signature.data(), signature.size(), false)) {
        std::fprintf(stderr, "cannot write the signature file\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    // Both commands run inside the try block, so exceptions from the random source, from stoul or
    // from a failed allocation end with a message and status 1.
    try {
        const std::string command = argv[1];
        if (command == "genkey") {
            return GenerateKey(argc, argv);
        }
        if (command == "sign") {
            return SignFile(argc, argv);
        }
    } catch (const IException&) {
        std::fprintf(stderr, "the system random source failed\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    // An unknown command falls through to here and gets the usage text.
    return Usage();
}
