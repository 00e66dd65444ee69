#pragma once
// The nearest-neighbour stepping sampler that every scaled worker shares, and
// the two rectangle walks (unscaled and sampled) built on it.
//
// Per axis, destination pixel k (counted from the lower destination edge)
// takes source position from + floor((k * S + h) / n), or on a mirrored axis
// to - 1 - floor((k * S + h) / n), with h = (S mod n) / 2. Only additions run
// per pixel; the divisions are done once when an axis is set up.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/surface/blt_params.h"

class StepAxis {
public:
    // destFrom/destTo as the prepared rectangle holds them (exchanged on a
    // mirrored axis); sourceFrom < sourceTo. The extent must not be zero.
    StepAxis(std::int32_t destFrom, std::int32_t destTo, std::int32_t sourceFrom, std::int32_t sourceTo) {
        const std::int32_t d = destTo - destFrom;
        const std::int32_t s = sourceTo - sourceFrom;
        m_quotient = s / d;
        m_remainder = s - d * m_quotient;
        if (d > 0) {
            m_count = d;
            m_destStart = destFrom;
            m_sourceStart = sourceFrom;
            m_carry = 1;
        } else {
            m_count = -d;
            m_destStart = destTo;
            m_sourceStart = sourceTo - 1;
            m_carry = -1;
        }
        Reset();
    }

    std::int32_t Count() const { return m_count; }
    std::int32_t DestStart() const { return m_destStart; }
    std::int32_t Position() const { return m_position; }
    // With no remainder every step is the same whole number of pixels.
    bool EvenSteps() const { return m_remainder == 0; }
    std::int32_t Quotient() const { return m_quotient; }

    void Reset() {
        m_position = m_sourceStart;
        m_error = m_remainder / 2;
    }
    void Advance() {
        m_error += m_remainder;
        m_position += m_quotient;
        if (m_error >= m_count) {
            m_position += m_carry;
            m_error -= m_count;
        }
    }

private:
    std::int32_t m_count;
    std::int32_t m_destStart;
    std::int32_t m_sourceStart;
    std::int32_t m_quotient;
    std::int32_t m_remainder;
    std::int32_t m_carry;
    std::int32_t m_position = 0;
    std::int32_t m_error = 0;
};

// What PrepareBlt hands a worker.
struct BlitFrame {
    std::uint8_t* m_destBits = nullptr;
    std::uint8_t* m_sourceBits = nullptr;
    std::int64_t m_destPitch = 0;
    std::int64_t m_sourcePitch = 0;
    RECT m_destRect{};
    RECT m_sourceRect{};
    bool m_unscaled = false;

    bool Prepare(BltParams& params) {
        if (!PrepareBlt(&m_destBits, &m_sourceBits, &m_destPitch, &m_sourcePitch, &m_destRect, &m_sourceRect, params))
            return false;
        m_unscaled = params.m_unscaled == 1;
        return true;
    }
    std::int32_t Width() const { return m_destRect.right - m_destRect.left; }
    std::int32_t Height() const { return m_destRect.bottom - m_destRect.top; }
    std::uint8_t* DestAt(std::int32_t x, std::int32_t y, std::size_t bytes) const {
        return m_destBits + y * m_destPitch + static_cast<std::int64_t>(x) * static_cast<std::int64_t>(bytes);
    }
    const std::uint8_t* SourceAt(std::int32_t x, std::int32_t y, std::size_t bytes) const {
        return m_sourceBits + y * m_sourcePitch + static_cast<std::int64_t>(x) * static_cast<std::int64_t>(bytes);
    }
};

// Unscaled: destination pixel (i, j) of the rectangle takes source (i, j).
template <std::size_t SourceBytes, std::size_t DestBytes, class Op>
inline void WalkUnscaled(const BlitFrame& frame, Op&& op) {
    const std::int32_t width = frame.Width();
    const std::int32_t height = frame.Height();
    std::uint8_t* destRow = frame.DestAt(frame.m_destRect.left, frame.m_destRect.top, DestBytes);
    const std::uint8_t* sourceRow = frame.SourceAt(frame.m_sourceRect.left, frame.m_sourceRect.top, SourceBytes);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* d = destRow;
        const std::uint8_t* s = sourceRow;
        for (std::int32_t x = 0; x < width; ++x, d += DestBytes, s += SourceBytes)
            op(s, d);
        destRow += frame.m_destPitch;
        sourceRow += frame.m_sourcePitch;
    }
}

// Scaled or mirrored: the destination is written top to bottom, left to
// right; the source is read where the sampler says. The columns of one row
// are the same for every row, so they are stepped once into a table, or
// walked with one stride when every step is the same.
template <std::size_t SourceBytes, std::size_t DestBytes, class Op>
inline void WalkSampled(const BlitFrame& frame, Op&& op) {
    StepAxis columns(frame.m_destRect.left, frame.m_destRect.right, frame.m_sourceRect.left, frame.m_sourceRect.right);
    StepAxis rows(frame.m_destRect.top, frame.m_destRect.bottom, frame.m_sourceRect.top, frame.m_sourceRect.bottom);
    std::uint8_t* destRow = frame.DestAt(columns.DestStart(), rows.DestStart(), DestBytes);
    if (columns.EvenSteps()) {
        const std::int64_t start =
            static_cast<std::int64_t>(columns.Position()) * static_cast<std::int64_t>(SourceBytes);
        const std::int64_t step =
            static_cast<std::int64_t>(columns.Quotient()) * static_cast<std::int64_t>(SourceBytes);
        for (std::int32_t y = 0; y < rows.Count(); ++y) {
            const std::uint8_t* s = frame.SourceAt(0, rows.Position(), SourceBytes) + start;
            std::uint8_t* d = destRow;
            for (std::int32_t x = 0; x < columns.Count(); ++x, d += DestBytes, s += step)
                op(s, d);
            rows.Advance();
            destRow += frame.m_destPitch;
        }
        return;
    }
    constexpr std::int32_t kOnStack = 2048;
    std::int32_t onStack[kOnStack];
    std::vector<std::int32_t> onHeap;
    std::int32_t* offsets = onStack;
    if (columns.Count() > kOnStack) {
        onHeap.resize(static_cast<std::size_t>(columns.Count()));
        offsets = onHeap.data();
    }
    for (std::int32_t x = 0; x < columns.Count(); ++x, columns.Advance())
        offsets[x] = columns.Position() * static_cast<std::int32_t>(SourceBytes);
    for (std::int32_t y = 0; y < rows.Count(); ++y) {
        const std::uint8_t* sourceRow = frame.SourceAt(0, rows.Position(), SourceBytes);
        std::uint8_t* d = destRow;
        for (std::int32_t x = 0; x < columns.Count(); ++x, d += DestBytes)
            op(sourceRow + offsets[x], d);
        rows.Advance();
        destRow += frame.m_destPitch;
    }
}
