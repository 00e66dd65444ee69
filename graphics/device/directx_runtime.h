#pragma once
// CDirectXRuntime: the DirectX libraries loaded at run time and the root
// interfaces made from them. One instance is shared by the adapter
// information and the device.

#include <cstdint>

#include "core/memory/ref_object.h"
#include "core/system/library.h"
#include "platform/gfx/d3d9.h"

// The bits of Unload.
namespace RuntimeUnload {
inline constexpr std::uint32_t Dxgi = 0x01;
inline constexpr std::uint32_t Direct3D9 = 0x02;
inline constexpr std::uint32_t D3d10 = 0x04;
inline constexpr std::uint32_t D3d10_1 = 0x08;
inline constexpr std::uint32_t D3d11 = 0x10;
inline constexpr std::uint32_t DxgiFactories = 0x40;
inline constexpr std::uint32_t Direct3D9Only = 0x80;
} // namespace RuntimeUnload

class CDirectXRuntime : public CRefObject {
public:
    enum Library : std::uint32_t { kDxgi, kD3d9, kD3d10, kD3d10_1, kD3d11, kLibraryCount };

    CDirectXRuntime();
    ~CDirectXRuntime() override;

    HRESULT LoadDirect3D9();
    HRESULT LoadDxgi();
    // Versions 10.0, 10.1 and 11.0 as (major << 8 | minor).
    HRESULT GetDeviceCreateFunction(std::uint32_t major, std::uint32_t minor, FARPROC* function);
    void Unload(std::uint32_t flags);

    IDirect3D9* GetDirect3D9() const { return m_direct3D9; }
    IUnknown* GetDxgiFactory() const { return m_dxgiFactory; }
    IUnknown* GetDxgiFactory1() const { return m_dxgiFactory1; }
    HMODULE GetModule(Library library) const { return m_modules[library]; }

private:
    void FreeModule(Library library);

    HMODULE m_modules[kLibraryCount] = {};
    DllApiTable m_api = {};
    IDirect3D9* m_direct3D9 = nullptr;
    IUnknown* m_dxgiFactory = nullptr;
    IUnknown* m_dxgiFactory1 = nullptr;
};
