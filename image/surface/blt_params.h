#pragma once
// BltParams: the record that every software blit fills, and the routines
// that turn it into pixel addresses and rectangles for a worker.
//
// Worker contract after a successful ordinary-mode preparation:
// - sourceRect lies inside the source image and destRect inside the
//   destination's clip (and so inside the destination);
// - m_unscaled == 1: both rectangles have the same size and orientation, and
//   destination (destRect.left + i, destRect.top + j) takes source
//   (sourceRect.left + i, sourceRect.top + j);
// - m_unscaled == 0: the worker samples the source with the stepping sampler
//   along the uncut mapping that m_columns and m_rows keep, so a pixel cut
//   away by an edge or the clip does not change what the others show; on a
//   mirrored axis destRect's edges are exchanged (left > right or
//   top > bottom). Every sample lies inside sourceRect.
// The pointers the record stores must live until the blit call ends.

#include <cstdint>

#include "image/surface/image.h"
#include "platform/types.h"

// One axis of a scaled blit before the destination was cut: the source span,
// the destination extent and how many destination pixels the cut took from
// the lower destination coordinate.
struct SampledAxis {
    std::int32_t sourceFrom = 0;
    std::int32_t sourceTo = 0;
    std::int64_t destExtent = 0;
    std::int64_t skipped = 0;
};

class BltParams {
public:
    BltParams();

    void SetSource(const CImageDesc& desc, const RECT* rect);
    void SetDest(const CImageDesc& desc, const POINT* point, const SIZE* size, std::uint32_t anchor);
    // Copies either descriptor again (null leaves it); called after locking.
    void UpdateDescs(const CImageDesc* source, const CImageDesc* dest);
    void GetSource(CImageDesc* desc, RECT* rect) const;
    void GetDest(CImageDesc* desc, RECT* rect) const;
    void GetRects(RECT* sourceRect, RECT* destRect) const;
    void SetParams(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2);
    void GetParams(std::uint32_t* p0, std::uint32_t* p1, std::uint32_t* p2) const;
    void SetWords(std::uint32_t w2, std::uint32_t w3);
    void GetWords(std::uint32_t* w2, std::uint32_t* w3) const;

    // Clips, anchors, scales and mirrors; true when there is something to
    // draw. Point mode clips the source by its own clip and places the
    // destination at the point without size, anchor or clip.
    bool Prepare(bool pointMode);

    CImageDesc m_source;
    CImageDesc m_dest;
    RECT m_sourceRect;
    RECT m_destRect;
    const RECT* m_requestedSource;
    const POINT* m_destPoint;
    const SIZE* m_destSize; // negative width or height mirrors
    std::uint32_t m_anchor;
    std::uint32_t m_unscaled;
    std::uint32_t m_word0;
    std::uint32_t m_word1;
    std::uint32_t m_word2;
    std::uint32_t m_word3;
    std::uint32_t m_param0;
    std::uint32_t m_param1;
    std::uint32_t m_param2;
    std::uint32_t m_reserved;
    // The uncut mapping, filled by an ordinary-mode Prepare.
    SampledAxis m_columns;
    SampledAxis m_rows;
};

// Each runs Prepare and fails when it fails. Pixel pointers are the images'
// row-0 pointers; any output pointer may be null.
bool PrepareBlt(std::uint8_t** destBits, std::uint8_t** sourceBits, std::int64_t* destPitch, std::int64_t* sourcePitch,
                RECT* destRect, RECT* sourceRect, BltParams& params);
// Fails unless the blit is unscaled.
bool PrepareUnscaledBlt(std::uint8_t** destBits, std::uint8_t** sourceBits, std::int64_t* destPitch,
                        std::int64_t* sourcePitch, RECT* destRect, RECT* sourceRect, BltParams& params);
// Two sources through one destination (taken from the first record); fails
// unless both prepared source rectangles are equal.
bool PrepareDualBlt(std::uint8_t** destBits, std::uint8_t** firstBits, std::uint8_t** secondBits,
                    std::int64_t* destPitch, std::int64_t* firstPitch, std::int64_t* secondPitch, RECT* destRect,
                    RECT* firstRect, RECT* secondRect, BltParams& first, BltParams& second);
// Point mode; also gives the destination's size, within which the worker
// clips for itself.
bool PrepareRawBlt(std::uint8_t** destBits, std::uint8_t** sourceBits, std::int64_t* destPitch,
                   std::int64_t* sourcePitch, RECT* destRect, RECT* sourceRect, std::int32_t* destWidth,
                   std::int32_t* destHeight, BltParams& params);
// Point mode on the record's source alone: bits is the rectangle's top-left
// pixel. Fails without pixels.
bool PrepareTarget(std::uint8_t** bits, std::int64_t* pitch, RECT* rect, std::int32_t* width, std::int32_t* height,
                   std::uint32_t bytesPerPixel, BltParams& params);
