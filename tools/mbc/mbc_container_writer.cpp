// Assembling MBC files from records and WBCF audio.
#include "tools/mbc/mbc_container_writer.h"

#include <cstring>
#include <utility>

#include "image/codec/codec_tables.h"

namespace mbc_writer {

// Overwrites bytes already in the vector, low byte first whatever the host's byte order: 0x1234 is
// stored as 34 12. The vector must already reach past offset + 1, since nothing here grows it.
void PutLe16(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint16_t value) {
    for (int i = 0; i < 2; ++i)
        file[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutLe32(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutLe64(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        file[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each field is masked to its width, so a value too large wraps instead of spilling into its
// neighbour, and callers have to check ranges first. Relative frame 2, type 8, backward 2 and
// forward 1 give 0x10028002.
std::uint32_t MakeFrameWord(std::uint32_t relativeFrame, std::uint32_t type, std::uint32_t backward,
                            std::uint32_t forward) {
    return (relativeFrame & 0xFFF) | ((type & 0xF) << 12) | ((backward & 0x3F) << 16) | ((forward & 0xF) << 28);
}

MbcAudio EncodeMbcAudio(const std::int16_t* samples, std::size_t frames,
                        const wbcf_writer::WbcfEncodeOptions& options) {
    MbcAudio audio;
    audio.wbcf = wbcf_writer::EncodeWbcf(samples, frames, options);
    // An empty encoding leaves the other fields at zero, so the header then describes no audio at
    // all.
    if (!audio.wbcf.empty()) {
        audio.channels = options.channels;
        audio.bitsPerSample = 16;
        audio.sampleRate = options.sampleRate;
    }
    return audio;
}

std::vector<std::uint8_t> AssembleMbc(const MbcMovieFields& fields, const std::vector<MbcGroup>& groups,
                                      const MbcAudio& audio, MbcLayout* layout) {
    MbcLayout where;
    // Header and index are reserved as zeros first, because record offsets are known only as the
    // records are appended. Two groups put the first record at 288 + 48 = 336.
    std::vector<std::uint8_t> file(kIndexOffset + 24 * groups.size(), 0);
    where.videoOffset = file.size();
    std::uint32_t frames = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const MbcGroup& group = groups[g];
        const std::uint64_t entry = kIndexOffset + 24 * g;
        PutLe32(file, entry, group.firstFrame);
        PutLe32(file, entry + 4, static_cast<std::uint32_t>(group.records.size()));
        // Nothing of this group has been appended yet, so the current size is the offset of its
        // first record header.
        PutLe64(file, entry + 8, file.size());
        where.recordOffsets.emplace_back();
        for (const MbcRecord& record : group.records) {
            where.recordOffsets.back().push_back(file.size());
            const std::uint64_t at = file.size();
            // The last four of the twelve header bytes stay zero. Growing the file may move its
            // buffer, which is why positions are kept as offsets and not as pointers.
            file.resize(at + 12 + record.payload.size(), 0);
            PutLe32(file, at, record.frameWord);
            PutLe32(file, at + 4, static_cast<std::uint32_t>(record.payload.size()));
            if (!record.payload.empty())
                std::memcpy(file.data() + at + 12, record.payload.data(), record.payload.size());
        }
        frames += static_cast<std::uint32_t>(group.records.size());
    }
    where.videoSize = file.size() - where.videoOffset;
    // Without audio both the offset and the size stay zero in the header.
    if (!audio.wbcf.empty()) {
        where.audioOffset = file.size();
        where.audioSize = audio.wbcf.size();
        file.insert(file.end(), audio.wbcf.begin(), audio.wbcf.end());
    }

    // Filled in last, when the total size and the section offsets are final.
    std::memcpy(file.data(), "MBCFILE0", 8);
    PutLe64(file, 8, file.size());
    PutLe64(file, 40, where.videoOffset);
    PutLe64(file, 48, where.videoSize);
    PutLe64(file, 72, where.audioOffset);
    PutLe64(file, 80, where.audioSize);
    PutLe32(file, 104, fields.frameCount != 0 ? fields.frameCount : frames);
    PutLe32(file, 108, static_cast<std::uint32_t>(groups.size()));
    PutLe32(file, 112, fields.rate);
    PutLe32(file, 116, fields.scale);
    PutLe32(file, 120, fields.bufferDepth);
    PutLe32(file, 124, fields.width);
    PutLe32(file, 128, fields.height);
    PutLe32(file, 132, fields.width);
    PutLe32(file, 136, fields.height);
    PutLe32(file, 140, fields.format);
    PutLe16(file, 144, audio.channels);
    PutLe16(file, 146, audio.bitsPerSample);
    PutLe32(file, 148, audio.sampleRate);
    // A matrix of any length other than 64 falls back to the default. The second one ends at 224 +
    // 64 = 288, exactly where the index starts.
    const std::uint8_t* intra = fields.intraMatrix.size() == 64 ? fields.intraMatrix.data() : GetIntraQuantMatrix();
    const std::uint8_t* inter = fields.interMatrix.size() == 64 ? fields.interMatrix.data() : GetInterQuantMatrix();
    std::memcpy(file.data() + 160, intra, 64);
    std::memcpy(file.data() + 224, inter, 64);
    if (layout != nullptr)
        *layout = std::move(where);
    return file;
}

} // namespace mbc_writer
