/*
 * Builds packs completely in memory and only then writes them out. BuildPack sorts and checks the
 * entries, passes each through EncodeContent, lays the coded bytes end to end, puts the coded
 * entry table behind them and fills in the header. EncodeContent compresses first and enciphers
 * second, both steered by the method word that CheckPackMethod has to accept beforehand. Stored
 * offsets count from the end of the pack header and ignore volume headers, so splitting does not
 * change them. WritePack and WriteAppendedPack share BuildPack and differ in where its bytes go;
 * failures travel up as error text.
 */
#include "tools/pack/pack_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "crypto/cipher/cipher_mode.h"
#include "crypto/compress/compress_stream.h"
#include "crypto/compress/entropy.h"
#include "crypto/compress/lzss.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "files/pack/pack_archive.h"
#include "files/pack/pack_format.h"
#include "platform/os/file.h"

namespace pack_tool {

namespace {

// Lets the coders, which work through read and write callbacks, run on byte vectors. The context
// pointer they pass back is the MemoryIo itself. input is borrowed and must outlive the coding;
// output is owned and moved out at the end.
struct MemoryIo {
    const Bytes* input = nullptr;
    std::size_t position = 0;
    Bytes output;

    static std::uint32_t Read(void* context, void* buffer, std::uint32_t size, std::uint32_t* done, void*) {
        auto& io = *static_cast<MemoryIo*>(context);
        // Clamps to what is left: with 10 bytes of input and position 8, a request for 4 yields 2
        // and the next one 0. The end of input shows as a count of 0, not as a failed call.
        const std::size_t n = std::min<std::size_t>(size, io.input->size() - io.position);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n != 0)
            std::memcpy(buffer, io.input->data() + io.position, n);
        io.position += n;
        *done = static_cast<std::uint32_t>(n);
        return 1;
    }
    static std::uint32_t Write(void* context, void* buffer, std::uint32_t size, std::uint32_t* done, void*) {
        auto& io = *static_cast<MemoryIo*>(context);
        // A null buffer or a size of 0 adds nothing but still reports success. Here done may be
        // null, while Read requires it.
        if (buffer != nullptr && size != 0) {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            io.output.insert(io.output.end(), b, b + size);
        }
        if (done != nullptr)
            *done = size;
        return 1;
    }
};

// Chooses the path from the stages in the word: no entropy coder and no LZSS copies the content,
// LZSS alone uses LzssEncode, and an entropy coder is combined with block sorting, with LZSS or
// with nothing. Block sorting is tested before LZSS and wins if both are set; without an entropy
// coder it has no effect. On failure out is left as it was.
bool Compress(const Bytes& content, std::uint32_t method, Bytes& out) {
    const PackMethodSizes sizes = DecodePackMethod(method);
    const std::uint32_t entropy = method & kMethodEntropyMask;
    const std::uint32_t lzss = method & kMethodLzssMask;
    // 2 selects range coding and 1 Huffman coding, both for SelectCoder and for the block loop
    // below.
    const std::uint32_t coder = (method & kMethodRangeMask) != 0 ? 2 : 1;
    MemoryIo io;
    io.input = &content;
    std::uint32_t ok = 0;
    if (entropy == 0 && lzss == 0) {
        out = content;
        return true;
    }
    if (entropy == 0) {
        CodecStreamArgs args;
        args.context = &io;
        args.size = static_cast<std::uint32_t>(content.size());
        args.read = &MemoryIo::Read;
        args.write = &MemoryIo::Write;
        args.windowBits = sizes.windowBits;
        ok = LzssEncode(&args);
    } else if ((method & kMethodBwtMask) != 0) {
        CBwtStream stream;
        stream.context = &io;
        stream.sourceSize = content.size();
        stream.entropyBlockSize = sizes.entropyBlockSize;
        stream.read = &MemoryIo::Read;
        stream.write = &MemoryIo::Write;
        stream.SetBlockSize(sizes.transformBlockSize);
        stream.SelectCoder(coder);
        ok = stream.Compress();
    } else if (lzss != 0) {
        CLzssStream stream;
        stream.context = &io;
        stream.sourceSize = content.size();
        stream.entropyBlockSize = sizes.entropyBlockSize;
        stream.read = &MemoryIo::Read;
        stream.write = &MemoryIo::Write;
        stream.SetWindowBits(sizes.windowBits);
        stream.SelectCoder(coder);
        ok = stream.Compress();
    } else {
        // Without content there is no block to code, and a block size of 0 would keep the loop
        // from advancing. For empty content the false lets BuildPack fall back to storing it.
        if (content.empty() || sizes.entropyBlockSize == 0)
            return false;
        BlockCodecArgs args;
        args.context = &io;
        args.write = &MemoryIo::Write;
        std::size_t at = 0;
        ok = 1;
        while (ok && at < content.size()) {
            const std::size_t n = std::min<std::size_t>(sizes.entropyBlockSize, content.size() - at);
            const bool last = at + n == content.size();
            // Only the last block announces its real length; the others carry the largest value.
            // With 10000 bytes and blocks of 4096, the lengths are 4096, 4096 and 1808, and
            // remaining is 1808 on the third.
            args.remaining = last ? static_cast<std::uint32_t>(n) : 0xFFFFFFFFu;
            args.blockLength = static_cast<std::uint32_t>(n);
            args.data = content.data() + at;
            ok = coder == 2 ? RangeEncodeBlock(&args) : HuffmanEncodeBlock(&args);
            at += n;
        }
        // The same args serve all blocks, so their coder state is released once, after the loop,
        // and also when a block failed.
        if (args.coderState != nullptr)
            ReleaseCoderState(&args);
    }
    if (ok == 0)
        return false;
    out = std::move(io.output);
    return true;
}

// The key depends on the name alone, so building the same entries again gives the same keys. The
// name is hashed as spelled: two spellings that NameLess treats as equal still get different keys.
void DefaultKey(const std::string& name, std::array<std::uint8_t, 8>& key) {
    CSHA256 sha;
    sha.Init();
    sha.Update(name.data(), name.size());
    sha.Final();
    sha.FoldDigest(key.data(), 8);
}

// Orders names by their bytes after PackLowerByte, with a name that is a prefix of another coming
// first, as ui before ui/a. The casts to unsigned make bytes from 0x80 up sort after ASCII
// whatever the sign of char.
bool NameLess(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t x = PackLowerByte(static_cast<std::uint8_t>(a[i]));
        const std::uint8_t y = PackLowerByte(static_cast<std::uint8_t>(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Defined through NameLess so that equality agrees with the sort order, which the duplicate check
// in BuildPack relies on.
bool SameName(const std::string& a, const std::string& b) {
    return !NameLess(a, b) && !NameLess(b, a);
}

bool WriteFile(const std::string& path, const Bytes& bytes, std::string& error) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent to create. ec is not examined, because a folder that could
    // not be made shows up as a failed open below.
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool ReadFile(const std::string& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Digits come out lowest first and are inserted at the front. width is a minimum, not a limit:
// Hex(0x1A, 4) gives 0x001A, and the do loop makes a value of 0 print at least one digit.
std::string Hex(std::uint32_t value, int width) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0 || static_cast<int>(text.size()) < width);
    return "0x" + text;
}

} // namespace

// Reports the first fault found and leaves why alone when the word is valid. The block-sort and
// window indexes are checked under the conditions in which Compress uses them, so an index that
// would be ignored is not refused.
bool CheckPackMethod(std::uint32_t method, std::string& why) {
    const std::uint32_t bwt = method & kMethodBwtMask;
    const std::uint32_t lzss = (method & kMethodLzssMask) >> 4;
    const std::uint32_t range = (method & kMethodRangeMask) >> 8;
    const std::uint32_t huffman = (method & kMethodHuffmanMask) >> 12;
    const std::uint32_t cipher = method & CIPHER_ID_MASK;
    const std::uint32_t mode = method & MODE_ID_MASK;
    const bool entropy = range != 0 || huffman != 0;
    std::string fault;
    // Setting both coders is ruled out first, so in the next tests range + huffman is simply the
    // index of the one that is set.
    if (range != 0 && huffman != 0)
        fault = "both entropy coders are set";
    else if (range + huffman > 11)
        fault = "entropy block size index " + std::to_string(range + huffman) + " is outside 1-11";
    else if (entropy && bwt > 10)
        fault = "block-sort index " + std::to_string(bwt) + " is outside 1-10";
    else if ((!entropy || bwt == 0) && lzss > 6)
        fault = "window index " + std::to_string(lzss) + " is outside 1-6";
    else if ((method & kPackCipherBits) != 0) {
        // Any bit under kPackCipherBits sends EncodeContent into its cipher stage, so from then on
        // both the cipher and the mode have to be known.
        const bool knownCipher = cipher == CIPHER_ID_ADD_XOR || cipher == CIPHER_ID_ROTATE_XOR ||
                                 cipher == CIPHER_ID_MULTI_ROUND || cipher == CIPHER_ID_RC4 ||
                                 cipher == CIPHER_ID_RC6 || cipher == CIPHER_ID_CAMELLIA ||
                                 cipher == CIPHER_ID_RIJNDAEL;
        const bool knownMode = mode == MODE_ID_ECB || mode == MODE_ID_CBC || mode == MODE_ID_CFB ||
                               mode == MODE_ID_OFB || mode == MODE_ID_CBC_ALT || mode == MODE_ID_OFB_ALT;
        if (!knownCipher)
            fault = "cipher id " + std::to_string(cipher >> 16) + " is not known";
        else if (!knownMode)
            fault = "mode id " + Hex(mode >> 20, 1) + " is not known";
    }
    if (fault.empty())
        return true;
    why = "method word " + Hex(method, 8) + " is invalid: " + fault;
    return false;
}

// Checks run from spelling to meaning: hex digits, then permitted bits, then CheckPackMethod.
// method is assigned only after all of them pass, so a caller's default survives a refusal.
bool ParseMethodWord(const std::string& text, std::uint32_t& method, std::string& why) {
    std::string digits = text;
    // A lone 0x is too short to be stripped, and its x then fails the digit test.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    const bool hex = !digits.empty() && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // At least one and at most 8 hex digits means that stoul cannot throw and the value fits 32
    // bits.
    if (!hex || digits.size() > 8) {
        why = "method word \"" + text + "\" is not a hex number of at most 8 digits";
        return false;
    }
    const auto word = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    // BuildPack masks such bits away silently, so a typed word has to be refused here for the user
    // to hear of them.
    if ((word & ~kPackMethodMask) != 0) {
        why = "method word \"" + text + "\" sets bits outside " + Hex(kPackMethodMask, 8);
        return false;
    }
    std::string fault;
    if (!CheckPackMethod(word, fault)) {
        // Swaps the normalized word for the user's spelling by keeping only the text from " is
        // invalid" on: for 1100 the message names "1100" and not 0x00001100.
        why = "method word \"" + text + "\"" + fault.substr(fault.find(" is invalid"));
        return false;
    }
    method = word;
    return true;
}

// keyMaterial must point to 8 bytes and keySlot to 32; which one is used depends on the mode, and
// neither is read when the word has no cipher bits.
bool EncodeContent(const Bytes& content, std::uint32_t method, const std::uint8_t* keyMaterial,
                   const std::uint8_t* keySlot, Bytes& out, std::string& error) {
    Bytes compressed;
    if (!Compress(content, method, compressed)) {
        error = "the coder refused the content";
        return false;
    }
    if ((method & kPackCipherBits) == 0) {
        out = std::move(compressed);
        return true;
    }
    const std::uint32_t modeId = (method & MODE_ID_MASK) >> 20;
    std::uint8_t key[16];
    std::uint8_t iv[16];
    // The two pack key modes derive key and IV from the 32-byte slot, the other modes from the 8
    // bytes of key material.
    if (modeId == kModePackKeyCbc || modeId == kModePackKeyOfb)
        DerivePackKey(keySlot, 32, key, iv);
    else
        DerivePackKey(keyMaterial, 8, key, iv);
    const CipherModeHolder mode = CPackArchive::CreateCipherMode(method, key, iv, 16, 16);
    if (mode == nullptr) {
        error = "unknown cipher or mode";
        return false;
    }
    // The coded length is known only after both cipher calls, so out starts with 64 bytes to spare
    // and is cut to produced + tail afterwards.
    out.assign(compressed.size() + 64, 0);
    std::size_t produced = 0;
    std::size_t tail = 0;
    // The order matters: FinishEncrypt writes its tail at the position Encrypt reported, and is
    // not called if Encrypt failed.
    if (mode->Encrypt(out.data(), &produced, compressed.data(), compressed.size()) == 0 ||
        mode->FinishEncrypt(out.data() + produced, &tail) == 0) {
        error = "enciphering failed";
        return false;
    }
    out.resize(produced + tail);
    return true;
}

// Replaces the extension: out/data.pcf with k = 1 gives out/data_001.pcf. A dot in a folder name,
// as in v1.2/data, or directly after the last slash does not count as the start of one. Numbers
// above 999 keep all their digits.
std::string VolumeName(const std::string& path, std::uint32_t k) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const std::string base =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? path.substr(0, dot) : path;
    std::string number = std::to_string(k);
    if (number.size() < 3)
        number.insert(0, 3 - number.size(), '0');
    return base + "_" + number + ".pcf";
}

// Takes the entries by value because it sorts them and fills in missing keys. Every check that can
// fail comes before the first file is added, so a result with an error has no files.
PackBuildResult BuildPack(std::vector<PackEntryInput> entries, const PackWriteOptions& options) {
    PackBuildResult result;
    std::sort(entries.begin(), entries.end(),
              [](const PackEntryInput& a, const PackEntryInput& b) { return NameLess(a.name, b.name); });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The limit keeps at least one byte of the name field free; as the table starts zeroed,
        // each stored name ends in a zero.
        if (entries[i].name.empty() || entries[i].name.size() > kPackNameSize - 1) {
            result.error = "name too long or empty: " + entries[i].name;
            return result;
        }
        // Sorting puts equal names side by side, so comparing each with its predecessor finds
        // every duplicate.
        if (i > 0 && SameName(entries[i - 1].name, entries[i].name)) {
            result.error = "duplicate name: " + entries[i].name;
            return result;
        }
    }
    const std::array<std::uint8_t, 32> zeroSlot{};
    Bytes data;
    // The 8 bytes past the records hold the magic copied in after the loop.
    Bytes table(entries.size() * kPackRecordSize + 8, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        PackEntryInput& e = entries[i];
        if (!e.hasKey)
            DefaultKey(e.name, e.key);
        std::uint32_t method = e.method & kPackMethodMask;
        std::string why;
        if (!CheckPackMethod(method, why)) {
            result.error = e.name + ": " + why;
            return result;
        }
        const std::uint32_t modeId = (method & MODE_ID_MASK) >> 20;
        // Entries are read with the archive's entry key slot, which stays zero.
        std::array<std::uint8_t, 8> recordKey = e.key;
        // In these modes the content's key comes from the slot and not from e.key, so the record
        // stores the outcome of PackKeyCheckValue in place of key material.
        if (modeId == kModePackKeyCbc || modeId == kModePackKeyOfb)
            PackKeyCheckValue(zeroSlot.data(), recordKey.data());
        Bytes coded;
        std::string error;
        if (!EncodeContent(e.data, method, e.key.data(), zeroSlot.data(), coded, error)) {
            if (!options.storeWhenCompressionFails) {
                result.error = e.name + ": " + error;
                return result;
            }
            // Keeping only the cipher bits makes Compress copy the content. The record gets this
            // reduced method, so it describes how the bytes were really stored; an empty file, for
            // example, ends up with no compression stage.
            method &= kPackCipherBits;
            if (!EncodeContent(e.data, method, e.key.data(), zeroSlot.data(), coded, error)) {
                result.error = e.name + ": " + error;
                return result;
            }
        }
        std::uint8_t* r = table.data() + i * kPackRecordSize;
        std::memcpy(r + kRecordName, e.name.data(), e.name.size());
        // The offset is taken before the coded bytes are appended: entries coded to 100 and 50
        // bytes get offsets 0 and 100.
        PackStore64(r + kRecordDataOffset, data.size());
        // This is the plain length; the stored size next to it is the length after compression and
        // enciphering.
        PackStore64(r + kRecordSize, e.data.size());
        PackStore64(r + kRecordStoredSize, coded.size());
        PackStore32(r + kRecordMethod, method);
        std::memcpy(r + kRecordKey, recordKey.data(), 8);
        data.insert(data.end(), coded.begin(), coded.end());
    }
    // The magic is coded together with the records, but the entry count and the digest leave it
    // out.
    std::memcpy(table.data() + entries.size() * kPackRecordSize, kPackMagic, 8);

    std::uint8_t header[kPackHeaderSize] = {};
    std::memcpy(header, kPackMagic, 8);
    PackStore32(header + kHeaderEntryCount, static_cast<std::uint32_t>(entries.size()));
    const std::uint32_t tableMethod = options.tableMethod & kPackMethodMask;
    if (std::string why; !CheckPackMethod(tableMethod, why)) {
        result.error = "entry table: " + why;
        return result;
    }
    const std::uint32_t tableMode = (tableMethod & MODE_ID_MASK) >> 20;
    std::array<std::uint8_t, 8> tableKey = options.tableKeyMaterial;
    // As for the entries, except that the slot comes from the options, so the reader must be given
    // the same one.
    if (tableMode == kModePackKeyCbc || tableMode == kModePackKeyOfb)
        PackKeyCheckValue(options.tableKeySlot.data(), tableKey.data());
    Bytes codedTable;
    std::string error;
    // The table has no fallback to storing: if the coder refuses it, the build fails.
    if (!EncodeContent(table, tableMethod, options.tableKeyMaterial.data(), options.tableKeySlot.data(), codedTable,
                       error)) {
        result.error = "entry table: " + error;
        return result;
    }
    // Both fields are set before the table is appended, when data.size() is still the place where
    // it will start.
    PackStore64(header + kHeaderTableOffset, data.size());
    PackStore64(header + kHeaderTableStoredSize, codedTable.size());
    data.insert(data.end(), codedTable.begin(), codedTable.end());
    // The flags exist only in the header's word. They are added after the table has been coded, so
    // they never reach EncodeContent.
    std::uint32_t word = tableMethod;
    if (options.split)
        word |= PackFlagSplit;
    if (options.sealed)
        word |= PackFlagSealed;
    PackStore32(header + kHeaderMethod, word);
    std::memcpy(header + kHeaderTableKey, tableKey.data(), 8);
    CSHA1 sha;
    sha.Init();
    // The digest covers the plain records, not their coded form, so it does not depend on the
    // table's method.
    sha.Update(table.data(), entries.size() * kPackRecordSize);
    sha.Final();
    sha.FoldDigest(header + kHeaderTableDigest, 16);
    // By now data holds the entries and the coded table, so this is the end of both, without the
    // header.
    PackStore64(header + kHeaderDataEnd, data.size());

    if (!options.split) {
        PackStore64(header + kHeaderFirstFileSize, kPackHeaderSize + data.size());
        Bytes file(header, header + kPackHeaderSize);
        file.insert(file.end(), data.begin(), data.end());
        result.files.push_back(std::move(file));
        return result;
    }
    // The first file has to hold the whole header, and each volume at least one byte beyond its
    // own; a share of 0 would keep the loop below from ending.
    if (options.firstFileSize < kPackHeaderSize || options.volumeFileSize <= kPackVolumeHeaderSize) {
        result.error = "split sizes too small";
        return result;
    }
    const std::size_t firstShare =
        static_cast<std::size_t>(std::min<std::uint64_t>(options.firstFileSize - kPackHeaderSize, data.size()));
    // Data that fits the first file leaves it short of the requested size; the
    // header records the size written, which the reader checks against the file.
    PackStore64(header + kHeaderFirstFileSize, kPackHeaderSize + firstShare);
    PackStore64(header + kHeaderVolumeFileSize, options.volumeFileSize);
    Bytes first(header, header + kPackHeaderSize);
    first.insert(first.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(firstShare));
    result.files.push_back(std::move(first));
    const std::size_t share = static_cast<std::size_t>(options.volumeFileSize - kPackVolumeHeaderSize);
    std::uint32_t k = 1;
    // Volume numbers start at 1 and equal the index in files. With 1000 bytes of data, a first
    // share of 400 and a share of 250, volumes start at 400, 650 and 900, the last holding 100
    // bytes. Data that fits the first file produces no volumes.
    for (std::size_t at = firstShare; at < data.size(); at += share, ++k) {
        Bytes volume(kPackVolumeHeaderSize, 0);
        std::memcpy(volume.data(), kPackVolumeMagic, 8);
        PackStore32(volume.data() + 8, k);
        const std::size_t n = std::min(share, data.size() - at);
        volume.insert(volume.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
        result.files.push_back(std::move(volume));
    }
    return result;
}

bool WritePack(const std::string& path, std::vector<PackEntryInput> entries, const PackWriteOptions& options,
               std::string& error) {
    // The whole pack is built before any file is opened, so a refused entry or option leaves
    // existing files untouched.
    PackBuildResult built = BuildPack(std::move(entries), options);
    if (!built.error.empty()) {
        error = built.error;
        return false;
    }
    for (std::size_t k = 0; k < built.files.size(); ++k)
        if (!WriteFile(k == 0 ? path : VolumeName(path, static_cast<std::uint32_t>(k)), built.files[k], error))
            return false;
    return true;
}

// The pack is the same as a standalone one, since its offsets do not include the image; a reader
// needs only the image size as base offset. Splitting is refused because only files[0] is
// appended.
bool WriteAppendedPack(const std::string& executable, const std::string& output, std::vector<PackEntryInput> entries,
                       const PackWriteOptions& options, std::string& error) {
    if (options.split) {
        error = "an appended pack is not split";
        return false;
    }
    std::uint64_t imageSize = 0;
    const std::u16string enginePath = platform::os::FromSystemPath(executable);
    Bytes image;
    // The tests depend on their order: the size comes from the first and the bytes from the
    // second. The third keeps the resize below from lengthening the image with zeros.
    if (!GetExecutableImageSize(enginePath.c_str(), &imageSize) || !ReadFile(executable, image) ||
        imageSize > image.size()) {
        error = "not an executable image: " + executable;
        return false;
    }
    // Drops whatever followed the image, such as an earlier pack, so appending again replaces it:
    // 5000 bytes of image with 2000 behind them are back to 5000 here.
    image.resize(static_cast<std::size_t>(imageSize));
    PackBuildResult built = BuildPack(std::move(entries), options);
    if (!built.error.empty()) {
        error = built.error;
        return false;
    }
    image.insert(image.end(), built.files[0].begin(), built.files[0].end());
    return WriteFile(output, image, error);
}

} // namespace pack_tool
