#pragma once
// The two programmable seams of the device. A vertex stage turns one vertex
// of the current declaration into a clip position and outputs; a pixel stage
// shades one 2x2 quad. Without a stage the fixed-function path runs.

#include <cstddef>
#include <cstdint>
#include <memory>

class IDirect3DDevice9;

namespace platform::gfx {

struct Float4 {
    float x, y, z, w;
};

inline constexpr std::uint32_t kMaxVertexInputs = 16;
inline constexpr std::uint32_t kMaxTexCoords = 8;

// One vertex as its declaration describes it: every element widened to four
// floats (missing components 0, w 1; D3DCOLOR to 0..1 in r, g, b, a order).
struct VertexInput {
    std::uint32_t count = 0;
    std::uint8_t usage[kMaxVertexInputs] = {};
    std::uint8_t usageIndex[kMaxVertexInputs] = {};
    Float4 value[kMaxVertexInputs] = {};
};

// What the rasteriser interpolates. Colours are 0..1 (clamped before use);
// fog is the fixed-function fog factor (1 = no fog).
struct VertexOutput {
    Float4 position{0, 0, 0, 1}; // clip space
    Float4 color[2] = {{1, 1, 1, 1}, {0, 0, 0, 0}};
    Float4 texcoord[kMaxTexCoords] = {};
    float fog = 1.0f;
    float pointSize = 1.0f;
};

class IVertexStage {
public:
    virtual ~IVertexStage() = default;
    virtual void Run(const VertexInput& in, VertexOutput& out) = 0;
};

// Pixel i of a quad is at (x + (i & 1), y + (i >> 1)). Pixels outside the
// primitive are present (for differences) but not in the coverage mask.
struct PixelQuad {
    std::int32_t x = 0, y = 0;
    std::uint32_t coverage = 0;
    Float4 color[2][4] = {};
    Float4 texcoord[kMaxTexCoords][4] = {};
    float depth[4] = {};
    bool frontFacing = true;
};

struct PixelQuadResult {
    Float4 color[4] = {};
    std::uint32_t killMask = 0; // bit i: pixel i is discarded
    bool depthWritten = false;  // depth replaces the interpolated depth
    float depth[4] = {};
};

// One 32-bit level (0xAARRGGBB words) that a sampler reads with one filter and
// clamped addressing whatever the quad's differences: kernels may fetch its
// texels themselves and get what SampleQuad would give.
struct DirectTexture {
    const std::uint8_t* bits = nullptr;
    std::size_t pitch = 0; // bytes from row to row
    std::int64_t width = 0, height = 0;
    bool linear = false; // else point
    bool opaque = false; // X8R8G8B8: alpha reads as 255
};

// Sampling for a pixel stage: four coordinates of one quad in, four colours
// (0..1, r g b a) out; the level of detail comes from the quad's differences.
class IQuadSampler {
public:
    virtual void SampleQuad(std::uint32_t sampler, const Float4 coords[4], Float4 out[4]) const = 0;
    // The same with a level of detail given per pixel: log2 of the texels per
    // pixel at the base level, before the sampler's bias.
    virtual void SampleQuadLevel(std::uint32_t sampler, const Float4 coords[4], const float lod[4],
                                 Float4 out[4]) const = 0;
    // The level of detail of coordinate differences along x and along y.
    virtual float LevelOf(std::uint32_t sampler, const Float4& ddx, const Float4& ddy) const = 0;
    // True when the sampler is such a level, with its description in out.
    virtual bool Direct(std::uint32_t sampler, DirectTexture& out) const {
        (void)sampler;
        (void)out;
        return false;
    }

protected:
    ~IQuadSampler() = default;
};

// A pixel stage whose colour is a sum of point samples of sampler 0, each
// weighted by a column part and a row part: over a screen-aligned rectangle
// whose coordinate sets run along one axis each, the column parts depend on
// the pixel's column alone and the row parts on its row alone, so a draw can
// filter the rows first and then the columns.
class ISeparableStage {
public:
    // Taps along each axis (at most 8).
    virtual std::uint32_t Taps() const = 0;
    // Whether the stage is such a filter for these coordinate sets over a
    // level of width x height texels: the x of every set at the left and at
    // the right edge, the y at the top and at the bottom edge (kMaxTexCoords
    // each).
    virtual bool Separable(const float* left, const float* right, const float* top, const float* bottom,
                           std::int64_t width, std::int64_t height) const = 0;
    // The taps of a column from the sets' x there, texel columns of a level
    // `size` texels wide (clamped), with their weights; of a row likewise.
    virtual void Column(const float* x, std::int64_t size, std::int32_t* index, float* weight) const = 0;
    virtual void Row(const float* y, std::int64_t size, std::int32_t* index, float* weight) const = 0;
    // Whether another stage gives the same taps from the same sets.
    virtual bool SameTaps(const ISeparableStage& other) const = 0;

protected:
    ~ISeparableStage() = default;
};

class IPixelStage {
public:
    virtual ~IPixelStage() = default;
    virtual void ShadeQuad(const PixelQuad& quad, const IQuadSampler& sampler, PixelQuadResult& result) = 0;
    // Its separable form, or null.
    virtual const ISeparableStage* SeparableForm() const { return nullptr; }
    // The shader model's major version: below 3 the fixed fog is applied after the stage.
    virtual std::uint32_t ModelMajor() const = 0;
    // The texture coordinate sets the stage reads; the others are not interpolated.
    virtual std::uint32_t TexCoordCount() const { return kMaxTexCoords; }
    // The colour inputs the stage reads (0, 1 or 2); the others are not interpolated.
    virtual std::uint32_t ColorCount() const { return 2; }
};

// Installs or removes (null) the stages of a device made by this layer; false
// for any other device.
bool SetVertexStage(IDirect3DDevice9* device, std::shared_ptr<IVertexStage> stage);
bool SetPixelStage(IDirect3DDevice9* device, std::shared_ptr<IPixelStage> stage);

} // namespace platform::gfx
