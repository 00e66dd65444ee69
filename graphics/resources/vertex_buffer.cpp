// CVertexBuffer: CPU blocks, Direct3D buffers, copy and swap.

#include "graphics/resources/vertex_buffer.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

using platform::com::ComPtr;

namespace {

// Keeps an object's geometry in CPU memory and builds the Direct3D buffers from it. The Alloc
// methods size and clear the blocks, callers write through GetVertex and GetIndex, and the Create
// methods copy the result to the device. Later edits to the blocks reach the device only through
// another Create call. A lost device costs just the Direct3D buffers; the CPU blocks survive and
// feed the rebuild on reset.
constexpr std::uint64_t kBlockAlign = 16;
// Direct3D buffer lengths are 32-bit.
constexpr std::uint64_t kMaxBufferBytes = std::numeric_limits<UINT>::max();

// Rounds up to the next multiple of 16: 20 bytes give 32, and 16 stay 16. The callers cap the size
// at 32 bits, so the sum cannot overflow, but the largest size rounds to 2^32 and needs the 64-bit
// result.
std::uint64_t RoundedCapacity(std::uint64_t bytes) {
    return (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
}

} // namespace

CVertexBuffer::CVertexBuffer(IDirect3DDevice9* device) : m_device(device) {}

CVertexBuffer::~CVertexBuffer() {
    FreeBlocks();
    m_indexBuffer.Reset();
    m_vertexBuffer.Reset();
}

void CVertexBuffer::FreeBlocks() {
    m_vertexData.reset();
    m_indexData.reset();
    // The capacities must go to zero with the blocks: otherwise the next Alloc call would take the
    // missing block for one that is large enough and clear through a null pointer.
    m_vertexCapacity = m_indexCapacity = 0;
    m_vertexCount = m_vertexDataSize = m_indexCount = 0;
}

bool CVertexBuffer::OnLostDevice() {
    m_vertexBuffer.Reset();
    m_indexBuffer.Reset();
    return true;
}

bool CVertexBuffer::OnResetDevice() {
    // Both results are dropped because a buffer without geometry is a normal case: each call then
    // returns false at its first test.
    CreateVertexBuffer();
    CreateIndexBuffer();
    return true;
}

bool CVertexBuffer::AllocVertices(std::uint32_t format, std::uint64_t count, std::uint64_t stride) {
    // Dividing the limit avoids a product that could overflow. With a stride of 24 the largest
    // count let through is 178956970.
    if (count == 0 || stride == 0 || count > kMaxBufferBytes / stride)
        return false;
    const std::uint64_t size = count * stride;
    if (m_vertexCapacity < size) {
        const std::uint64_t capacity = RoundedCapacity(size);
        // The members change only after the allocation succeeds, so a failure leaves the old
        // geometry whole. Growing frees the old block, and pointers taken from GetVertex before it
        // are then invalid.
        std::uint8_t* block = new (std::nothrow) std::uint8_t[capacity];
        if (block == nullptr)
            return false;
        m_vertexData.reset(block);
        m_vertexCapacity = capacity;
    }
    m_vertexCount = count;
    m_vertexStride = stride;
    m_vertexDataSize = size;
    m_vertexFormat = format;
    // Clears the whole capacity, not just the new size, so a reused block keeps nothing of a
    // longer earlier geometry. Vertices must therefore be written after this call.
    std::memset(m_vertexData.get(), 0, m_vertexCapacity);
    return true;
}

bool CVertexBuffer::AllocIndices(std::uint64_t count) {
    // Four bytes for each CPU index, though the Direct3D buffer takes two.
    if (count == 0 || count > kMaxBufferBytes / 4)
        return false;
    const std::uint64_t size = count * 4;
    if (m_indexCapacity < size) {
        const std::uint64_t capacity = RoundedCapacity(size);
        // The capacity is in bytes and the array in 32-bit elements: 5 indices need 20 bytes,
        // rounded to 32, so 8 elements.
        std::uint32_t* block = new (std::nothrow) std::uint32_t[capacity / 4];
        if (block == nullptr)
            return false;
        m_indexData.reset(block);
        m_indexCapacity = capacity;
    }
    m_indexCount = count;
    std::memset(m_indexData.get(), 0, m_indexCapacity);
    return true;
}

void* CVertexBuffer::GetVertex(std::uint64_t i) {
    if (i >= m_vertexCount || !m_vertexData)
        return nullptr;
    // The stride is in bytes and the block is a byte array, so this is a plain byte offset.
    return m_vertexData.get() + i * m_vertexStride;
}

std::uint32_t* CVertexBuffer::GetIndex(std::uint64_t i) {
    if (i >= m_indexCount || !m_indexData)
        return nullptr;
    return m_indexData.get() + i;
}

bool CVertexBuffer::SetCentre(float x, float y, float z) {
    m_centre[0] = x;
    m_centre[1] = y;
    m_centre[2] = z;
    return true;
}

void CVertexBuffer::ApplyCentre(D3DXMATRIX* matrix) const {
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, m_centre[0], m_centre[1], m_centre[2]);
    // With D3DX row vectors the right-hand factor acts last, so scaling or rotation already in the
    // matrix does not alter the centre's offset.
    D3DXMatrixMultiply(matrix, matrix, &translation);
}

bool CVertexBuffer::CreateVertexBuffer() {
    if (m_vertexCount == 0 || !m_vertexData || m_device == nullptr)
        return false;
    // Filled as a local first: on an early return it releases itself and the member keeps the
    // buffer it had.
    ComPtr<IDirect3DVertexBuffer9> buffer;
    if (FAILED(m_device->CreateVertexBuffer(static_cast<UINT>(m_vertexDataSize), D3DUSAGE_WRITEONLY, m_vertexFormat,
                                            D3DPOOL_DEFAULT, buffer.ReleaseAndGetAddressOf(), nullptr)))
        return false;
    void* data = nullptr;
    if (FAILED(buffer->Lock(0, 0, &data, 0)) || data == nullptr)
        return false;
    // Copies the used bytes only, not the rounded capacity; the buffer was created with exactly
    // this size.
    std::memcpy(data, m_vertexData.get(), static_cast<std::size_t>(m_vertexDataSize));
    buffer->Unlock();
    m_vertexBuffer = std::move(buffer);
    return true;
}

bool CVertexBuffer::CreateIndexBuffer() {
    if (m_indexCount == 0 || !m_indexData || m_device == nullptr)
        return false;
    ComPtr<IDirect3DIndexBuffer9> buffer;
    if (FAILED(m_device->CreateIndexBuffer(static_cast<UINT>(m_indexCount * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                           D3DPOOL_DEFAULT, buffer.ReleaseAndGetAddressOf(), nullptr)))
        return false;
    void* data = nullptr;
    if (FAILED(buffer->Lock(0, 0, &data, 0)) || data == nullptr)
        return false;
    auto* out = static_cast<std::uint8_t*>(data);
    for (std::uint64_t i = 0; i < m_indexCount; ++i) {
        // Drops the owner's high bits: 0x03000012, vertex 18 of tile 3, is written as 0x0012.
        const std::uint16_t low = static_cast<std::uint16_t>(m_indexData[i] & 0xFFFF);
        std::memcpy(out + i * 2, &low, 2);
    }
    buffer->Unlock();
    m_indexBuffer = std::move(buffer);
    return true;
}

bool CVertexBuffer::CreateBuffers() {
    // Two separate calls, so the index buffer is tried even when the vertex buffer fails.
    const bool vertices = CreateVertexBuffer();
    const bool indices = CreateIndexBuffer();
    return vertices && indices;
}

CVertexBuffer& CVertexBuffer::operator=(const CVertexBuffer& other) {
    if (this == &other || m_device != other.m_device)
        return *this;
    std::memcpy(m_centre, other.m_centre, sizeof m_centre);
    m_primitiveType = other.m_primitiveType;
    m_geometryReady = other.m_geometryReady;
    m_indexListEnabled = other.m_indexListEnabled;
    // Zeroes counts and capacities, so if an allocation below fails that part stays empty instead
    // of keeping old geometry.
    FreeBlocks();
    if (other.m_vertexCount != 0 && other.m_vertexData &&
        AllocVertices(other.m_vertexFormat, other.m_vertexCount, other.m_vertexStride)) {
        std::memcpy(m_vertexData.get(), other.m_vertexData.get(), static_cast<std::size_t>(m_vertexDataSize));
        CreateVertexBuffer();
    }
    if (other.m_indexCount != 0 && other.m_indexData && AllocIndices(other.m_indexCount)) {
        // Copies all 32 bits of each index, so tile numbers in the high bits survive.
        std::memcpy(m_indexData.get(), other.m_indexData.get(), static_cast<std::size_t>(m_indexCount * 4));
        CreateIndexBuffer();
    }
    return *this;
}

void CVertexBuffer::Swap(CVertexBuffer& other) {
    // The device goes along with the buffers made on it. No data is copied, so pointers into the
    // blocks stay valid but now belong to the other object. A new member has to be added to this
    // list too.
    std::swap(m_device, other.m_device);
    std::swap(m_vertexBuffer, other.m_vertexBuffer);
    std::swap(m_indexBuffer, other.m_indexBuffer);
    std::swap(m_vertexData, other.m_vertexData);
    std::swap(m_indexData, other.m_indexData);
    std::swap(m_vertexCapacity, other.m_vertexCapacity);
    std::swap(m_indexCapacity, other.m_indexCapacity);
    std::swap(m_vertexCount, other.m_vertexCount);
    std::swap(m_vertexStride, other.m_vertexStride);
    std::swap(m_vertexDataSize, other.m_vertexDataSize);
    std::swap(m_indexCount, other.m_indexCount);
    std::swap(m_centre, other.m_centre);
    std::swap(m_primitiveType, other.m_primitiveType);
    std::swap(m_vertexFormat, other.m_vertexFormat);
    std::swap(m_geometryReady, other.m_geometryReady);
    std::swap(m_indexListEnabled, other.m_indexListEnabled);
}
