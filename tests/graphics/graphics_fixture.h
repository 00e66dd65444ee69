/*
 * Gives device tests surroundings they can steer and observe. GraphicsTest resets the headless
 * platform, sets its mode list and installs RulesDouble for the length of a test. PartsDouble
 * makes the render and draw doubles and hands both the address of its own log, so their calls
 * appear in one list in the order they came, and it must outlive the parts. Switches such as
 * acceptResolve, refuseLinear and failMode make a chosen step fail.
 */
#pragma once
// Shared pieces of the graphics tests: a display-settings rules double, the
// headless adapter with a known mode list, and doubles of the device's render
// and draw contexts that log the calls they receive.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/device/direct3d_device.h"
#include "graphics/device/display_settings_rules.h"
#include "platform/gfx/headless.h"

namespace graphicstest {

// Accepts every record; the rectangles need both sizes; the rater prefers
// the smallest mode at least as large as the screen (0 for an exact fit).
class RulesDouble : public IDisplaySettingsRules {
public:
    bool Resolve(DisplaySettings* settings) override {
        ++resolveCalls;
        return acceptResolve && settings != nullptr;
    }
    // Needs the full size as well as the screen size. WindowedSettings does not set the full size;
    // RateMode does when it accepts a mode.
    bool CalcRects(DisplaySettings* s) override {
        ++rectCalls;
        if (s->m_screenWidth == 0 || s->m_screenHeight == 0 || s->m_fullWidth == 0 || s->m_fullHeight == 0)
            return false;
        s->m_sourceRect = {0, 0, static_cast<LONG>(s->m_screenWidth), static_cast<LONG>(s->m_screenHeight)};
        s->m_destinationRect = {0, 0, static_cast<LONG>(s->m_fullWidth), static_cast<LONG>(s->m_fullHeight)};
        return true;
    }
    // With full set, this returns the rectangles stored by CalcRects, so that must have run first;
    // otherwise they are built from the current sizes. Either output may be null.
    bool GetRects(const DisplaySettings* s, RECT* d, RECT* src, bool full) override {
        if (s == nullptr)
            return false;
        if (src != nullptr)
            *src = full ? s->m_sourceRect
                        : RECT{0, 0, static_cast<LONG>(s->m_screenWidth), static_cast<LONG>(s->m_screenHeight)};
        if (d != nullptr)
            *d = full ? s->m_destinationRect
                      : RECT{0, 0, static_cast<LONG>(s->m_windowWidth), static_cast<LONG>(s->m_windowHeight)};
        return true;
    }
    // The size equals the largest entry of TestModes, so the two should change together.
    bool GetLargestMode(SIZE* size, SIZE* aspect) override {
        if (size != nullptr)
            *size = {1024, 768};
        if (aspect != nullptr)
            *aspect = {4, 3};
        return true;
    }
    // The rating is the surplus width plus the surplus height: for an 800 x 600 screen, 1024 x 768
    // rates 224 + 168 = 392. A lower rating is better, so the caller must start *best high. An
    // equal rating is accepted too, so the later of two equal modes wins. The settings change only
    // on acceptance.
    bool RateMode(DisplaySettings* s, const SIZE* c, std::uint32_t* best) override {
        // Logged before the checks, so refused candidates appear in the list too.
        rated.push_back(*c);
        if (c->cx < static_cast<LONG>(s->m_screenWidth) || c->cy < static_cast<LONG>(s->m_screenHeight))
            return false;
        const auto rating = static_cast<std::uint32_t>(c->cx - static_cast<LONG>(s->m_screenWidth) + c->cy -
                                                       static_cast<LONG>(s->m_screenHeight));
        if (rating > *best)
            return false;
        *best = rating;
        s->m_fullWidth = static_cast<std::uint32_t>(c->cx);
        s->m_fullHeight = static_cast<std::uint32_t>(c->cy);
        return true;
    }

    bool acceptResolve = true;
    int resolveCalls = 0;
    int rectCalls = 0;
    std::vector<SIZE> rated;
};

inline DisplaySettings WindowedSettings(std::uint32_t width, std::uint32_t height) {
    DisplaySettings s{};
    s.m_screenWidth = width;
    s.m_screenHeight = height;
    s.m_windowWidth = width;
    s.m_windowHeight = height;
    s.m_pixelFormat = 8; // X8R8G8B8
    return s;
}

// 800 x 600 appears twice, differing only in refresh rate, so a choice by size alone cannot tell
// the two apart.
inline std::vector<D3DDISPLAYMODE> TestModes() {
    return {{640, 480, 60, D3DFMT_X8R8G8B8},
            {800, 600, 60, D3DFMT_X8R8G8B8},
            {800, 600, 75, D3DFMT_X8R8G8B8},
            {1024, 768, 60, D3DFMT_X8R8G8B8}};
}

// Headless adapter with the test modes and the rules double installed.
class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::gfx::headless::Reset();
        platform::gfx::SetWorkerCount(1);
        ConfigureAdapter([](platform::gfx::headless::AdapterConfig&) {});
        SetDisplaySettingsRules(&m_rules);
    }
    void TearDown() override {
        // The installed pointer refers to a member of this fixture, so it must be cleared before
        // the fixture is destroyed.
        SetDisplaySettingsRules(nullptr);
        platform::gfx::headless::Reset();
    }
    // Each call starts from a fresh config, so changes from an earlier call are not kept. The
    // callback runs after the modes are filled in and may replace them.
    template <class F> void ConfigureAdapter(F change) {
        platform::gfx::headless::AdapterConfig config;
        config.modes = TestModes();
        change(config);
        platform::gfx::headless::SetAdapterConfig(config);
    }

    RulesDouble m_rules;
};

// The render and draw contexts, logging into one shared list.
using CallLog = std::vector<std::string>;

class RenderContextDouble : public IRenderContextPart {
public:
    RenderContextDouble(CDirect3DDevice* device, CallLog* log, bool refuseLinear)
        : m_device(device), m_log(log), m_refuseLinear(refuseLinear) {}
    // The refusal of mode 2 is tested first, so it returns E_NOTIMPL even when failMode holds
    // another error. Failed attempts are logged as well.
    HRESULT SelectRenderMode(std::uint32_t mode) override {
        m_log->push_back("render.mode" + std::to_string(mode));
        if (m_refuseLinear && mode == 2)
            return E_NOTIMPL;
        if (failMode != S_OK)
            return failMode;
        return S_OK;
    }
    // Forwards to the Direct3D device, so the caller sees the result of a real present on the
    // headless adapter. The device must exist by then.
    HRESULT Present() override {
        m_log->push_back("render.present");
        return m_device->GetD3DDevice()->Present(nullptr, nullptr, nullptr, nullptr);
    }
    bool OnLostDevice() override {
        m_log->push_back("render.lost");
        return true;
    }
    bool OnResetDevice() override {
        m_log->push_back("render.reset");
        return true;
    }

    HRESULT failMode = S_OK;

private:
    CDirect3DDevice* m_device;
    CallLog* m_log;
    bool m_refuseLinear;
};

class DrawContextDouble : public IDrawContextPart {
public:
    explicit DrawContextDouble(CallLog* log) : m_log(log) {}
    // A nested begin is logged but returns 0 and leaves the first one open, so a single EndDraw
    // still closes it.
    std::uint32_t BeginDraw() override {
        m_log->push_back("draw.begin");
        if (m_drawing)
            return 0;
        m_drawing = 1;
        return 1;
    }
    std::uint32_t EndDraw() override {
        m_log->push_back("draw.end");
        if (!m_drawing)
            return 0;
        m_drawing = 0;
        return 1;
    }
    // Not logged, so tests that compare the log need not count state queries.
    std::uint32_t IsDrawing() override { return m_drawing; }
    std::uint32_t SetTargets(IDirect3DSurface9*, IDirect3DSurface9*) override {
        m_log->push_back("draw.targets");
        return 1;
    }
    bool OnLostDevice() override {
        m_log->push_back("draw.lost");
        return true;
    }
    bool OnResetDevice() override {
        m_log->push_back("draw.reset");
        return true;
    }

private:
    CallLog* m_log;
    std::uint32_t m_drawing = 0;
};

class PartsDouble : public IDevicePartsMaker {
public:
    // failMode and refuseLinear are copied into the part here; changing them on PartsDouble later
    // affects only parts made afterwards.
    std::unique_ptr<IRenderContextPart> CreateRenderContext(CDirect3DDevice* device) override {
        log.push_back("make.render");
        auto part = std::make_unique<RenderContextDouble>(device, &log, refuseLinear);
        part->failMode = failMode;
        return part;
    }
    std::unique_ptr<IDrawContextPart> CreateDrawContext(CDirect3DDevice*) override {
        log.push_back("make.draw");
        return std::make_unique<DrawContextDouble>(&log);
    }

    // The parts keep this member's address, so a PartsDouble must not be moved or copied from
    // under them.
    CallLog log;
    bool refuseLinear = false;
    HRESULT failMode = S_OK;
};

} // namespace graphicstest
