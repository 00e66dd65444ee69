// CVertexBuffer: block sizes and zero fill, the Direct3D copies of vertices
// and indices, loss and reset, copy, swap and the centre.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/resources/vertex_buffer.h"
#include "resource_device_fixture.h"

namespace {

// Checks a buffer that holds its vertices and indices in CPU memory and makes Direct3D buffers
// from them on request. Most tests fill the CPU side with Fill, and those that look at device data
// lock the Direct3D buffers and compare bytes. Indices are 32 bits wide on the CPU and 16 on the
// device, so the upper half exists only in the CPU copy. That copy is also the source after a
// device loss, when the Direct3D buffers are released and built again.
class VertexBufferTest : public resourcetest::ResourceDeviceTest {
protected:
    static bool AllZero(const void* p, std::size_t bytes) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < bytes; ++i)
            if (b[i] != 0)
                return false;
        return true;
    }
    static std::vector<std::uint8_t> GpuVertices(IDirect3DVertexBuffer9* vb) {
        D3DVERTEXBUFFER_DESC d{};
        vb->GetDesc(&d);
        void* p = nullptr;
        // Offset 0 with size 0 locks the whole buffer, so all of the size from the description can
        // be copied out.
        EXPECT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(p),
                                      static_cast<const std::uint8_t*>(p) + d.Size);
        vb->Unlock();
        return out;
    }
    static std::vector<std::uint16_t> GpuIndices(IDirect3DIndexBuffer9* ib) {
        D3DINDEXBUFFER_DESC d{};
        ib->GetDesc(&d);
        EXPECT_EQ(d.Format, D3DFMT_INDEX16);
        void* p = nullptr;
        EXPECT_EQ(ib->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
        // Two bytes per index, which holds only for the 16-bit format checked above.
        std::vector<std::uint16_t> out(d.Size / 2);
        std::memcpy(out.data(), p, d.Size);
        ib->Unlock();
        return out;
    }
    // Three 28-byte vertices numbered by their bytes, indices with owner bits.
    static void Fill(CVertexBuffer& vb) {
        ASSERT_TRUE(vb.AllocVertices(0x144, 3, 28));
        // Vertex i is filled with the byte i + 1, so a byte's value tells its vertex: byte 0 is 1,
        // byte 28 is 2 and byte 83 is 3.
        for (std::uint64_t i = 0; i < 3; ++i)
            std::memset(vb.GetVertex(i), static_cast<int>(i + 1), 28);
        // The first index carries 5 in its top byte, the second has bit 16 set above a full low
        // half, and the third has no high bits. On the device they must read 3, 0xFFFF and 2.
        ASSERT_TRUE(vb.AllocIndices(3));
        *vb.GetIndex(0) = (5u << 24) | 3u;
        *vb.GetIndex(1) = 0x0001FFFFu;
        *vb.GetIndex(2) = 2;
    }
};

TEST_F(VertexBufferTest, NewBufferIsEmptyWithItsDefaults) {
    CVertexBuffer vb(m_device.Get());
    EXPECT_EQ(vb.GetVertexCount(), 0u);
    EXPECT_EQ(vb.GetIndexCount(), 0u);
    EXPECT_EQ(vb.GetPrimitiveType(), static_cast<std::uint32_t>(D3DPT_TRIANGLELIST));
    EXPECT_EQ(vb.GetVertexFormat(), 0u);
    EXPECT_EQ(vb.GetGeometryReady(), 0u);
    EXPECT_EQ(vb.GetIndexListEnabled(), 1u);
    EXPECT_EQ(vb.GetCentre()[0], 0.0f);
    // With a count of zero even entry 0 is past the end, so the answer is null.
    EXPECT_EQ(vb.GetVertex(0), nullptr);
    EXPECT_EQ(vb.GetIndex(0), nullptr);
    // Without data there is nothing to build from, and each of the create calls reports failure.
    EXPECT_FALSE(vb.CreateVertexBuffer());
    EXPECT_FALSE(vb.CreateIndexBuffer());
    EXPECT_FALSE(vb.CreateBuffers());
}

TEST_F(VertexBufferTest, BlocksRoundToSixteenBytesGrowOnlyAndAreZeroed) {
    CVertexBuffer vb(m_device.Get());
    EXPECT_FALSE(vb.AllocVertices(0x144, 0, 28));
    EXPECT_FALSE(vb.AllocVertices(0x144, 3, 0));
    // 2^40 x 2^40 is 2^80, which wraps to 0 in 64 bits. The size has to be checked before it is
    // multiplied, or this would pass as a tiny block.
    EXPECT_FALSE(vb.AllocVertices(0x144, 1ull << 40, 1ull << 40));
    EXPECT_FALSE(vb.AllocIndices(0));
    // At 4 bytes an index this is 2^64 bytes, which also wraps to 0.
    EXPECT_FALSE(vb.AllocIndices(1ull << 62));

    ASSERT_TRUE(vb.AllocVertices(0x144, 3, 28));
    // 3 x 28 is 84 bytes, rounded up to 96 for the block; the data size stays at the exact 84.
    EXPECT_EQ(vb.GetVertexCapacity(), 96u);
    EXPECT_EQ(vb.GetVertexDataSize(), 84u);
    EXPECT_TRUE(AllZero(vb.GetVertex(0), 96));
    // Dirties the block, so that the zero check after the next allocation proves a reused block is
    // cleared again.
    std::memset(vb.GetVertex(0), 0xAB, 84);
    // 2 x 28 is 56 bytes, which fits in the 96 already there. Count and format change but the
    // block does not shrink.
    ASSERT_TRUE(vb.AllocVertices(0x152, 2, 28));
    EXPECT_EQ(vb.GetVertexCapacity(), 96u);
    EXPECT_EQ(vb.GetVertexCount(), 2u);
    EXPECT_EQ(vb.GetVertexFormat(), 0x152u);
    EXPECT_TRUE(AllZero(vb.GetVertex(0), 96));
    ASSERT_TRUE(vb.AllocVertices(0x152, 4, 36));
    // 4 x 36 is 144, already a multiple of 16, so nothing is added.
    EXPECT_EQ(vb.GetVertexCapacity(), 144u);

    ASSERT_TRUE(vb.AllocIndices(5));
    // Five indices take 20 bytes and round up to 32, which eight indices then fill exactly without
    // growth.
    EXPECT_EQ(vb.GetIndexCapacity(), 32u);
    EXPECT_TRUE(AllZero(vb.GetIndex(0), 32));
    ASSERT_TRUE(vb.AllocIndices(8));
    EXPECT_EQ(vb.GetIndexCapacity(), 32u);

    // Entries by stride; none past the count.
    EXPECT_EQ(static_cast<std::uint8_t*>(vb.GetVertex(3)) - static_cast<std::uint8_t*>(vb.GetVertex(0)), 108);
    EXPECT_EQ(vb.GetVertex(4), nullptr);
    EXPECT_EQ(vb.GetIndex(7) - vb.GetIndex(0), 7);
    EXPECT_EQ(vb.GetIndex(8), nullptr);
}

TEST_F(VertexBufferTest, DeviceBuffersCopyTheDataAndTheLowIndexBits) {
    CVertexBuffer vb(m_device.Get());
    Fill(vb);
    ASSERT_TRUE(vb.CreateBuffers());
    const auto vertices = GpuVertices(vb.GetVertexBuffer());
    // The device buffer has the size of the data, 84 bytes, not the rounded 96 of the CPU block.
    ASSERT_EQ(vertices.size(), 84u);
    EXPECT_EQ(vertices[0], 1);
    EXPECT_EQ(vertices[83], 3);
    const auto indices = GpuIndices(vb.GetIndexBuffer());
    EXPECT_EQ(indices, (std::vector<std::uint16_t>{3, 0xFFFF, 2}));
    // The CPU copy keeps its high bits.
    EXPECT_EQ(*vb.GetIndex(0), (5u << 24) | 3u);
}

TEST_F(VertexBufferTest, LossReleasesAndResetRebuildsTheSameGeometry) {
    CVertexBuffer vb(m_device.Get());
    Fill(vb);
    ASSERT_TRUE(vb.CreateBuffers());
    EXPECT_TRUE(vb.OnLostDevice());
    EXPECT_EQ(vb.GetVertexBuffer(), nullptr);
    EXPECT_EQ(vb.GetIndexBuffer(), nullptr);
    // Nothing of the buffer's is left in the default pool.
    ASSERT_EQ(m_device->Reset(&m_params), D3D_OK);
    EXPECT_TRUE(vb.OnResetDevice());
    ASSERT_NE(vb.GetVertexBuffer(), nullptr);
    // Byte 28 is the first of the second vertex. Its value of 2 shows that the new buffer was
    // filled from the CPU copy.
    EXPECT_EQ(GpuVertices(vb.GetVertexBuffer())[28], 2);
    EXPECT_EQ(GpuIndices(vb.GetIndexBuffer()), (std::vector<std::uint16_t>{3, 0xFFFF, 2}));

    // A reset with nothing to build still answers true.
    CVertexBuffer empty(m_device.Get());
    // CreateBuffers fails on an empty buffer, but a reset must not, or one unused buffer would
    // make the reset look failed.
    EXPECT_TRUE(empty.OnResetDevice());
    EXPECT_EQ(empty.GetVertexBuffer(), nullptr);
}

TEST_F(VertexBufferTest, AssignmentCopiesGeometryAndSettingsOnTheSameDevice) {
    CVertexBuffer source(m_device.Get());
    Fill(source);
    source.SetCentre(1, 2, 3);
    source.SetPrimitiveType(D3DPT_TRIANGLESTRIP);
    source.SetGeometryReady(1);
    source.SetIndexListEnabled(0);

    CVertexBuffer copy(m_device.Get());
    // Gives the target a larger block than the source needs: 10 x 36 is 360 bytes. The capacity of
    // 96 expected below shows that assignment takes the source's size, unlike a repeated
    // allocation, which keeps the larger block.
    ASSERT_TRUE(copy.AllocVertices(0x152, 10, 36));
    copy = source;
    EXPECT_EQ(copy.GetVertexCount(), 3u);
    EXPECT_EQ(copy.GetVertexStride(), 28u);
    EXPECT_EQ(copy.GetVertexFormat(), 0x144u);
    EXPECT_EQ(copy.GetVertexCapacity(), 96u);
    EXPECT_EQ(std::memcmp(copy.GetVertex(0), source.GetVertex(0), 84), 0);
    EXPECT_EQ(*copy.GetIndex(0), (5u << 24) | 3u);
    EXPECT_EQ(copy.GetCentre()[2], 3.0f);
    EXPECT_EQ(copy.GetPrimitiveType(), static_cast<std::uint32_t>(D3DPT_TRIANGLESTRIP));
    EXPECT_EQ(copy.GetGeometryReady(), 1u);
    EXPECT_EQ(copy.GetIndexListEnabled(), 0u);
    // Nothing here calls CreateBuffers, so the assignment itself must leave the copy with device
    // buffers of its own.
    ASSERT_NE(copy.GetVertexBuffer(), nullptr);
    EXPECT_NE(copy.GetVertexBuffer(), source.GetVertexBuffer());
    EXPECT_EQ(GpuIndices(copy.GetIndexBuffer())[0], 3);

    // Itself, or a buffer of another device: nothing happens.
    const CVertexBuffer& self = copy;
    copy = self;
    EXPECT_EQ(copy.GetVertexCount(), 3u);
    // A null device differs from the source's, so neither geometry nor settings come over: the
    // index list flag stays at its default of 1 although the source has 0.
    CVertexBuffer stranger(nullptr);
    stranger = source;
    EXPECT_EQ(stranger.GetVertexCount(), 0u);
    EXPECT_EQ(stranger.GetIndexListEnabled(), 1u);
}

TEST_F(VertexBufferTest, SwapExchangesEverything) {
    CVertexBuffer a(m_device.Get());
    Fill(a);
    a.CreateBuffers();
    a.SetCentre(4, 5, 6);
    a.SetGeometryReady(1);
    a.SetIndexListEnabled(0);
    CVertexBuffer b(m_device.Get());
    // Both addresses are noted before the swap. Finding them in the other object afterwards shows
    // that the memory and the Direct3D buffer changed owner and were not copied.
    IDirect3DVertexBuffer9* gpu = a.GetVertexBuffer();
    void* cpu = a.GetVertex(0);
    a.Swap(b);
    // The first buffer now has what the second started with: no geometry and the default settings.
    EXPECT_EQ(a.GetVertexCount(), 0u);
    EXPECT_EQ(a.GetVertexBuffer(), nullptr);
    EXPECT_EQ(a.GetIndexListEnabled(), 1u);
    EXPECT_EQ(a.GetGeometryReady(), 0u);
    EXPECT_EQ(b.GetVertexBuffer(), gpu);
    EXPECT_EQ(b.GetVertex(0), cpu);
    EXPECT_EQ(b.GetIndexCount(), 3u);
    EXPECT_EQ(b.GetCentre()[1], 5.0f);
    EXPECT_EQ(b.GetGeometryReady(), 1u);
    EXPECT_EQ(b.GetIndexListEnabled(), 0u);
}

TEST_F(VertexBufferTest, CentreIsAppliedAfterTheMatrix) {
    CVertexBuffer vb(m_device.Get());
    EXPECT_TRUE(vb.SetCentre(10, 20, 30));
    // Scales by 2 and moves by 1, with the translation in the last row. Applied after the matrix,
    // the centre is added unscaled, 1 + 10 = 11; applied before it, x would be 2 x 10 + 1 = 21.
    D3DXMATRIX m(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 1, 1, 1);
    vb.ApplyCentre(&m);
    const D3DXMATRIX want(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 11, 21, 31, 1);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(m(r, c), want(r, c)) << r << "," << c;
}

} // namespace
