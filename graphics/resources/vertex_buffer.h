#pragma once
// CVertexBuffer: the vertices and indices of one drawn object, kept as a CPU
// copy that the engine edits and as default-pool Direct3D buffers built from
// it (again after every reset).
//
// The CPU blocks are zero beyond the data and their capacities are multiples
// of 16 bytes. The Direct3D index buffer holds the low 16 bits of each CPU
// index; the high bits are the owner's (a tiled texture keeps its tile number
// in bits 24-31).

#include <cstdint>
#include <memory>

#include "graphics/resources/device_resource.h"
#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_math.h"

class CVertexBuffer : public IDeviceResource {
public:
    // The device is borrowed: it must outlive the buffer.
    explicit CVertexBuffer(IDirect3DDevice9* device);
    ~CVertexBuffer() override;
    CVertexBuffer(const CVertexBuffer&) = delete;

    // Releases the vertex buffer, then the index buffer; true.
    bool OnLostDevice() override;
    // Builds both again from the CPU copy; true even when one was not built
    // (drawing the buffer then fails).
    bool OnResetDevice() override;

    // False for a zero count or stride, or a size that cannot be had. The
    // block grows only when it is too small; the whole block is zeroed.
    bool AllocVertices(std::uint32_t format, std::uint64_t count, std::uint64_t stride);
    bool AllocIndices(std::uint64_t count);
    // Null when i is not below the count.
    void* GetVertex(std::uint64_t i);
    std::uint32_t* GetIndex(std::uint64_t i);

    bool SetCentre(float x, float y, float z);
    // matrix := matrix x translation(centre).
    void ApplyCentre(D3DXMATRIX* matrix) const;

    // Default-pool buffers from the CPU copy; the new one replaces the old
    // only when it was filled.
    bool CreateVertexBuffer();
    bool CreateIndexBuffer();
    bool CreateBuffers();

    // Copies geometry and settings from another buffer of the same device and
    // builds the Direct3D buffers anew; nothing for itself or another device.
    CVertexBuffer& operator=(const CVertexBuffer& other);
    void Swap(CVertexBuffer& other);

    IDirect3DDevice9* GetDevice() const { return m_device; }
    IDirect3DVertexBuffer9* GetVertexBuffer() const { return m_vertexBuffer.Get(); }
    IDirect3DIndexBuffer9* GetIndexBuffer() const { return m_indexBuffer.Get(); }
    std::uint64_t GetVertexCount() const { return m_vertexCount; }
    std::uint64_t GetVertexStride() const { return m_vertexStride; }
    std::uint64_t GetVertexDataSize() const { return m_vertexDataSize; }
    std::uint64_t GetVertexCapacity() const { return m_vertexCapacity; }
    std::uint64_t GetIndexCount() const { return m_indexCount; }
    std::uint64_t GetIndexCapacity() const { return m_indexCapacity; }
    std::uint32_t GetVertexFormat() const { return m_vertexFormat; }
    const float* GetCentre() const { return m_centre; }
    std::uint32_t GetPrimitiveType() const { return m_primitiveType; }
    void SetPrimitiveType(std::uint32_t type) { m_primitiveType = type; }
    // Nonzero once a builder has filled vertices and indices.
    std::uint32_t GetGeometryReady() const { return m_geometryReady; }
    void SetGeometryReady(std::uint32_t ready) { m_geometryReady = ready; }
    // Nonzero (the start value): drawing goes through the index list.
    std::uint32_t GetIndexListEnabled() const { return m_indexListEnabled; }
    void SetIndexListEnabled(std::uint32_t enabled) { m_indexListEnabled = enabled; }

private:
    void FreeBlocks();

    IDirect3DDevice9* m_device;
    platform::com::ComPtr<IDirect3DVertexBuffer9> m_vertexBuffer;
    platform::com::ComPtr<IDirect3DIndexBuffer9> m_indexBuffer;
    std::unique_ptr<std::uint8_t[]> m_vertexData;
    std::unique_ptr<std::uint32_t[]> m_indexData;
    std::uint64_t m_vertexCapacity = 0;
    std::uint64_t m_indexCapacity = 0;
    std::uint64_t m_vertexCount = 0;
    std::uint64_t m_vertexStride = 0;
    std::uint64_t m_vertexDataSize = 0;
    std::uint64_t m_indexCount = 0;
    float m_centre[3] = {0.0f, 0.0f, 0.0f};
    std::uint32_t m_primitiveType = D3DPT_TRIANGLELIST;
    std::uint32_t m_vertexFormat = 0;
    std::uint32_t m_geometryReady = 0;
    std::uint32_t m_indexListEnabled = 1;
};
