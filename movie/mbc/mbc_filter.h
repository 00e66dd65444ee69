#pragma once
// Post filters of MBC video: a pass-through and the block-edge smoother.

#include <cstdint>

class CMbcPostFilter {
public:
    CMbcPostFilter(std::uint32_t width16, std::uint32_t height16)
        : m_width16(width16), m_height16(height16), m_pitch(width16 * 4) {}
    virtual ~CMbcPostFilter() = default;
    virtual bool SetCpuFeatures(std::uint32_t features) = 0;
    virtual bool Prepare() { return true; }
    virtual bool Apply(std::uint8_t* picture) = 0;

protected:
    std::uint32_t m_width16;
    std::uint32_t m_height16;
    std::uint32_t m_pitch;
};

class CMbcNoFilter : public CMbcPostFilter {
public:
    using CMbcPostFilter::CMbcPostFilter;
    bool SetCpuFeatures(std::uint32_t) override { return true; }
    bool Apply(std::uint8_t*) override { return true; }
};

// Smooths the two pixels on each side of every 8 x 8 block edge: the
// vertical edges of each row first, then the horizontal edges.
class CMbcBlockEdgeFilter : public CMbcPostFilter {
public:
    using FilterFunction = void (*)(std::uint8_t* picture, std::uint32_t width16, std::uint32_t height16,
                                    std::uint32_t pitch);

    CMbcBlockEdgeFilter(std::uint32_t width16, std::uint32_t height16);
    bool SetCpuFeatures(std::uint32_t features) override;
    bool Apply(std::uint8_t* picture) override;

private:
    FilterFunction m_filter;
};
