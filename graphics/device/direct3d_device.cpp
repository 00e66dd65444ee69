/*
 * Creates the Direct3D 9 device with the contexts and factory that depend on it, and brings it
 * back after a loss or a change of settings. Construction takes a reference on the runtime, tries
 * several sets of behaviour flags and then builds the parts. Later changes of size or mode store
 * new present parameters and go through ResetDevice, which tells the parts before and after the
 * reset. A device that is still lost cannot be reset, so callers poll or try again.
 */
#include "graphics/device/direct3d_device.h"

#include "graphics/device/directx_exception.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/render_context.h"
#include "graphics/resources/resource_factory.h"
#include "platform/time/time.h"

namespace {

// Behaviour rows in the order they are tried: mixed and software vertex
// processing, first multithreaded.
constexpr DWORD kCreateRows[] = {
    D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED,
    D3DCREATE_MIXED_VERTEXPROCESSING,
    D3DCREATE_SOFTWARE_VERTEXPROCESSING,
};

constexpr std::uint32_t kLinearCopyMode = 2;
constexpr std::uint32_t kPointCopyMode = 1;
constexpr std::uint32_t kLostPollMilliseconds = 33;

// S_OK means the device works now; D3DERR_DEVICENOTRESET means the loss is over and Reset may be
// called. D3DERR_DEVICELOST fails the test because a reset cannot succeed yet.
bool IsUsableOrResettable(HRESULT hr) {
    return hr == S_OK || hr == D3DERR_DEVICENOTRESET;
}

} // namespace

CDirect3DDevice::CDirect3DDevice(platform::window::HWND window, CDirect3DInfo* info)
    : CGraphicsDevice(window, info != nullptr ? &info->GetSettings() : nullptr, nullptr) {
    Construct(info, nullptr);
}

CDirect3DDevice::CDirect3DDevice(platform::window::HWND window, CDirect3DInfo* info, IDevicePartsMaker* parts)
    : CGraphicsDevice(window, info != nullptr ? &info->GetSettings() : nullptr, nullptr) {
    Construct(info, parts);
}

void CDirect3DDevice::Construct(CDirect3DInfo* info, IDevicePartsMaker* parts) {
    m_lock = &m_section;
    // Checked before any reference is taken, so this throw leaves nothing to undo.
    if (info == nullptr || info->GetRuntime() == nullptr)
        throw directx_exception(2, static_cast<std::uint32_t>(E_NOINTERFACE));
    m_runtime = info->GetRuntime();
    m_runtime->AddRef();
    // DXGI only serves the start-up report.
    m_runtime->Unload(RuntimeUnload::Dxgi);
    m_adapterIndex = info->GetAdapterIndex();
    const HRESULT hr = CreateDevice(info, parts);
    if (FAILED(hr)) {
        // A constructor that throws does not run its own destructor, so the raw references to the
        // device, factory and runtime would leak without this call.
        ReleaseAll();
        throw directx_exception(5, static_cast<std::uint32_t>(hr));
    }
}

CDirect3DDevice::~CDirect3DDevice() {
    ReleaseAll();
}

// The contexts and the factory go before the device they work on, and the runtime goes last. Raw
// pointers are nulled on the way, so a second call does nothing.
void CDirect3DDevice::ReleaseAll() {
    m_renderContext.reset();
    if (m_resourceFactory != nullptr) {
        m_resourceFactory->Release();
        m_resourceFactory = nullptr;
    }
    m_drawContext.reset();
    if (m_d3dDevice != nullptr) {
        m_d3dDevice->Release();
        m_d3dDevice = nullptr;
    }
    if (m_runtime != nullptr) {
        m_runtime->Release();
        m_runtime = nullptr;
    }
}

// A failure may leave the device and some parts already made; Construct then cleans up through
// ReleaseAll.
HRESULT CDirect3DDevice::CreateDevice(CDirect3DInfo* info, IDevicePartsMaker* parts) {
    if (info == nullptr)
        return E_POINTER;
    if (!info->Validate() || !SetDisplaySettings(&info->GetSettings()))
        return E_FAIL;
    IDirect3D9* d3d = GetDirect3D9();
    if (d3d == nullptr)
        return E_FAIL;
    D3DPRESENT_PARAMETERS parameters = info->GetPresentParameters();
    parameters.hDeviceWindow = m_window;

    D3DCAPS9 caps = {};
    HRESULT hr = d3d->GetDeviceCaps(m_adapterIndex, D3DDEVTYPE_HAL, &caps);
    if (FAILED(hr))
        return hr;
    std::uint32_t behaviour = info->GetAdapterWord();
    // The low word holds the major and minor version: 0x0101 is shader 1.1 and passes, while
    // 0x0000 means no vertex shaders in hardware and forces software processing.
    if ((caps.VertexShaderVersion & 0xFFFF) < 0x0100) {
        behaviour |= AdapterWord::SoftwareOnly;
        if (parameters.EnableAutoDepthStencil &&
            !info->IsDepthStencilFormatSupported(parameters.AutoDepthStencilFormat))
            parameters.AutoDepthStencilFormat = D3DFMT_D16;
    }
    // Only the rows' flags reach Direct3D; the adapter word's other bits stay here.
    const bool softwareOnly = (behaviour & AdapterWord::SoftwareOnly) != 0;
    hr = E_FAIL;
    // With SoftwareOnly set the two mixed rows are skipped, which leaves software multithreaded
    // and then plain software. Otherwise all four may be tried, and the last failure is the one
    // returned.
    for (DWORD flags : kCreateRows) {
        if (softwareOnly && (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) == 0)
            continue;
        // CreateDevice may write to the parameters it is given, so each row starts from a fresh
        // copy and only the copy that succeeded is kept.
        D3DPRESENT_PARAMETERS attempt = parameters;
        hr = d3d->CreateDevice(m_adapterIndex, D3DDEVTYPE_HAL, m_window, flags, &attempt, &m_d3dDevice);
        if (SUCCEEDED(hr)) {
            parameters = attempt;
            m_behaviorFlags = flags;
            break;
        }
        m_d3dDevice = nullptr;
    }
    if (FAILED(hr))
        return hr;
    m_presentParameters = parameters;

    if (parts != nullptr)
        m_renderContext = parts->CreateRenderContext(this);
    else
        m_renderContext = std::make_unique<CRenderContext>(this);
    if (m_renderContext == nullptr)
        return E_NOTIMPL;
    m_resourceFactory = new CResourceFactory(*this);
    if (parts != nullptr)
        m_drawContext = parts->CreateDrawContext(this);
    else
        m_drawContext = std::make_unique<CDrawContext>(this);
    if (m_drawContext == nullptr)
        return E_NOTIMPL;

    // Only E_NOTIMPL leads to the point copy; another failure of the linear mode ends creation.
    hr = m_renderContext->SelectRenderMode(kLinearCopyMode);
    if (hr == E_NOTIMPL)
        hr = m_renderContext->SelectRenderMode(kPointCopyMode);
    if (FAILED(hr))
        return hr;
    ApplyDefaultStates();
    return S_OK;
}

HRESULT CDirect3DDevice::ResetDevice() {
    if (m_d3dDevice == nullptr)
        return E_FAIL;
    // Asked before the parts are told anything: a device that is still lost returns its code below
    // with the parts untouched.
    const HRESULT level = m_d3dDevice->TestCooperativeLevel();
    if (level == D3DERR_DRIVERINTERNALERROR)
        throw directx_exception(12, static_cast<std::uint32_t>(level), u"D3DERR_DRIVERINTERNALERROR");
    if (!IsUsableOrResettable(level))
        return level;
    // Direct3D 9 refuses a reset while default-pool resources exist, so the parts hear of the loss
    // first. They are told of the return in the opposite order: render context, draw context,
    // factory.
    if (m_resourceFactory != nullptr)
        m_resourceFactory->OnLostDevice();
    if (m_drawContext != nullptr)
        m_drawContext->OnLostDevice();
    if (m_renderContext != nullptr)
        m_renderContext->OnLostDevice();
    // Reset may change its argument, so a copy is passed and the stored parameters stay as they
    // were asked for.
    D3DPRESENT_PARAMETERS parameters = m_presentParameters;
    const HRESULT hr = m_d3dDevice->Reset(&parameters);
    // The parts have heard OnLostDevice but not OnResetDevice here. The next try sends
    // OnLostDevice again, so they must accept it twice in a row.
    if (FAILED(hr))
        return hr;
    if (m_renderContext != nullptr)
        m_renderContext->OnResetDevice();
    // A reset puts render, sampler and texture stage states back to Direct3D's own defaults, so
    // the engine's are set again.
    ApplyDefaultStates();
    if (m_drawContext != nullptr)
        m_drawContext->OnResetDevice();
    if (m_resourceFactory != nullptr)
        m_resourceFactory->OnResetDevice();
    return S_OK;
}

bool CDirect3DDevice::RestoreDevice() {
    if (m_d3dDevice == nullptr)
        return false;
    // Resets only when the device asks for it. A working device answers true at once, and one
    // still lost answers false so that the caller can try later.
    const HRESULT level = m_d3dDevice->TestCooperativeLevel();
    if (level == D3DERR_DEVICENOTRESET)
        return SUCCEEDED(ResetDevice());
    return level == S_OK;
}

bool CDirect3DDevice::IsDisplayModeSupported(std::uint32_t width, std::uint32_t height) {
    IDirect3D9* d3d = GetDirect3D9();
    if (d3d == nullptr)
        return false;
    const UINT count = d3d->GetAdapterModeCount(m_adapterIndex, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode = {};
        // The size alone decides: the refresh rate is ignored, and only modes in X8R8G8B8 are
        // looked at.
        if (SUCCEEDED(d3d->EnumAdapterModes(m_adapterIndex, D3DFMT_X8R8G8B8, i, &mode)) && mode.Width == width &&
            mode.Height == height)
            return true;
    }
    return false;
}

bool CDirect3DDevice::ChangeDisplaySettings(const DisplaySettings* settings) {
    if (settings == nullptr)
        return false;
    // The temporary info builds its present parameters from the settings in its constructor; the
    // device's own settings stay untouched until TakeDisplaySettings.
    CDirect3DInfo info(m_runtime, settings);
    if (!info.Validate())
        return false;
    return TakeDisplaySettings(info);
}

bool CDirect3DDevice::ApplyDisplaySettings(CDirect3DInfo* info) {
    if (info == nullptr)
        return false;
    const D3DPRESENT_PARAMETERS& next = info->GetPresentParameters();
    // Validation runs only when the back buffer size changes: going from 800x600 to 1024x768 is
    // checked, a new multisample type at the same size is not.
    if ((next.BackBufferWidth != m_presentParameters.BackBufferWidth ||
         next.BackBufferHeight != m_presentParameters.BackBufferHeight) &&
        !info->Validate())
        return false;
    return TakeDisplaySettings(*info);
}

bool CDirect3DDevice::TakeDisplaySettings(const CDirect3DInfo& info) {
    // Settings the resolver refuses change nothing: the next reset still
    // brings back the device of the settings kept.
    if (!SetDisplaySettings(&info.GetSettings()))
        return false;
    m_presentParameters = info.GetPresentParameters();
    m_presentParameters.hDeviceWindow = m_window;
    return SUCCEEDED(ResetDevice());
}

bool CDirect3DDevice::SetFullScreen(bool full) {
    if ((m_displaySettings.m_fullScreen != 0) == full)
        return true;
    // The flag follows the mode the device is in, so that the switch can be
    // undone; a failed reset keeps the parameters of the mode it left.
    const D3DPRESENT_PARAMETERS before = m_presentParameters;
    m_presentParameters.Windowed = full ? 0 : 1;
    // Direct3D 9 requires a refresh rate of 0 in windowed mode.
    m_presentParameters.FullScreen_RefreshRateInHz = full ? m_displaySettings.m_refreshRate : 0;
    if (FAILED(ResetDevice())) {
        m_presentParameters = before;
        return false;
    }
    m_displaySettings.m_fullScreen = full ? 1 : 0;
    return true;
}

bool CDirect3DDevice::IsFullScreen() {
    return m_displaySettings.m_fullScreen != 0;
}

HRESULT CDirect3DDevice::SelectRenderMode(std::uint32_t mode) {
    if (m_renderContext == nullptr)
        return E_FAIL;
    return m_renderContext->SelectRenderMode(mode);
}

std::uint32_t CDirect3DDevice::GetAvailableTextureMem() {
    return m_d3dDevice != nullptr ? m_d3dDevice->GetAvailableTextureMem() : 0;
}

bool CDirect3DDevice::IsDeviceReady() {
    return m_d3dDevice != nullptr && m_d3dDevice->TestCooperativeLevel() == S_OK;
}

bool CDirect3DDevice::WaitForDevice(std::int32_t timeout) {
    if (m_d3dDevice == nullptr)
        return false;
    HRESULT hr = m_d3dDevice->TestCooperativeLevel();
    if (IsUsableOrResettable(hr))
        return true;
    // Without a time limit the device is polled every 33 ms. The loop ends on a code other than
    // D3DERR_DEVICELOST, so a driver error gives false instead of endless waiting.
    if (timeout == -1) {
        while (hr == D3DERR_DEVICELOST) {
            platform::time::Sleep(kLostPollMilliseconds);
            hr = m_d3dDevice->TestCooperativeLevel();
        }
        return IsUsableOrResettable(hr);
    }
    const std::uint32_t start = platform::time::GetTickCount();
    for (;;) {
        // The sleep comes before the time check, so even a timeout of 0 gives the device one more
        // poll.
        platform::time::Sleep(1);
        hr = m_d3dDevice->TestCooperativeLevel();
        if (hr != D3DERR_DEVICELOST)
            return IsUsableOrResettable(hr);
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. A negative timeout other than -1 turns into a huge limit, about 49 days.
        if (platform::time::GetTickCount() - start >= static_cast<std::uint32_t>(timeout))
            return false;
    }
}

bool CDirect3DDevice::SetDialogBoxMode(bool enable) {
    return m_d3dDevice != nullptr && SUCCEEDED(m_d3dDevice->SetDialogBoxMode(enable ? 1 : 0));
}
