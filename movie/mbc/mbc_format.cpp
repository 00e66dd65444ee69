// Header check, reset and parsing of the MBC layout, and the loading of
// header and index.
#include "movie/mbc/mbc_format.h"

#include <cstring>
#include <utility>

#include "image/codec/codec_tables.h"

namespace {

constexpr char kMbcMagic[8] = {'M', 'B', 'C', 'F', 'I', 'L', 'E', '0'};

std::uint16_t MbcLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t MbcLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint64_t MbcLe64(const std::uint8_t* p) {
    return MbcLe32(p) | (std::uint64_t{MbcLe32(p + 4)} << 32);
}

// Reads exactly n bytes or fails; a failing callback counts as a short read.
bool MbcReadExact(const FileIoCallbacks& callbacks, void* file, std::uint8_t* buffer, std::uint64_t n) {
    while (n > 0) {
        const std::uint32_t chunk = n > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(n);
        std::uint32_t done = 0;
        if (!callbacks.Transfer(file, buffer, chunk, &done, nullptr) || done == 0 || done > chunk)
            return false;
        buffer += done;
        n -= done;
    }
    return true;
}

bool MbcIndexFits(const MbcHeader& header, const std::vector<MbcIndexEntry>& index) {
    const std::uint64_t videoEnd = MbcVideoRegionEnd(header);
    std::uint64_t nextFree = 0;
    for (const MbcIndexEntry& entry : index) {
        const std::uint64_t end = std::uint64_t{entry.firstFrame} + entry.frameCount;
        if (entry.firstFrame < nextFree || end > header.frameCount)
            return false;
        if (entry.offset < header.videoOffset || entry.offset > videoEnd ||
            videoEnd - entry.offset < kMbcFrameHeaderSize)
            return false;
        nextFree = end;
    }
    return true;
}

} // namespace

bool IsValidMbcHeader(const void* header, std::uint64_t available) {
    if (header == nullptr)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(header);
    return std::memcmp(bytes, kMbcMagic, sizeof kMbcMagic) == 0 && MbcLe64(bytes + 8) <= available &&
           MbcLe32(bytes + 112) != 0 && MbcLe32(bytes + 116) != 0;
}

void ResetMbcHeader(MbcHeader* header) {
    std::memset(header, 0, sizeof *header);
    std::memcpy(header->magic, kMbcMagic, sizeof kMbcMagic);
    std::memcpy(header->intraMatrix, GetIntraQuantMatrix(), 64);
    std::memcpy(header->interMatrix, GetInterQuantMatrix(), 64);
}

void ParseMbcHeader(const std::uint8_t* b, MbcHeader* h) {
    std::memcpy(h->magic, b, 8);
    h->fileSize = MbcLe64(b + 8);
    std::memcpy(h->reserved16, b + 16, sizeof h->reserved16);
    h->videoOffset = MbcLe64(b + 40);
    h->videoSize = MbcLe64(b + 48);
    std::memcpy(h->reserved56, b + 56, sizeof h->reserved56);
    h->audioOffset = MbcLe64(b + 72);
    h->audioSize = MbcLe64(b + 80);
    std::memcpy(h->reserved88, b + 88, sizeof h->reserved88);
    h->frameCount = MbcLe32(b + 104);
    h->indexCount = MbcLe32(b + 108);
    h->rate = MbcLe32(b + 112);
    h->scale = MbcLe32(b + 116);
    h->bufferDepth = MbcLe32(b + 120);
    h->width = MbcLe32(b + 124);
    h->height = MbcLe32(b + 128);
    h->outputWidth = MbcLe32(b + 132);
    h->outputHeight = MbcLe32(b + 136);
    h->format = MbcLe32(b + 140);
    h->audioChannels = MbcLe16(b + 144);
    h->audioBitsPerSample = MbcLe16(b + 146);
    h->audioSampleRate = MbcLe32(b + 148);
    std::memcpy(h->reserved152, b + 152, sizeof h->reserved152);
    std::memcpy(h->intraMatrix, b + 160, 64);
    std::memcpy(h->interMatrix, b + 224, 64);
}

void ParseMbcIndexEntry(const std::uint8_t* b, MbcIndexEntry* entry) {
    entry->firstFrame = MbcLe32(b);
    entry->frameCount = MbcLe32(b + 4);
    entry->offset = MbcLe64(b + 8);
    entry->reserved = MbcLe64(b + 16);
}

void ParseMbcFrameHeader(const std::uint8_t* b, MbcFrameHeader* header) {
    header->frameWord = MbcLe32(b);
    header->payloadSize = MbcLe32(b + 4);
    header->reserved = MbcLe32(b + 8);
}

bool LoadMbcHeaderAndIndex(const FileIoCallbacks& callbacks, void* file, MbcHeader* header,
                           std::vector<MbcIndexEntry>* index) {
    ResetMbcHeader(header);
    index->clear();
    std::uint64_t fileSize = 0;
    if (file == nullptr || !callbacks.SizeOrFlush(file, &fileSize) || fileSize < kMbcHeaderSize)
        return false;
    std::uint8_t bytes[kMbcHeaderSize];
    if (!MbcReadExact(callbacks, file, bytes, sizeof bytes) || !IsValidMbcHeader(bytes, fileSize))
        return false;
    MbcHeader loaded;
    ParseMbcHeader(bytes, &loaded);
    // The index size in 64 bits: a hostile count must not wrap to a small
    // allocation or make us allocate more than the file holds.
    const std::uint64_t indexBytes = std::uint64_t{kMbcIndexEntrySize} * loaded.indexCount;
    const bool regionsWrap = loaded.videoOffset + loaded.videoSize < loaded.videoOffset ||
                             loaded.audioOffset + loaded.audioSize < loaded.audioOffset;
    // Payload buffers are sized from record headers checked against the
    // video region, and the audio stream sizes its tables from the audio
    // region's length, so neither region may claim bytes the file lacks.
    const bool audioPastFile = loaded.audioSize != 0 && loaded.audioOffset + loaded.audioSize > fileSize;
    // Readers size their samples by the output size and the decoder writes
    // rows of the picture size: sizes that disagree would write past them.
    const bool sizesDisagree = loaded.outputWidth != loaded.width || loaded.outputHeight != loaded.height;
    if (kMbcHeaderSize + indexBytes > fileSize || regionsWrap || MbcVideoRegionEnd(loaded) > fileSize ||
        audioPastFile || loaded.width > kMbcMaxPictureSize || loaded.height > kMbcMaxPictureSize || sizesDisagree)
        return false;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(indexBytes));
    if (!MbcReadExact(callbacks, file, raw.data(), indexBytes))
        return false;
    std::vector<MbcIndexEntry> entries(loaded.indexCount);
    for (std::uint32_t i = 0; i < loaded.indexCount; ++i)
        ParseMbcIndexEntry(raw.data() + std::size_t{i} * kMbcIndexEntrySize, &entries[i]);
    if (!MbcIndexFits(loaded, entries))
        return false;
    *header = loaded;
    *index = std::move(entries);
    return true;
}
