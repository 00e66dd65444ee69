/*
 * Declares the abstract interfaces through which a caller sets up and drives the renderer.
 * Direct3DCreate9 gives an IDirect3D9, its adapter and format queries guide the choice of
 * parameters, and CreateDevice turns those into a device. The device then creates textures,
 * buffers, declarations and shaders, keeps whatever was last bound or set, and draws from that
 * state: the draw calls name no buffer, texture or shader themselves. Every interface derives from
 * IUnknown and has a protected destructor, so objects end through Release and not through delete.
 */
#pragma once
// The graphics layer: a software Direct3D 9 device. Interfaces, methods and
// arguments keep Direct3D 9's names and meanings so the engine's device code
// reads as it was written; every call on a device and on its objects is
// serialised on the device's lock.

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/gfx/d3d9_errors.h"
#include "platform/gfx/d3d9_types.h"
#include "platform/module/module.h"

// These IDs are the layer's own values, not the SDK's, so an IID taken from the SDK header will
// not compare equal. The first field and the last byte count up together, 1 to 11, and a new
// interface needs a value not yet taken.
inline constexpr IID IID_IDirect3D9 = {0x5A1E0001, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x01}};
inline constexpr IID IID_IDirect3DDevice9 = {
    0x5A1E0002, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x02}};
inline constexpr IID IID_IDirect3DResource9 = {
    0x5A1E0003, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x03}};
inline constexpr IID IID_IDirect3DSurface9 = {
    0x5A1E0004, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x04}};
inline constexpr IID IID_IDirect3DBaseTexture9 = {
    0x5A1E0005, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x05}};
inline constexpr IID IID_IDirect3DTexture9 = {
    0x5A1E0006, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x06}};
inline constexpr IID IID_IDirect3DVertexBuffer9 = {
    0x5A1E0007, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x07}};
inline constexpr IID IID_IDirect3DIndexBuffer9 = {
    0x5A1E0008, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x08}};
inline constexpr IID IID_IDirect3DVertexDeclaration9 = {
    0x5A1E0009, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x09}};
inline constexpr IID IID_IDirect3DVertexShader9 = {
    0x5A1E000A, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x0A}};
inline constexpr IID IID_IDirect3DPixelShader9 = {
    0x5A1E000B, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x0B}};

// Declared ahead because GetDevice on the resources below names the device before its definition.
class IDirect3DDevice9;

// Base of surfaces, textures and buffers. Declarations and shaders are not resources and declare
// GetDevice for themselves.
class IDirect3DResource9 : public IUnknown {
public:
    // As in Direct3D 9, the device handed out carries a new reference that the caller must
    // release.
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual D3DRESOURCETYPE GetType() = 0;

protected:
    // Protected and non-virtual: deleting through an interface pointer does not compile, so the
    // concrete class has to destroy itself as its own type when its count runs out.
    ~IDirect3DResource9() = default;
};

class IDirect3DSurface9 : public IDirect3DResource9 {
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // A null rect locks the whole surface. Step from row to row by the pitch returned in
    // lockedRect, not by width times pixel size, since rows may be padded.
    virtual HRESULT LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) = 0;
    // Ends the lock; the pointer from LockRect must not be used after this.
    virtual HRESULT UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

// The type SetTexture and GetTexture work with, so binding does not depend on the kind of texture.
class IDirect3DBaseTexture9 : public IDirect3DResource9 {
public:
    // For a texture created with levels 0 this is the length of the full chain: 256x64 gives 9
    // levels, from 256x64 down to 1x1.
    virtual DWORD GetLevelCount() = 0;
    virtual void GenerateMipSubLevels() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
public:
    // Each level halves the one above and stops at 1 per side: level 7 of a 256x64 texture is 2x1.
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // The surface is a view of the level's own pixels, not a copy, and comes with a reference to
    // release.
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;

protected:
    ~IDirect3DTexture9() = default;
};

class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
public:
    // Offset and size are in bytes; 0 for both locks the whole buffer.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

class IDirect3DIndexBuffer9 : public IDirect3DResource9 {
public:
    // Bytes here too, not indices: to start at index 100 of a 16-bit buffer, pass offset 200.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DIndexBuffer9() = default;
};

class IDirect3DVertexDeclaration9 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    // With null elements only the count (terminator included) is written.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;

protected:
    ~IDirect3DVertexDeclaration9() = default;
};

// Shader objects: the byte code as it was created (GetFunction with a null
// data pointer answers the size in bytes).
class IDirect3DVertexShader9 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT GetFunction(void* data, UINT* sizeInBytes) = 0;

protected:
    ~IDirect3DVertexShader9() = default;
};

// Same methods as the vertex shader but an unrelated type, so passing a shader to the wrong stage
// fails to compile.
class IDirect3DPixelShader9 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT GetFunction(void* data, UINT* sizeInBytes) = 0;

protected:
    ~IDirect3DPixelShader9() = default;
};

// Constant register files of the two stages.
inline constexpr UINT kVertexShaderConstantsF = 256;
// Pixel float registers run from 0 to 223, fewer than the vertex stage has: a block of 4 starting
// at 220 is the last that fits.
inline constexpr UINT kPixelShaderConstantsF = 224;
// Both stages share the integer and boolean sizes. An integer register holds four values, so the
// 16 registers take 64 ints, while 16 boolean registers take 16 BOOLs.
inline constexpr UINT kShaderConstantsI = 16;
inline constexpr UINT kShaderConstantsB = 16;

class IDirect3DDevice9 : public IUnknown {
public:
    // Tells a caller whether the device is usable, lost, or lost but ready for Reset; poll it
    // after Present reports a lost device.
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual UINT GetAvailableTextureMem() = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT SetDialogBoxMode(BOOL enable) = 0;
    // Default-pool resources must be released first or the reset fails. The parameters are not
    // const because fields left at zero, such as a windowed back buffer size, are filled in for
    // the caller.
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
    // Null rects mean the whole source and the whole client area; a null destWindow means the
    // window named in the presentation parameters.
    virtual HRESULT Present(const RECT* sourceRect, const RECT* destRect, platform::window::HWND destWindow,
                            const void* dirtyRegion) = 0;
    // Adds a reference. One that is never released keeps the back buffer alive and blocks a later
    // Reset.
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                  IDirect3DSurface9** backBuffer) = 0;

    // Levels 0 asks for the full mip chain and 1 for no mips. The sharedHandle of the create calls
    // is reserved in plain Direct3D 9 and is passed as null.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, HANDLE* sharedHandle) = 0;
    // Length is in bytes. An fvf of 0 is right for a buffer whose layout comes from a vertex
    // declaration.
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) = 0;
    // The format sets the index width while length stays in bytes: 300 indices need 600 bytes at
    // 16 bits and 1200 at 32 bits.
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD multisampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                                       HANDLE* sharedHandle) = 0;
    // With discard set, the depth contents may be lost once another depth surface is bound.
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality, BOOL discard,
                                              IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, HANDLE* sharedHandle) = 0;
    // No count is passed, so the array must end with the D3DDECL_END element.
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) = 0;

    // Copies from system memory to the default pool, without scaling or format conversion.
    virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                  const POINT* destPoint) = 0;
    // Reads a render target back; destSurface must be in system memory and match its size and
    // format.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) = 0;
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
    virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;

    // Setting target 0 also resets the viewport to the full new target, so a custom viewport has
    // to be set afterwards. Target 0 cannot be null; the others can, to unbind them.
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) = 0;
    // Getters that hand out an object add a reference, here and for textures, streams, indices,
    // declarations and shaders.
    virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;

    // Scenes do not nest: each BeginScene needs its EndScene before the next one, with the draws
    // in between.
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // Count 0 with null rects clears the whole viewport; flags pick which of colour, depth and
    // stencil are written.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
    // Stores the light's values only; it has no effect until LightEnable turns that index on.
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    virtual HRESULT GetLight(DWORD index, D3DLIGHT9* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
    // Float-valued states travel as the bits of the float: 1.0f is passed as 0x3F800000, not as 1.
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    // The device keeps a reference to a bound texture; binding null to the stage lets it go.
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;

    // Counts primitives, not vertices: 10 triangles read 30 vertices as a list but 12 as a strip.
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    // baseVertexIndex is added to each index and may be negative: index 5 with base 100 reads
    // vertex 105. minVertexIndex and numVertices give the range of vertices used, counted before
    // the base is added.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::int32_t baseVertexIndex, UINT minVertexIndex,
                                         UINT numVertices, UINT startIndex, UINT primitiveCount) = 0;

    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) = 0;
    // Replaces the layout set by SetVertexDeclaration, and the reverse holds too: the last of the
    // two calls wins.
    virtual HRESULT SetFVF(DWORD fvf) = 0;
    virtual HRESULT GetFVF(DWORD* fvf) = 0;
    // Offset and stride are in bytes: with offset 64 and stride 32, vertex 3 starts at byte 160.
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* indices) = 0;
    virtual HRESULT GetIndices(IDirect3DIndexBuffer9** indices) = 0;

    // The code's size in bytes is passed beside it, so byte code from a game
    // is read only within what it holds.
    virtual HRESULT CreateVertexShader(const DWORD* function, UINT sizeInBytes, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT CreatePixelShader(const DWORD* function, UINT sizeInBytes, IDirect3DPixelShader9** shader) = 0;
    // Null goes back to the fixed-function vertex stage.
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT GetVertexShader(IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
    // F and I count four-component registers, B single booleans.
    virtual HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) = 0;
    // The array must hold four floats for each register: count 3 writes 12 floats.
    virtual HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) = 0;
    virtual HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) = 0;
    virtual HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
    virtual HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) = 0;
    virtual HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) = 0;
    virtual HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
    virtual HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

class IDirect3D9 : public IUnknown {
public:
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    // Modes are counted per format, so the mode index given to EnumAdapterModes must stay below
    // the count for that same format.
    virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                                    BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) = 0;
    // Valid multisampleQuality values run from 0 to one less than the number written to
    // qualityLevels.
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                               D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    // Like Reset, may write the back buffer values it settled on into parameters.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, platform::window::HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;

protected:
    ~IDirect3D9() = default;
};

namespace platform::gfx {

// The entry point "d3d9.dll" exports: a new IDirect3D9 for SDK version 32,
// null for any other version.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
using Direct3DCreate9Function = IDirect3D9* (*)(UINT sdkVersion);

// The functions of the built-in "d3d9.dll" record, and whether the record is
// offered (tests may take it away).
const platform::module::ExportEntry* D3d9Exports(std::size_t* count);
bool D3d9Available();

// The rows of each draw are split over this many workers (1 to 64); the
// picture is the same for every count.
void SetWorkerCount(std::uint32_t count);
std::uint32_t GetWorkerCount();

} // namespace platform::gfx
