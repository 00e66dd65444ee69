/*
 * Loads DirectX libraries on request and keeps their module handles and the root interfaces made
 * from them until Unload or the destructor lets go. A load method returns at once when its
 * interface exists and reuses a module already in memory, so it can be called before each use.
 * Interfaces must be released before the module holding their code is freed, and both release
 * paths keep that order. Device creation functions leave as bare addresses, valid while their
 * module stays loaded.
 */
#include "graphics/device/directx_runtime.h"

namespace {

constexpr UINT kSdkVersion = 32;

// Indexed by CDirectXRuntime::Library, so the order must match that enum.
const char16_t* const kLibraryNames[] = {u"dxgi.dll", u"d3d9.dll", u"d3d10.dll", u"d3d10_1.dll", u"d3d11.dll"};

// The DXGI factory interfaces, asked for by id only.
constexpr IID kIidDxgiFactory = {0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};
constexpr IID kIidDxgiFactory1 = {0x770AAE78, 0xF26F, 0x4DBA, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};

using CreateFactoryFunction = HRESULT (*)(REFIID iid, void** factory);

// Nulls the caller's pointer too, so a second call does nothing and the load methods see that the
// interface must be made again.
template <class T> void ReleaseInterface(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

CDirectXRuntime::CDirectXRuntime() {
    GetDllApiTable(&m_api);
}

CDirectXRuntime::~CDirectXRuntime() {
    ReleaseInterface(m_dxgiFactory1);
    ReleaseInterface(m_dxgiFactory);
    ReleaseInterface(m_direct3D9);
    // The unsigned counter is tested before it drops, so i runs from kLibraryCount - 1 to 0 and
    // the wrapped value is not used.
    for (std::uint32_t i = kLibraryCount; i-- > 0;)
        FreeModule(static_cast<Library>(i));
}

void CDirectXRuntime::FreeModule(Library library) {
    if (m_modules[library] != nullptr) {
        m_api.FreeLibrary(m_modules[library]);
        m_modules[library] = nullptr;
    }
}

HRESULT CDirectXRuntime::LoadDirect3D9() {
    if (m_direct3D9 != nullptr)
        return S_OK;
    if (m_modules[kD3d9] == nullptr) {
        m_modules[kD3d9] = m_api.LoadLibraryW(kLibraryNames[kD3d9]);
        if (m_modules[kD3d9] == nullptr)
            return E_NOTIMPL;
    }
    auto create = reinterpret_cast<platform::gfx::Direct3DCreate9Function>(
        m_api.GetProcAddress(m_modules[kD3d9], "Direct3DCreate9"));
    if (create == nullptr)
        return E_NOTIMPL;
    m_direct3D9 = create(kSdkVersion);
    return m_direct3D9 != nullptr ? S_OK : E_FAIL;
}

HRESULT CDirectXRuntime::LoadDxgi() {
    if (m_dxgiFactory != nullptr || m_dxgiFactory1 != nullptr)
        return S_OK;
    if (m_modules[kDxgi] == nullptr) {
        m_modules[kDxgi] = m_api.LoadLibraryW(kLibraryNames[kDxgi]);
        if (m_modules[kDxgi] == nullptr)
            return E_NOTIMPL;
    }
    auto create = reinterpret_cast<CreateFactoryFunction>(m_api.GetProcAddress(m_modules[kDxgi], "CreateDXGIFactory"));
    if (create == nullptr)
        return E_NOTIMPL;
    const HRESULT hr = create(kIidDxgiFactory, reinterpret_cast<void**>(&m_dxgiFactory));
    if (FAILED(hr))
        return hr;
    auto create1 =
        reinterpret_cast<CreateFactoryFunction>(m_api.GetProcAddress(m_modules[kDxgi], "CreateDXGIFactory1"));
    // The second factory is optional: its result is dropped, so S_OK can come with GetDxgiFactory1
    // still null.
    if (create1 != nullptr)
        create1(kIidDxgiFactory1, reinterpret_cast<void**>(&m_dxgiFactory1));
    return S_OK;
}

HRESULT CDirectXRuntime::GetDeviceCreateFunction(std::uint32_t major, std::uint32_t minor, FARPROC* function) {
    Library library;
    const char* name;
    // Version 10.1 gives 0x0A00 | 1 = 0x0A01; 11.1 would give 0x0B01 and is refused.
    switch (major << 8 | minor) {
    case 0x0A00:
        library = kD3d10;
        name = "D3D10CreateDevice";
        break;
    case 0x0A01:
        library = kD3d10_1;
        name = "D3D10CreateDevice1";
        break;
    case 0x0B00:
        library = kD3d11;
        name = "D3D11CreateDevice";
        break;
    default:
        return E_NOTIMPL;
    }
    if (function == nullptr)
        return E_POINTER;
    if (m_modules[library] == nullptr) {
        m_modules[library] = m_api.LoadLibraryW(kLibraryNames[library]);
        if (m_modules[library] == nullptr)
            return E_NOTIMPL;
    }
    *function = m_api.GetProcAddress(m_modules[library], name);
    return *function != nullptr ? S_OK : E_NOTIMPL;
}

void CDirectXRuntime::Unload(std::uint32_t flags) {
    // Dxgi (0x01) releases the factories and frees the library below, while DxgiFactories (0x40)
    // stops after the release, so LoadDxgi can make new ones from the same module.
    if (flags & (RuntimeUnload::Dxgi | RuntimeUnload::DxgiFactories)) {
        ReleaseInterface(m_dxgiFactory1);
        ReleaseInterface(m_dxgiFactory);
    }
    if (flags & (RuntimeUnload::Direct3D9 | RuntimeUnload::Direct3D9Only))
        ReleaseInterface(m_direct3D9);
    if (flags & RuntimeUnload::D3d11)
        FreeModule(kD3d11);
    if (flags & RuntimeUnload::D3d10_1)
        FreeModule(kD3d10_1);
    if (flags & RuntimeUnload::D3d10)
        FreeModule(kD3d10);
    if (flags & RuntimeUnload::Direct3D9)
        FreeModule(kD3d9);
    if (flags & RuntimeUnload::Dxgi)
        FreeModule(kDxgi);
}
