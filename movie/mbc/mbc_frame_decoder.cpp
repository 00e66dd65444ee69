// The frame loop shared by the movie decoder and the writer: table, then per
// macroblock row the predictor reset and per macroblock scale, motion,
// residual, prediction and store; the post filter last.
#include "movie/mbc/mbc_frame_decoder.h"

#include "image/codec/huffman_codec.h"

// An uncompensated macroblock costs one bit and a compensated one 18. The casts sign-extend each
// vector byte: 0xFD becomes -3, one and a half pixels to the left.
MbcMotionInfo ReadMotionInfo(CBitReader* reader) {
    MbcMotionInfo info;
    info.compensated = reader->ReadBits(1) != 0;
    if (info.compensated) {
        info.backward = reader->ReadBits(1) != 0;
        info.dx = static_cast<std::int8_t>(reader->ReadBits(8));
        info.dy = static_cast<std::int8_t>(reader->ReadBits(8));
    }
    return info;
}

bool LoadMbcQuantMatrix(ICodecStage* stage, const std::uint8_t* matrix) {
    if (stage == nullptr || matrix == nullptr)
        return false;
    const std::uint8_t* tables[4] = {matrix, matrix, matrix, matrix};
    return stage->SetQuantTables(tables);
}

bool DecodeMbcPayload(const MbcCodecSet& set, bool inter, const std::uint8_t* matrix, const std::uint8_t* payload,
                      std::uint64_t size, std::uint8_t* picture, const std::uint8_t* backward,
                      const std::uint8_t* forward) {
    if (!set.stage || !set.frame || !set.coder || !set.motion || !set.filter || picture == nullptr ||
        payload == nullptr)
        return false;
    // A predicted frame passes the same picture twice, so both pointers must be set whichever
    // direction its macroblocks choose.
    if (inter && (backward == nullptr || forward == nullptr))
        return false;
    CBitReader reader;
    reader.Attach(payload, size);
    CHuffmanCodec codec;
    // The codec lives on this stack frame while the coder outlives the call, so each exit below
    // first hands the coder a null codec.
    set.coder->SetHuffmanCodec(&codec);
    set.frame->SetPicture(picture);
    std::int16_t* macroblock = set.frame->GetMacroblock();
    set.coder->SetMacroblock(macroblock);
    LoadMbcQuantMatrix(set.stage.get(), matrix);
    if (!codec.ReadTable(&reader)) {
        set.coder->SetHuffmanCodec(nullptr);
        return false;
    }
    // Prediction is added into the same buffer the residual is decoded into, so StoreMacroblock
    // sees their sum.
    if (inter)
        set.motion->SetTarget(macroblock);
    std::uint32_t columns = 0, rows = 0;
    set.frame->GetMacroblockCounts(&columns, &rows);
    bool ok = true;
    for (std::uint32_t row = 0; row < rows && ok; ++row) {
        set.coder->ResetPredictors();
        for (std::uint32_t column = 0; column < columns; ++column) {
            // Scale, then motion, then residual is the payload's order; one read out of place
            // would shift all later bits.
            set.coder->SetQuantScale(static_cast<std::uint16_t>(reader.ReadBits(6)));
            // Fresh for each macroblock: in a key frame it stays uncompensated and the prediction
            // step is skipped.
            MbcMotionInfo motion;
            if (inter)
                motion = ReadMotionInfo(&reader);
            if (!set.coder->DecodeMacroblock()) {
                ok = false;
                break;
            }
            if (motion.compensated) {
                set.motion->SetReference(motion.backward ? backward : forward);
                set.motion->AddPrediction(16 * column, 16 * row, motion.dx, motion.dy);
            }
            set.frame->StoreMacroblock(column, row);
        }
    }
    set.coder->SetHuffmanCodec(nullptr);
    // A macroblock that fails to decode ends the frame; the earlier ones stay in the picture,
    // without the post filter.
    if (!ok)
        return false;
    return set.filter->Apply(picture);
}
