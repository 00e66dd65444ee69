// Constant tables: the 'CTAB' comment that compilers put after the version
// token, read with every offset checked against the comment, and the
// defaults written back through a device.

#include <cstring>
#include <new>
#include <vector>

#include "platform/gfx/d3dx/d3dx_shader.h"

namespace {

using platform::com::AnswerInterface;

// Sits in the low half of a comment token; bits 16 to 30 give the length in DWORDs, the token
// itself not counted. 0x0019FFFE opens a comment of 25 DWORDs.
constexpr std::uint32_t kCommentOpcode = 0xFFFE;
constexpr std::uint32_t kCtabTag = 0x42415443; // "CTAB"
constexpr std::uint32_t kHeaderSize = 28;      // the table header the Size field names
constexpr std::uint32_t kConstantInfoSize = 20;
constexpr std::uint32_t kTypeInfoSize = 16;
constexpr std::uint32_t kMemberInfoSize = 8;
// Structure types may nest and share members; these bound the walk over a
// hostile table.
constexpr int kMaxTypeDepth = 16;
// Depth alone would not bound the work: two members per level sharing one type double the visits
// at each level.
constexpr std::uint32_t kMaxTypeVisits = 65536;

// One table entry reduced to what SetDefaults needs: the register set, the first register and the
// number of registers. Names and types are checked on reading but not kept.
struct Constant {
    std::uint16_t set = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    std::vector<std::uint32_t> defaults; // register layout; empty for none
};

// Holds its own copy of the defaults, so the shader code may be freed once the table exists.
class ConstantTable final : public ID3DXConstantTable {
public:
    ConstantTable(bool vertex, std::vector<Constant> constants) : m_vertex(vertex), m_constants(std::move(constants)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        const bool served = IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ID3DXConstantTable);
        return AnswerInterface<ID3DXConstantTable>(object, served, this);
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    // Writes the defaults in table order and stops at the first failure, leaving the constants
    // already written in place.
    HRESULT SetDefaults(IDirect3DDevice9* device) override {
        if (device == nullptr)
            return D3DERR_INVALIDCALL;
        for (const Constant& c : m_constants) {
            if (c.defaults.empty())
                continue;
            HRESULT hr = D3D_OK;
            // The words are kept as raw bits and take their type from the register set: 0x3F800000
            // in a FLOAT4 constant reaches the register as 1.0.
            const void* data = c.defaults.data();
            switch (c.set) {
            case D3DXRS_FLOAT4:
                hr = m_vertex ? device->SetVertexShaderConstantF(c.index, static_cast<const float*>(data), c.count)
                              : device->SetPixelShaderConstantF(c.index, static_cast<const float*>(data), c.count);
                break;
            case D3DXRS_INT4:
                hr = m_vertex ? device->SetVertexShaderConstantI(c.index, static_cast<const int*>(data), c.count)
                              : device->SetPixelShaderConstantI(c.index, static_cast<const int*>(data), c.count);
                break;
            case D3DXRS_BOOL:
                hr = m_vertex ? device->SetVertexShaderConstantB(c.index, static_cast<const BOOL*>(data), c.count)
                              : device->SetPixelShaderConstantB(c.index, static_cast<const BOOL*>(data), c.count);
                break;
            // Samplers would land here, but ReadTable gives them no defaults, so the loop has
            // skipped them already.
            default:
                break;
            }
            if (FAILED(hr))
                return hr;
        }
        return D3D_OK;
    }

private:
    platform::com::CRefCount m_refs;
    // Picks the vertex or pixel setters; a table belongs to a single stage.
    bool m_vertex;
    std::vector<Constant> m_constants;
};

// The table's bytes, read little-endian with every access bounded.
class TableReader {
public:
    TableReader(const unsigned char* data, std::uint32_t size) : m_data(data), m_size(size) {}

    // Compares by subtraction, and only once offset is known to be within the table, so nothing
    // wraps. With size 100, offset 90 and 20 bytes, 20 is more than the 10 left and the answer is
    // false.
    bool Fits(std::uint32_t offset, std::uint64_t bytes) const { return offset <= m_size && bytes <= m_size - offset; }
    // Does no check of its own: the caller must have covered these 4 bytes with Fits. Reading byte
    // by byte allows unaligned offsets.
    std::uint32_t U32(std::uint32_t offset) const {
        return static_cast<std::uint32_t>(m_data[offset]) | (static_cast<std::uint32_t>(m_data[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(m_data[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(m_data[offset + 3]) << 24);
    }
    std::uint16_t U16(std::uint32_t offset) const {
        return static_cast<std::uint16_t>(m_data[offset] | (m_data[offset + 1] << 8));
    }
    // A NUL-terminated string wholly inside the table.
    bool String(std::uint32_t offset) const {
        if (offset >= m_size)
            return false;
        // The search stops at the table's end, so a string without its terminator is refused.
        return std::memchr(m_data + offset, 0, m_size - offset) != nullptr;
    }

    // Checks a type record and, through its members, each type below it. The member count is at
    // byte 10 and the offset of the member array at byte 12.
    bool Type(std::uint32_t offset, int depth, std::uint32_t& visits) const {
        // The depth test also ends a structure that contains itself. The visit count is shared by
        // the whole table, so many constants cannot each spend a full allowance.
        if (depth > kMaxTypeDepth || ++visits > kMaxTypeVisits || !Fits(offset, kTypeInfoSize))
            return false;
        const std::uint16_t members = U16(offset + 10);
        const std::uint32_t memberInfo = U32(offset + 12);
        // With no members the array offset has no use and may hold anything.
        if (members == 0)
            return true;
        if (!Fits(memberInfo, std::uint64_t{members} * kMemberInfoSize))
            return false;
        for (std::uint32_t m = 0; m < members; ++m) {
            // Cannot wrap, since the whole array was just shown to fit.
            const std::uint32_t at = memberInfo + m * kMemberInfoSize;
            // A member is a name offset followed by a type offset.
            if (!String(U32(at)) || !Type(U32(at + 4), depth + 1, visits))
                return false;
        }
        return true;
    }

private:
    const unsigned char* m_data;
    std::uint32_t m_size;
};

// On false, constants may hold the entries read so far; the caller drops them.
bool ReadTable(const TableReader& t, std::uint32_t size, std::vector<Constant>& constants) {
    // The size test must come first: U32 is unchecked, and 28 bytes cover the fields read below,
    // the last at 24.
    if (size < kHeaderSize || t.U32(0) != kHeaderSize)
        return false;
    const std::uint32_t creator = t.U32(4);
    const std::uint32_t count = t.U32(12);
    const std::uint32_t info = t.U32(16);
    const std::uint32_t target = t.U32(24);
    // Offset 0 means the string is absent; a present one only has to be well formed.
    if ((creator != 0 && !t.String(creator)) || (target != 0 && !t.String(target)))
        return false;
    // The product needs 64 bits: a count of 0x10000000 times 20 would wrap to 0x40000000 in 32.
    if (!t.Fits(info, std::uint64_t{count} * kConstantInfoSize))
        return false;
    std::uint32_t visits = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t at = info + k * kConstantInfoSize;
        Constant c;
        c.set = t.U16(at + 4);
        c.index = t.U16(at + 6);
        c.count = t.U16(at + 8);
        const std::uint32_t defaults = t.U32(at + 16);
        if (!t.String(t.U32(at)) || c.set > D3DXRS_SAMPLER || !t.Type(t.U32(at + 12), 0, visits))
            return false;
        if (defaults != 0 && c.set != D3DXRS_SAMPLER) {
            // A boolean register takes one word, the others four: 3 FLOAT4 registers need 12
            // words, or 48 bytes.
            const std::uint32_t words = c.set == D3DXRS_BOOL ? c.count : 4u * c.count;
            // Comes before the resize, so a forged count cannot ask for more memory than the table
            // has bytes.
            if (!t.Fits(defaults, std::uint64_t{words} * 4))
                return false;
            c.defaults.resize(words);
            for (std::uint32_t w = 0; w < words; ++w)
                c.defaults[w] = t.U32(defaults + 4 * w);
        }
        constants.push_back(std::move(c));
    }
    return true;
}

} // namespace

// Code without a table is no error: the result is D3D_OK with a null table, so callers must test
// the pointer as well as the code.
HRESULT D3DXGetShaderConstantTable(const DWORD* code, UINT size, ID3DXConstantTable** constantTable) {
    if (constantTable == nullptr)
        return D3DERR_INVALIDCALL;
    *constantTable = nullptr;
    if (code == nullptr || size < 4)
        return D3DERR_INVALIDCALL;
    const auto* bytes = reinterpret_cast<const unsigned char*>(code);
    const TableReader whole(bytes, size);
    const std::uint32_t words = size / 4;
    // The high half of the version token tells the stage: 0xFFFE for vertex shaders, 0xFFFF for
    // pixel shaders. 0xFFFE0200 is a 2.0 vertex shader.
    const std::uint32_t kind = whole.U32(0) >> 16;
    if (kind != 0xFFFE && kind != 0xFFFF)
        return D3DXERR_INVALIDDATA;
    // The table sits among the comments right after the version token.
    for (std::uint32_t pos = 1; pos < words;) {
        const std::uint32_t token = whole.U32(pos * 4);
        if ((token & 0xFFFF) != kCommentOpcode)
            break;
        const std::uint32_t length = (token >> 16) & 0x7FFF;
        // Cannot wrap, because pos is below words here.
        if (length > words - pos - 1)
            return D3DXERR_INVALIDDATA;
        if (length >= 1 && whole.U32((pos + 1) * 4) == kCtabTag) {
            // The length includes the tag, and the table's offsets count from just after it. A
            // length of 8 leaves 28 bytes, exactly the header.
            const std::uint32_t tableSize = (length - 1) * 4;
            const TableReader table(bytes + (pos + 2) * 4, tableSize);
            try {
                std::vector<Constant> constants;
                if (!ReadTable(table, tableSize, constants))
                    return D3DXERR_INVALIDDATA;
                *constantTable = new ConstantTable(kind == 0xFFFE, std::move(constants));
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            return D3D_OK;
        }
        // Steps over the token and its body: a comment of length 5 at position 1 leads to position
        // 7.
        pos += 1 + length;
    }
    return D3D_OK;
}
