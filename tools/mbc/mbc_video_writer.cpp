// The MBC writer's encoding side: per frame the pictures are converted into
// the coded channels, each macroblock optionally predicted from a rebuilt
// reference found by the motion search, coded by the block coder and the
// image codec's Huffman coder, and the record is decoded again so that later
// frames predict from exactly what a player will show.
#include "tools/mbc/mbc_video_writer.h"

#include <cstdio>
#include <memory>

#include "core/system/cpu.h"
#include "image/codec/bit_stream.h"
#include "image/codec/codec_tables.h"
#include "image/codec/huffman_codec.h"
#include "movie/mbc/mbc_codec_setup.h"
#include "movie/mbc/mbc_frame_decoder.h"

namespace mbc_writer {
namespace {

// Pictures are given as 32-bit B, G, R, A with alpha.
constexpr std::uint32_t kWriterOutput = 3u << 28;

// What the bitstream needs for a macroblock besides its coefficients. It is kept for the whole
// frame because the Huffman table, built from all the blocks, has to be written before the first
// macroblock.
struct MacroblockCode {
    std::uint16_t scale = 0;
    MbcMotionInfo motion;
};

// Returns false so that callers can report and leave in one statement; error may be null.
bool Fail(std::string* error, const char* why) {
    if (error != nullptr)
        *error = why;
    return false;
}

// Codes one frame at a time with one codec set and rebuilds it with a second. Init must succeed
// before EncodeFrame is called, and the two counters run on over all frames.
class CVideoEncoder {
public:
    CVideoEncoder(const MbcVideoOptions& options) : m_options(options) {}

    bool Init(std::string* error) {
        const std::uint32_t features = GetCpuFeatures();
        // Only the low 20 bits of the caller's format are kept. Bit 0x200000 is passed on to the
        // decoding set alone.
        const std::uint32_t format = (m_options.format & 0xFFFFF) | kWriterOutput;
        if (!CreateMbcCodecSet(false, m_options.width, m_options.height, format, features, &m_encode) ||
            !CreateMbcCodecSet(true, m_options.width, m_options.height, format | (m_options.format & 0x200000),
                               features, &m_decode))
            return Fail(error, "the format or picture size cannot be coded");
        // WriteBits stores the scale in six bits, so 63 is the largest that fits.
        if (m_options.quantScale == 0 || m_options.quantScale > 63)
            return Fail(error, "the quantiser scale must be 1 to 63");
        m_alpha = (m_encode.format & 0x40) != 0;
        m_pictureBytes = std::size_t{m_encode.width16} * m_encode.height16 * 4;
        return true;
    }

    std::uint32_t Compensated() const { return m_compensated; }
    std::uint32_t HalfPixel() const { return m_halfPixel; }

    // type: 1 key, 4 predicted, 8 bidirectional. reconstructed gets the
    // decoded picture.
    bool EncodeFrame(const MbcPicture& source, std::uint32_t type, const std::uint8_t* backward,
                     const std::uint8_t* forward, std::vector<std::uint8_t>* payload,
                     std::vector<std::uint8_t>* reconstructed) {
        const bool inter = type != 1;
        // Source rows are packed at the real width, while the working picture steps by width16.
        // With width 20 and width16 32 that is 80 bytes against 128. Rows below the real height
        // stay zero.
        std::vector<std::uint8_t> picture(m_pictureBytes, 0);
        const std::uint32_t pitch = m_encode.width16 * 4;
        for (std::uint32_t y = 0; y < m_options.height; ++y)
            m_encode.converter->RowIn(picture.data() + std::size_t{y} * pitch,
                                      source.data() + std::size_t{y} * m_options.width * 4, m_options.width);
        // WriteMbcMovie leaves the matrices in its header fields empty, so AssembleMbc stores
        // these same defaults. Quantising with another matrix here would also need it passed on
        // there.
        const std::uint8_t* matrix = inter ? GetInterQuantMatrix() : GetIntraQuantMatrix();
        LoadMbcQuantMatrix(m_encode.stage.get(), matrix);
        m_encode.frame->SetPicture(picture.data());
        // The frame, the coder and the motion search share this one buffer. LoadMacroblock fills
        // it, ChooseMotion may subtract a prediction in it, and EncodeMacroblock then codes what
        // is left, so the order of these calls matters.
        std::int16_t* macroblock = m_encode.frame->GetMacroblock();
        m_encode.coder->SetMacroblock(macroblock);
        m_encode.motion->SetTarget(macroblock);
        std::uint32_t columns = 0, rows = 0;
        m_encode.frame->GetMacroblockCounts(&columns, &rows);
        const std::uint32_t perMacroblock = m_encode.coder->GetBlocksPerMacroblock();
        std::vector<MacroblockCode> codes;
        std::vector<std::int16_t> coefficients;
        for (std::uint32_t row = 0; row < rows; ++row) {
            m_encode.coder->ResetPredictors();
            for (std::uint32_t column = 0; column < columns; ++column) {
                MacroblockCode code;
                code.scale = m_options.quantScale;
                m_encode.coder->SetQuantScale(code.scale);
                if (!m_encode.frame->LoadMacroblock(column, row))
                    return false;
                if (inter)
                    code.motion = ChooseMotion(16 * column, 16 * row, backward, type == 8 ? forward : nullptr);
                if (code.motion.compensated) {
                    ++m_compensated;
                    // An odd value in either component counts: 4 and 3 combine to 7, which is odd,
                    // while 4 and 2 give 6.
                    if (((code.motion.dx | code.motion.dy) & 1) != 0)
                        ++m_halfPixel;
                }
                if (!m_encode.coder->EncodeMacroblock())
                    return false;
                const std::int16_t* k = m_encode.coder->GetCoefficients();
                // Copied out because WriteBits runs only after the last macroblock and needs the
                // coefficients of the whole frame.
                coefficients.insert(coefficients.end(), k, k + perMacroblock * 64);
                codes.push_back(code);
            }
        }
        if (!WriteBits(codes, coefficients, perMacroblock, inter, payload))
            return false;
        reconstructed->assign(m_pictureBytes, 0);
        // Rebuilds the picture from the payload just written, so later predictions start from the
        // decoded result and not from the source. A frame with only a backward reference passes it
        // in both places.
        return DecodeMbcPayload(m_decode, inter, matrix, payload->data(), payload->size(), reconstructed->data(),
                                backward, type == 8 ? forward : backward);
    }

private:
    // Searches the references for the macroblock in the target and, when a
    // prediction can be used, subtracts it.
    MbcMotionInfo ChooseMotion(std::uint32_t x, std::uint32_t y, const std::uint8_t* backward,
                               const std::uint8_t* forward) {
        MbcMotionInfo best;
        // Starts at the largest value so that a usable candidate can win. The comparison below is
        // strict, so on equal cost the backward reference, tried first, is kept.
        std::uint64_t bestCost = ~std::uint64_t{0};
        const std::uint8_t* references[2] = {backward, forward};
        for (int r = 0; r < 2; ++r) {
            if (references[r] == nullptr)
                continue;
            m_encode.motion->SetReference(references[r]);
            MbcMotionSearch search;
            search.x = x;
            search.y = y;
            // The fourth error counts only when the format has alpha; the other three weights keep
            // their defaults.
            search.weights[3] = m_alpha ? 1 : 0;
            if (!m_encode.motion->RefineMotion(&search))
                continue;
            // WriteBits gives each component eight bits. A vector outside the signed byte range is
            // dropped, not clamped, which leaves the other reference or no prediction.
            if (search.dx < -128 || search.dx > 127 || search.dy < -128 || search.dy > 127)
                continue;
            std::uint64_t cost = 0;
            for (int c = 0; c < 4; ++c)
                cost += std::uint64_t{search.errors[c]} * search.weights[c];
            if (cost < bestCost) {
                bestCost = cost;
                best.compensated = true;
                best.backward = r == 0;
                best.dx = search.dx;
                best.dy = search.dy;
            }
        }
        if (best.compensated) {
            // The loop leaves the last reference it tried in place, so the winner has to be set
            // again before its prediction is subtracted.
            m_encode.motion->SetReference(best.backward ? backward : forward);
            best.compensated = m_encode.motion->SubtractPrediction(x, y, best.dx, best.dy);
        }
        // Also clears the direction and vector left over when the subtraction was refused.
        if (!best.compensated)
            best = MbcMotionInfo{};
        return best;
    }

    bool WriteBits(const std::vector<MacroblockCode>& codes, const std::vector<std::int16_t>& coefficients,
                   std::uint32_t perMacroblock, bool inter, std::vector<std::uint8_t>* payload) {
        // The bit writer works on a FILE, so the bits pass through a temporary one that vanishes
        // when closed. Past this check there is no early return, so the close at the end is always
        // reached.
        std::FILE* file = std::tmpfile();
        if (file == nullptr)
            return false;
        CBitWriter writer;
        writer.Attach(file);
        CHuffmanCodec codec;
        // These point into coefficients, which must not change while they are in use.
        std::vector<const std::int16_t*> blocks;
        for (std::size_t b = 0; b < coefficients.size() / 64; ++b)
            blocks.push_back(coefficients.data() + b * 64);
        bool ok = codec.WriteTable(&writer, blocks.data(), static_cast<std::uint32_t>(blocks.size()));
        // Runs on across macroblocks, so codes and blocks must be in the same order. With 6 blocks
        // each, the third macroblock starts at block 12.
        std::size_t next = 0;
        for (const MacroblockCode& code : codes) {
            // The writer takes its bits from the top of the word: a scale of 5 becomes 5 << 26, or
            // 0x14000000.
            writer.WriteBits(std::uint32_t{code.scale} << 26, 6);
            if (inter) {
                // Key frames carry no motion bits. In other frames an unpredicted macroblock
                // spends one bit here and a predicted one 1 + 1 + 8 + 8 = 18.
                writer.WriteBits(code.motion.compensated ? 0x80000000u : 0, 1);
                if (code.motion.compensated) {
                    writer.WriteBits(code.motion.backward ? 0x80000000u : 0, 1);
                    // The mask keeps the low byte of a negative vector: -3 is written as 0xFD.
                    writer.WriteBits((static_cast<std::uint32_t>(code.motion.dx) & 0xFF) << 24, 8);
                    writer.WriteBits((static_cast<std::uint32_t>(code.motion.dy) & 0xFF) << 24, 8);
                }
            }
            for (std::uint32_t b = 0; b < perMacroblock; ++b)
                codec.EncodeBlock(blocks[next++]);
        }
        // Must come before ftell, so that the size includes the last bits.
        writer.Flush();
        ok = ok && !writer.Failed();
        const long size = std::ftell(file);
        if (size < 0)
            ok = false;
        if (ok) {
            payload->resize(static_cast<std::size_t>(size));
            std::rewind(file);
            ok = std::fread(payload->data(), 1, payload->size(), file) == payload->size();
        }
        std::fclose(file);
        return ok;
    }

    MbcVideoOptions m_options;
    MbcCodecSet m_encode;
    MbcCodecSet m_decode;
    bool m_alpha = false;
    std::size_t m_pictureBytes = 0;
    std::uint32_t m_compensated = 0;
    std::uint32_t m_halfPixel = 0;
};

} // namespace

// A first pass turns the plan into decoding order and notes each frame's references; a second
// codes in that order, so every reference is rebuilt before it is needed. The plan IBBP is coded
// as 0, 3, 1, 2. After a failure out may hold only part of the movie.
bool EncodeMbcVideo(const MbcVideoOptions& options, const std::vector<MbcPicture>& pictures, const std::string& plan,
                    MbcEncodedVideo* out, std::string* error) {
    if (out == nullptr)
        return Fail(error, "no output");
    *out = MbcEncodedVideo{};
    const std::size_t count = pictures.size();
    if (plan.size() != count || count == 0)
        return Fail(error, "the plan needs one letter per picture");
    if (plan[0] != 'I')
        return Fail(error, "the first frame must be a key frame");
    for (const MbcPicture& p : pictures)
        if (p.size() != std::size_t{options.width} * options.height * 4)
            return Fail(error, "a picture has the wrong size");
    CVideoEncoder encoder(options);
    if (!encoder.Init(error))
        return false;

    // Decoding order: a reference, then the bidirectional frames before it;
    // a repeat right after the frame it repeats.
    std::vector<std::size_t> order;
    // Frames that have to wait for the next predicted frame, in display order.
    std::vector<std::size_t> pending;
    std::vector<std::size_t> previousReference(count, 0), nextReference(count, 0);
    std::size_t last = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char kind = plan[i];
        // Taken before last moves on, so a predicted frame refers to the reference before it and
        // not to itself.
        previousReference[i] = last;
        if (kind == 'I' || kind == 'P') {
            // A key frame opens a new group. Frames still waiting would land in it with indices
            // below its first frame.
            if (kind == 'I' && !pending.empty())
                return Fail(error, "bidirectional frames need a predicted frame after them in their group");
            order.push_back(i);
            for (std::size_t b : pending) {
                order.push_back(b);
                if (plan[b] == 'B')
                    nextReference[b] = i;
            }
            pending.clear();
            last = i;
        } else if (kind == 'B') {
            pending.push_back(i);
        } else if (kind == 'R') {
            // A repeat copies the picture just before it. After a waiting B frame that picture is
            // not rebuilt yet, so the repeat waits too: IBRP is coded as 0, 3, 1, 2.
            if (pending.empty()) {
                // The same picture as the reference it repeats: later frames
                // refer to it, so a long run never keeps that reference far
                // behind in the decoder's frame ring.
                order.push_back(i);
                last = i;
            } else {
                pending.push_back(i);
            }
        } else {
            return Fail(error, "unknown frame kind in the plan");
        }
    }
    if (!pending.empty())
        return Fail(error, "the plan ends with bidirectional frames");

    // Sized once, so the reference pointers taken below stay valid while other pictures are filled
    // in.
    out->reconstructed.assign(count, {});
    out->frameCount = static_cast<std::uint32_t>(count);
    std::size_t groupFirst = 0;
    for (const std::size_t i : order) {
        const char kind = plan[i];
        if (kind == 'I') {
            groupFirst = i;
            out->groups.push_back(MbcGroup{static_cast<std::uint32_t>(i), {}});
        }
        const std::size_t relative = i - groupFirst;
        // The frame word has twelve bits for this value.
        if (relative > 0xFFF)
            return Fail(error, "a group holds more than 4096 frames");
        MbcRecord record;
        if (kind == 'R') {
            record.frameWord = MakeFrameWord(static_cast<std::uint32_t>(relative), 2);
            // The order above ensures that the previous picture is ready, and the plan cannot
            // begin with a repeat. The record keeps an empty payload.
            out->reconstructed[i] = out->reconstructed[i - 1];
        } else {
            std::uint32_t type = 1, back = 0, ahead = 0;
            const std::uint8_t* backward = nullptr;
            const std::uint8_t* forward = nullptr;
            if (kind != 'I') {
                type = kind == 'P' ? 4 : 8;
                back = static_cast<std::uint32_t>(i - previousReference[i]);
                // The backward distance has six bits in the frame word and the forward one below
                // has four. MakeFrameWord would wrap a larger distance to a wrong frame.
                if (back > 63)
                    return Fail(error, "a reference lies more than 63 frames back");
                backward = out->reconstructed[previousReference[i]].data();
            }
            if (kind == 'B') {
                ahead = static_cast<std::uint32_t>(nextReference[i] - i);
                if (ahead > 15)
                    return Fail(error, "a reference lies more than 15 frames ahead");
                forward = out->reconstructed[nextReference[i]].data();
            }
            record.frameWord = MakeFrameWord(static_cast<std::uint32_t>(relative), type, back, ahead);
            if (!encoder.EncodeFrame(pictures[i], type, backward, forward, &record.payload, &out->reconstructed[i]))
                return Fail(error, "a frame could not be coded");
        }
        // A group is always open here, since the plan starts with a key frame and that comes first
        // in the order.
        out->groups.back().records.push_back(std::move(record));
    }
    out->compensatedMacroblocks = encoder.Compensated();
    out->halfPixelMacroblocks = encoder.HalfPixel();
    return true;
}

bool WriteMbcMovie(const MbcVideoOptions& options, const std::vector<MbcPicture>& pictures, const std::string& plan,
                   const MbcAudio& audio, std::vector<std::uint8_t>* file, MbcLayout* layout, std::string* error) {
    MbcEncodedVideo video;
    if (file == nullptr || !EncodeMbcVideo(options, pictures, plan, &video, error))
        return false;
    MbcMovieFields fields;
    fields.frameCount = video.frameCount;
    fields.rate = options.rate;
    fields.scale = options.scale;
    fields.bufferDepth = options.bufferDepth;
    fields.width = options.width;
    fields.height = options.height;
    // The same 20 bits that Init keeps for coding, so bit 0x200000 never reaches the file.
    fields.format = options.format & 0xFFFFF;
    *file = AssembleMbc(fields, video.groups, audio, layout);
    return true;
}

} // namespace mbc_writer
