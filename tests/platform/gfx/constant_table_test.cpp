// Constant tables: a hand-written 'CTAB' comment with float, integer and
// boolean defaults written through a device, and malformed tables refused.

#include <cstring>
#include <functional>

#include "platform/gfx/d3dx/d3dx_shader.h"
#include "tests/platform/gfx/gfx_fixture.h"

namespace {

using gfxtest::ComPtr;
using gfxtest::F;

// Stored little-endian, these bytes read 43 54 41 42, the letters CTAB in order.
constexpr DWORD kCtab = 0x42415443;

// A table laid out as compilers write it: header, constant records, type
// records, names, defaults. Offsets are from the table's start (after the
// tag).
struct Table {
    std::vector<unsigned char> bytes;

    std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes.size()); }
    // Writes little-endian, so 28 becomes 1C 00 00 00. The range must already exist: only Append
    // grows the table, and nothing here checks bounds.
    void Put32(std::uint32_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b)
            bytes[at + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    void Put16(std::uint32_t at, std::uint16_t v) {
        bytes[at] = static_cast<unsigned char>(v);
        bytes[at + 1] = static_cast<unsigned char>(v >> 8);
    }
    // Returns the offset of the new block, which stays valid when the vector reallocates, as a
    // pointer would not. The new bytes are zero, so fields left unset read as 0.
    std::uint32_t Append(std::uint32_t size) {
        const std::uint32_t at = Size();
        bytes.resize(bytes.size() + size);
        return at;
    }
    // The extra byte is the terminating NUL. It needs no copying because Append already zeroed it;
    // "Tint" takes five bytes.
    std::uint32_t String(const char* s) {
        const std::uint32_t at = Append(static_cast<std::uint32_t>(std::strlen(s) + 1));
        std::memcpy(bytes.data() + at, s, std::strlen(s));
        return at;
    }
    std::uint32_t Words(const std::vector<DWORD>& words) {
        const std::uint32_t at = Append(static_cast<std::uint32_t>(words.size() * 4));
        for (std::size_t i = 0; i < words.size(); ++i)
            Put32(at + static_cast<std::uint32_t>(i * 4), words[i]);
        return at;
    }
};

// Keeps the offsets of the pieces next to the bytes, so that a test can spoil one chosen field of
// an otherwise valid table.
struct Layout {
    Table table;
    std::uint32_t info = 0;          // the constant records
    std::uint32_t floatType = 0;     // the float4 type record
    std::uint32_t structType = 0;    // the two-member structure
    std::uint32_t members = 0;       // its member records
    std::uint32_t floatDefaults = 0; // of constant 0
};

constexpr int kConstants = 6;

// Tint: c2-c3 with defaults; Count: i1; Flags: b3-b4; Samp: s0; Plain: c7 with
// no default; Light: a structure in c10-c11 with no default.
Layout MakeTable(DWORD version) {
    Layout l;
    Table& t = l.table;
    // Space for the header and records is reserved first and filled in last, since they hold
    // offsets of names and defaults that are not yet placed. The header's seven words end at 28,
    // the six records at 148.
    t.Append(28);
    l.info = t.Append(kConstants * 20);
    l.floatType = t.Append(16);
    t.Put16(l.floatType + 0, 1); // vector
    t.Put16(l.floatType + 2, 3); // float
    t.Put16(l.floatType + 4, 1);
    t.Put16(l.floatType + 6, 4);
    t.Put16(l.floatType + 8, 1);
    // A structure's type record gives its member count at +10 and the offset of the member records
    // at +12. Each member is eight bytes, a name offset and a type offset.
    l.structType = t.Append(16);
    t.Put16(l.structType + 0, 5); // struct
    t.Put16(l.structType + 8, 1);
    t.Put16(l.structType + 10, 2);
    l.members = t.Append(16);
    t.Put32(l.structType + 12, l.members);
    const std::uint32_t creator = t.String("hand-written");
    // The target stays ps_2_0 even when a vertex shader version is passed in. The vertex test
    // still expects vertex constants to be written, so this string does not decide the
    // destination.
    const std::uint32_t target = t.String("ps_2_0");
    const char* names[kConstants] = {"Tint", "Count", "Flags", "Samp", "Plain", "Light"};
    std::uint32_t nameAt[kConstants];
    for (int k = 0; k < kConstants; ++k)
        nameAt[k] = t.String(names[k]);
    t.Put32(l.members + 0, t.String("a"));
    t.Put32(l.members + 4, l.floatType);
    t.Put32(l.members + 8, t.String("b"));
    t.Put32(l.members + 12, l.floatType);
    // The names end at byte 254, so two bytes of padding put the defaults at 256 and the finished
    // table at 312 bytes.
    while (t.Size() % 4 != 0)
        t.Append(1);
    // Eight words because a float register holds four and Tint spans two. The integer constant
    // needs four words for its one register, while booleans take one word each.
    l.floatDefaults = t.Words({F(1.0f), F(-2.0f), F(0.5f), F(4.0f), F(5.0f), F(6.0f), F(7.0f), F(8.0f)});
    const std::uint32_t intDefaults = t.Words({3, 0xFFFFFFFF, 5, 6});
    const std::uint32_t boolDefaults = t.Words({1, 0});

    t.Put32(0, 28);
    t.Put32(4, creator);
    t.Put32(8, version);
    t.Put32(12, kConstants);
    t.Put32(16, l.info);
    t.Put32(20, 0);
    t.Put32(24, target);
    // Rows follow the order of names. A defaults offset of 0 means the constant has none.
    const struct {
        std::uint16_t set, index, count;
        std::uint32_t type, defaults;
    } rows[kConstants] = {
        {D3DXRS_FLOAT4, 2, 2, l.floatType, l.floatDefaults},
        {D3DXRS_INT4, 1, 1, l.floatType, intDefaults},
        {D3DXRS_BOOL, 3, 2, l.floatType, boolDefaults},
        {D3DXRS_SAMPLER, 0, 1, l.floatType, 0},
        {D3DXRS_FLOAT4, 7, 1, l.floatType, 0},
        {D3DXRS_FLOAT4, 10, 2, l.structType, 0},
    };
    for (int k = 0; k < kConstants; ++k) {
        // Records are 20 bytes apart: Plain is number 4, so it starts at 28 + 80 = 108. The two
        // bytes at +10 are left zero.
        const std::uint32_t at = l.info + static_cast<std::uint32_t>(k) * 20;
        t.Put32(at + 0, nameAt[k]);
        t.Put16(at + 4, rows[k].set);
        t.Put16(at + 6, rows[k].index);
        t.Put16(at + 8, rows[k].count);
        t.Put32(at + 12, rows[k].type);
        t.Put32(at + 16, rows[k].defaults);
    }
    return l;
}

// version, [other comment], CTAB comment, mov oC0 c0, end.
std::vector<DWORD> Code(DWORD version, const Table& table, bool leadingComment = false) {
    std::vector<DWORD> code{version};
    if (leadingComment) {
        // In a comment token the low word is FFFE and the high word counts the words that follow,
        // here two. A reader has to step over this comment to reach the table.
        code.push_back(0x0002FFFE);
        code.push_back(0x47495344); // another tool's comment
        code.push_back(7);
    }
    // Rounds up to whole words; the token then counts one more for the tag. The 312-byte table
    // gives 78 words, so the token is 0x004FFFFE.
    const std::uint32_t words = (table.Size() + 3) / 4;
    code.push_back(0xFFFE | ((words + 1) << 16));
    code.push_back(kCtab);
    const std::size_t at = code.size();
    code.resize(at + words, 0);
    std::memcpy(code.data() + at, table.bytes.data(), table.Size());
    code.insert(code.end(), {0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF});
    return code;
}

HRESULT ReadTable(const std::vector<DWORD>& code, ComPtr<ID3DXConstantTable>& table) {
    return D3DXGetShaderConstantTable(code.data(), static_cast<UINT>(code.size() * 4), table.ReleaseAndGetAddressOf());
}

class ConstantTableTest : public gfxtest::DeviceTest {};

TEST_F(ConstantTableTest, DefaultsGoToThePixelConstants) {
    const Layout l = MakeTable(0xFFFF0200);
    ComPtr<ID3DXConstantTable> table;
    ASSERT_EQ(ReadTable(Code(0xFFFF0200, l.table, true), table), S_OK);
    ASSERT_TRUE(table);

    // Marks c7 with a value the table does not contain, so any write to Plain, which has no
    // default, would show.
    const float sentinel[4] = {9, 9, 9, 9};
    ASSERT_EQ(m_device->SetPixelShaderConstantF(7, sentinel, 1), D3D_OK);
    // Both booleans start as 1. Otherwise the default of 0 for b4 could not be told from a
    // register that was never written.
    const BOOL on[2] = {1, 1};
    ASSERT_EQ(m_device->SetPixelShaderConstantB(3, on, 2), D3D_OK);
    ASSERT_EQ(table->SetDefaults(m_device.Get()), D3D_OK);

    float f[8] = {};
    ASSERT_EQ(m_device->GetPixelShaderConstantF(2, f, 2), D3D_OK);
    EXPECT_EQ(std::vector<float>(f, f + 8), (std::vector<float>{1, -2, 0.5f, 4, 5, 6, 7, 8}));
    int i[4] = {};
    ASSERT_EQ(m_device->GetPixelShaderConstantI(1, i, 1), D3D_OK);
    // The word 0xFFFFFFFF comes back as -1: integer defaults keep their bits and are not
    // converted.
    EXPECT_EQ(std::vector<int>(i, i + 4), (std::vector<int>{3, -1, 5, 6}));
    BOOL b[2] = {};
    ASSERT_EQ(m_device->GetPixelShaderConstantB(3, b, 2), D3D_OK);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 0);
    float plain[4] = {};
    ASSERT_EQ(m_device->GetPixelShaderConstantF(7, plain, 1), D3D_OK);
    EXPECT_EQ(plain[0], 9.0f) << "a constant without a default is left alone";
    float vertex[8] = {};
    ASSERT_EQ(m_device->GetVertexShaderConstantF(2, vertex, 2), D3D_OK);
    EXPECT_EQ(vertex[0], 0.0f) << "a pixel shader's table writes no vertex constants";

    EXPECT_EQ(table->SetDefaults(nullptr), D3DERR_INVALIDCALL);
}

// The same constants under a vertex shader version must land in the vertex registers and leave the
// pixel ones at zero.
TEST_F(ConstantTableTest, VertexShaderTablesWriteVertexConstants) {
    const Layout l = MakeTable(0xFFFE0200);
    ComPtr<ID3DXConstantTable> table;
    ASSERT_EQ(ReadTable(Code(0xFFFE0200, l.table), table), S_OK);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->SetDefaults(m_device.Get()), D3D_OK);
    float f[8] = {};
    ASSERT_EQ(m_device->GetVertexShaderConstantF(2, f, 2), D3D_OK);
    EXPECT_EQ(f[1], -2.0f);
    EXPECT_EQ(f[7], 8.0f);
    int i[4] = {};
    ASSERT_EQ(m_device->GetVertexShaderConstantI(1, i, 1), D3D_OK);
    EXPECT_EQ(i[0], 3);
    float pixel[4] = {};
    ASSERT_EQ(m_device->GetPixelShaderConstantF(2, pixel, 1), D3D_OK);
    EXPECT_EQ(pixel[0], 0.0f);
}

TEST_F(ConstantTableTest, TheTableOutlivesTheCode) {
    ComPtr<ID3DXConstantTable> table;
    {
        const Layout l = MakeTable(0xFFFF0200);
        auto code = Code(0xFFFF0200, l.table);
        ASSERT_EQ(ReadTable(code, table), S_OK);
        // Overwrites the shader code before it goes out of scope. A table that still pointed into
        // the caller's buffer would then write garbage instead of 1.0.
        std::fill(code.begin(), code.end(), 0xCDCDCDCD);
    }
    ASSERT_EQ(table->SetDefaults(m_device.Get()), D3D_OK);
    float f[4] = {};
    ASSERT_EQ(m_device->GetPixelShaderConstantF(2, f, 1), D3D_OK);
    EXPECT_EQ(f[0], 1.0f);
    void* same = nullptr;
    ASSERT_EQ(table->QueryInterface(IID_ID3DXConstantTable, &same), S_OK);
    // Returns the reference QueryInterface added; the ComPtr keeps the object alive until the end.
    table->Release();
}

TEST_F(ConstantTableTest, ARefusedWriteEndsSetDefaults) {
    Layout l = MakeTable(0xFFFF0200);
    // Tint now starts at the last float register and, with a count of 2, runs one past it. Reading
    // the table still succeeds; the range is only refused when the device is asked to write.
    l.table.Put16(l.info + 6, static_cast<std::uint16_t>(kPixelShaderConstantsF - 1)); // two registers from the last
    ComPtr<ID3DXConstantTable> table;
    ASSERT_EQ(ReadTable(Code(0xFFFF0200, l.table), table), S_OK);
    EXPECT_EQ(table->SetDefaults(m_device.Get()), D3DERR_INVALIDCALL);
}

TEST(ConstantTable, CodeWithoutATable) {
    const DWORD plain[] = {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};
    // Starts as a non-null junk address to prove that the call itself stores null. It must never
    // be released or dereferenced.
    ID3DXConstantTable* table = reinterpret_cast<ID3DXConstantTable*>(0x10);
    EXPECT_EQ(D3DXGetShaderConstantTable(plain, sizeof plain, &table), S_OK);
    EXPECT_EQ(table, nullptr);
    const DWORD otherComment[] = {0xFFFF0200, 0x0001FFFE, 0x12345678, 0x0000FFFF};
    EXPECT_EQ(D3DXGetShaderConstantTable(otherComment, sizeof otherComment, &table), S_OK);
    EXPECT_EQ(table, nullptr);
    // Even without an end token, code holding just a version counts as having no table, which is
    // success and not an error.
    const DWORD versionOnly[] = {0xFFFE0101};
    EXPECT_EQ(D3DXGetShaderConstantTable(versionOnly, sizeof versionOnly, &table), S_OK);
}

TEST(ConstantTable, Arguments) {
    const DWORD plain[] = {0xFFFF0200, 0x0000FFFF};
    ID3DXConstantTable* table = nullptr;
    EXPECT_EQ(D3DXGetShaderConstantTable(plain, sizeof plain, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXGetShaderConstantTable(nullptr, 8, &table), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXGetShaderConstantTable(plain, 3, &table), D3DERR_INVALIDCALL);
    // The high word is neither FFFE nor FFFF, so this is bad data rather than a bad argument, and
    // the result differs from the three calls above.
    const DWORD notShader[] = {0x12340200, 0x0000FFFF};
    EXPECT_EQ(D3DXGetShaderConstantTable(notShader, sizeof notShader, &table), D3DXERR_INVALIDDATA);
    EXPECT_EQ(table, nullptr);
}

TEST(ConstantTable, MalformedTablesAreRefused) {
    // Each entry breaks one thing in a valid table. The wrapping count is chosen so that
    // 0x0CCCCCCD records of 20 bytes come to 4 in 32-bit arithmetic, which would pass a careless
    // size check. With defaults cut short, only 16 bytes remain where Tint needs 32.
    const struct {
        const char* name;
        std::function<void(Layout&)> spoil;
    } cases[] = {
        {"header size", [](Layout& l) { l.table.Put32(0, 32); }},
        {"creator outside", [](Layout& l) { l.table.Put32(4, l.table.Size()); }},
        {"target outside", [](Layout& l) { l.table.Put32(24, 0xFFFFFFF0); }},
        {"constant records outside", [](Layout& l) { l.table.Put32(16, l.table.Size() - 20); }},
        {"constant count past the table", [](Layout& l) { l.table.Put32(12, 1000); }},
        {"constant count that wraps", [](Layout& l) { l.table.Put32(12, 0x0CCCCCCD); }},
        {"name outside", [](Layout& l) { l.table.Put32(l.info + 20, l.table.Size() + 4); }},
        {"register set unknown", [](Layout& l) { l.table.Put16(l.info + 4, 4); }},
        {"type outside", [](Layout& l) { l.table.Put32(l.info + 12, l.table.Size() - 8); }},
        {"defaults outside", [](Layout& l) { l.table.Put32(l.info + 16, 0x7FFFFFFF); }},
        {"defaults cut short", [](Layout& l) { l.table.Put32(l.info + 16, l.table.Size() - 16); }},
        {"more registers than defaults", [](Layout& l) { l.table.Put16(l.info + 8, 40); }},
        {"members outside", [](Layout& l) { l.table.Put32(l.structType + 12, l.table.Size() - 4); }},
        {"member name outside", [](Layout& l) { l.table.Put32(l.members, 0xFFFFFFFF); }},
        {"member type outside", [](Layout& l) { l.table.Put32(l.members + 4, l.table.Size()); }},
        {"a structure inside itself", [](Layout& l) { l.table.Put32(l.members + 4, l.structType); }},
        {"unterminated name",
         [](Layout& l) {
             // The last string of the table loses its NUL and the padding after it.
             l.table.bytes.resize(l.floatDefaults);
             // The defaults were just cut off, so the three constants that pointed at them must
             // drop their offsets. Otherwise the table would be refused for that reason and not
             // for the name.
             l.table.Put32(l.info + 16, 0);
             l.table.Put32(l.info + 36, 0);
             l.table.Put32(l.info + 56, 0);
             while (!l.table.bytes.empty() && l.table.bytes.back() == 0)
                 l.table.bytes.pop_back();
             // Fills up to a whole word with letters, turning the last name into "bxxx". If the
             // size were left uneven, Code would pad with zeros and so terminate the name again.
             while (l.table.Size() % 4 != 0)
                 l.table.bytes.push_back('x');
         }},
    };
    for (const auto& c : cases) {
        // A fresh table per case keeps one spoiled field from leaking into the next.
        Layout l = MakeTable(0xFFFF0200);
        c.spoil(l);
        ComPtr<ID3DXConstantTable> table;
        EXPECT_EQ(ReadTable(Code(0xFFFF0200, l.table), table), D3DXERR_INVALIDDATA) << c.name;
        EXPECT_FALSE(table) << c.name;
    }
    // A comment longer than the code, and a table too small for its header.
    const Layout l = MakeTable(0xFFFF0200);
    auto code = Code(0xFFFF0200, l.table);
    // With no leading comment, code[1] is the token of the table's comment. It now claims 0x7FFF
    // words, while the whole code has 85.
    code[1] = 0xFFFE | (0x7FFFu << 16);
    ComPtr<ID3DXConstantTable> table;
    EXPECT_EQ(ReadTable(code, table), D3DXERR_INVALIDDATA);
    // Three comment words are the tag and just eight bytes of table, though the header claims 28.
    const DWORD tiny[] = {0xFFFF0200, 0x0003FFFE, kCtab, 28, 0, 0x0000FFFF};
    ID3DXConstantTable* raw = nullptr;
    EXPECT_EQ(D3DXGetShaderConstantTable(tiny, sizeof tiny, &raw), D3DXERR_INVALIDDATA);
    EXPECT_EQ(raw, nullptr);
    // The code's size bounds the walk even where the words go on.
    EXPECT_EQ(D3DXGetShaderConstantTable(code.data(), 12, &raw), D3DXERR_INVALIDDATA);
}

} // namespace
