#pragma once
// The nearest-neighbour stepping sampler that every scaled worker shares, and
// the two rectangle walks (unscaled and sampled) built on it.
//
// Per axis, destination pixel k (counted from the lower destination edge
// before any cut) takes source position from + floor((k * S + h) / n), or on a
// mirrored axis to - 1 - floor((k * S + h) / n), with h = (S mod n) / 2: a
// blit cut by an edge or the clip shows in its other pixels what the uncut
// blit shows there. Only additions run per pixel; the divisions are done once
// when an axis is set up.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/surface/blt_params.h"

class StepAxis {
public:
    // destFrom/destTo as the prepared rectangle holds them (exchanged on a
    // mirrored axis); sourceFrom < sourceTo. The extent must not be zero.
    StepAxis(std::int32_t destFrom, std::int32_t destTo, std::int32_t sourceFrom, std::int32_t sourceTo)
        : StepAxis(destFrom, destTo,
                   SampledAxis{sourceFrom, sourceTo, destTo > destFrom ? destTo - destFrom : destFrom - destTo, 0}) {}

    // The same along the mapping before the destination was cut: the
    // prepared destination edges, and the uncut source span and extent with
    // the destination pixels cut below the prepared ones.
    StepAxis(std::int32_t destFrom, std::int32_t destTo, const SampledAxis& uncut) {
        const std::int64_t s = std::int64_t{uncut.sourceTo} - uncut.sourceFrom;
        const std::int64_t n = uncut.destExtent;
        m_modulus = n;
        m_quotient = s / n;
        m_remainder = s - n * m_quotient;
        if (destTo > destFrom) {
            m_count = destTo - destFrom;
            m_destStart = destFrom;
            m_sourceStart = uncut.sourceFrom;
            m_carry = 1;
        } else {
            m_count = destFrom - destTo;
            m_destStart = destTo;
            m_sourceStart = uncut.sourceTo - 1;
            m_quotient = -m_quotient;
            m_carry = -1;
        }
        // Position of destination pixel k: start + carry x floor((k S + h) / n)
        // with h = (S mod n) / 2, entered at k = the pixels cut away.
        const std::int64_t total = uncut.skipped * s + m_remainder / 2;
        m_firstPosition = m_sourceStart + m_carry * (total / n);
        m_firstError = total % n;
        Reset();
    }

    std::int32_t Count() const { return m_count; }
    std::int32_t DestStart() const { return m_destStart; }
    std::int32_t Position() const { return static_cast<std::int32_t>(m_position); }
    // With no remainder every step is the same whole number of pixels.
    bool EvenSteps() const { return m_remainder == 0; }
    std::int32_t Quotient() const { return static_cast<std::int32_t>(m_quotient); }

    void Reset() {
        m_position = m_firstPosition;
        m_error = m_firstError;
    }
    void Advance() {
        m_error += m_remainder;
        m_position += m_quotient;
        if (m_error >= m_modulus) {
            m_position += m_carry;
            m_error -= m_modulus;
        }
    }

private:
    std::int32_t m_count;
    std::int32_t m_destStart;
    std::int64_t m_modulus;
    std::int64_t m_sourceStart;
    std::int64_t m_quotient;
    std::int64_t m_remainder;
    std::int64_t m_carry;
    std::int64_t m_firstPosition;
    std::int64_t m_firstError;
    std::int64_t m_position = 0;
    std::int64_t m_error = 0;
};

// What PrepareBlt hands a worker.
struct BlitFrame {
    std::uint8_t* m_destBits = nullptr;
    std::uint8_t* m_sourceBits = nullptr;
    std::int64_t m_destPitch = 0;
    std::int64_t m_sourcePitch = 0;
    RECT m_destRect{};
    RECT m_sourceRect{};
    SampledAxis m_columns;
    SampledAxis m_rows;
    bool m_unscaled = false;

    bool Prepare(BltParams& params) {
        if (!PrepareBlt(&m_destBits, &m_sourceBits, &m_destPitch, &m_sourcePitch, &m_destRect, &m_sourceRect, params))
            return false;
        m_unscaled = params.m_unscaled == 1;
        m_columns = params.m_columns;
        m_rows = params.m_rows;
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
    StepAxis columns(frame.m_destRect.left, frame.m_destRect.right, frame.m_columns);
    StepAxis rows(frame.m_destRect.top, frame.m_destRect.bottom, frame.m_rows);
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
