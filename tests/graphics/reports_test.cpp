// The start-up report's graphics sections and the DirectX detection.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "core/system/com_initializer.h"
#include "graphics/device/direct3d_info.h"
#include "graphics/device/directx_info.h"
#include "graphics_fixture.h"
#include "platform/audio/dsound.h"
#include "platform/com/class_registry.h"
#include "platform/window/headless.h"

namespace {

using graphicstest::GraphicsTest;
using graphicstest::WindowedSettings;
using platform::gfx::headless::AdapterConfig;

// Keeps each Write as one line, so a test can check the number of lines, the first or last one, or
// the whole text.
class LineSink : public IDebugOutput {
public:
    void Write(const char16_t* text) override { lines.emplace_back(text); }
    // Narrows each character to a char and ends each line, the last included, with a newline. This
    // suits reports in plain ASCII; wider characters would lose their upper bits.
    std::string Joined() const {
        std::string out;
        for (const auto& l : lines) {
            for (char16_t c : l)
                out.push_back(static_cast<char>(c));
            out.push_back('\n');
        }
        return out;
    }
    std::vector<std::u16string> lines;
};

std::string ReadFixture(const char* name) {
    // Binary mode leaves the line ends as stored: a file saved with CR LF would not equal Joined,
    // which writes LF alone. A file that cannot be opened gives an empty string, so the comparison
    // fails rather than passing unnoticed.
    std::ifstream in(std::string(GRAPHICS_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ReportTest : public GraphicsTest {};

TEST_F(ReportTest, DefaultAdapterReportsMatchTheCommittedText) {
    platform::gfx::headless::Reset(); // the default adapter and its default mode list
    platform::window::headless::Reset();
    DisplaySettings settings = WindowedSettings(640, 480);
    CDirect3DInfo info(nullptr, &settings);
    LineSink sink;
    // The bracketed headings come from the test, not from the report methods, but they are part of
    // the committed text. The order of the three reports is fixed by that file too.
    sink.Write(u"<Caps>");
    ASSERT_TRUE(info.WriteCapsReport(&sink));
    sink.Write(u"<Display modes>");
    ASSERT_TRUE(info.WriteDisplayModeReport(&sink));
    sink.Write(u"<Depth-stencil formats>");
    ASSERT_TRUE(info.WriteDepthStencilFormatReport(&sink));
    // DXGI is absent.
    const std::size_t before = sink.lines.size();
    // The report answers false and must not leave half a section behind: the number of lines stays
    // the same, so the committed text ends with the depth-stencil formats.
    EXPECT_FALSE(info.WriteDxgiAdapterReport(&sink));
    EXPECT_EQ(sink.lines.size(), before);
    EXPECT_EQ(sink.Joined(), ReadFixture("default_adapter_report.txt"));
}

TEST_F(ReportTest, ReportsNeedASink) {
    DisplaySettings settings = WindowedSettings(640, 480);
    CDirect3DInfo info(nullptr, &settings);
    // No sink has been set on the object yet, so a null argument leaves the report nowhere to
    // write.
    EXPECT_FALSE(info.WriteCapsReport(nullptr));
    EXPECT_FALSE(info.WriteDisplayModeReport(nullptr));
    EXPECT_FALSE(info.WriteDepthStencilFormatReport(nullptr));
    EXPECT_FALSE(info.WriteDxgiAdapterReport(nullptr));
    LineSink own;
    info.SetReportSink(&own);
    // With a sink set, a null argument falls back to it; the lines arrive in own.
    EXPECT_TRUE(info.WriteDepthStencilFormatReport(nullptr));
    EXPECT_FALSE(own.lines.empty());
}

TEST_F(ReportTest, DisplayModesSortedByWidthHeightFormatAndRate) {
    ConfigureAdapter([](AdapterConfig& c) {
        c.modes = {{800, 600, 75, D3DFMT_X8R8G8B8},
                   {640, 480, 60, D3DFMT_X8R8G8B8},
                   {800, 600, 60, D3DFMT_X8R8G8B8},
                   {800, 600, 0, D3DFMT_X8R8G8B8}, // no rate: skipped
                   {640, 400, 70, D3DFMT_X8R8G8B8}};
    });
    // Built after the adapter is configured, so it does not matter whether the modes are read here
    // or during the report. Display settings are not needed for it.
    CDirect3DInfo info(nullptr, nullptr);
    LineSink sink;
    ASSERT_TRUE(info.WriteDisplayModeReport(&sink));
    // Five modes go in and four come out. Width decides first (640 before 800), then height (400
    // before 480), and the rate separates the two 800 x 600 modes.
    EXPECT_EQ(sink.Joined(), "640 x 400 (70Hz) [X8R8G8B8]\n"
                             "640 x 480 (60Hz) [X8R8G8B8]\n"
                             "800 x 600 (60Hz) [X8R8G8B8]\n"
                             "800 x 600 (75Hz) [X8R8G8B8]\n");
}

TEST_F(ReportTest, DepthStencilFormatsPerDisplayFormat) {
    ConfigureAdapter([](AdapterConfig& c) {
        c.checkDeviceFormat = [](D3DFORMAT display, DWORD usage, D3DRESOURCETYPE, D3DFORMAT format) -> HRESULT {
            // Questions about any other use are answered with yes, so the depth-stencil answers
            // alone shape the report.
            if (usage != D3DUSAGE_DEPTHSTENCIL)
                return S_OK;
            if (display == D3DFMT_R5G6B5)
                return format == D3DFMT_D16 ? S_OK : D3DERR_NOTAVAILABLE;
            if (display == D3DFMT_X8R8G8B8)
                return format == D3DFMT_D24S8 || format == D3DFMT_D32F_LOCKABLE ? S_OK : D3DERR_NOTAVAILABLE;
            // The remaining display formats offer no depth format, and the expected text has no
            // heading for them: an empty section is left out.
            return D3DERR_NOTAVAILABLE;
        };
    });
    CDirect3DInfo info(nullptr, nullptr);
    LineSink sink;
    ASSERT_TRUE(info.WriteDepthStencilFormatReport(&sink));
    EXPECT_EQ(sink.Joined(), "<R5G6B5 DepthStencil Format>\n"
                             "  Supported D3DFMT_D16\n"
                             "<X8R8G8B8 DepthStencil Format>\n"
                             "  Supported D3DFMT_D24S8\n"
                             "  Supported D3DFMT_D32F_LOCKABLE\n");
}

TEST_F(ReportTest, CapsLinesFollowTheCaps) {
    ConfigureAdapter([](AdapterConfig& c) {
        c.maxTextureWidth = 2048;
        c.maxTextureHeight = 1024;
        // The macro packs both numbers into one DWORD; the report has to split them again to print
        // 1.1.
        c.vertexShaderVersion = D3DVS_VERSION(1, 1);
    });
    CDirect3DInfo info(nullptr, nullptr);
    LineSink sink;
    ASSERT_TRUE(info.WriteCapsReport(&sink));
    const std::string text = sink.Joined();
    EXPECT_NE(text.find("[MaxTextureSize] : 2048 x 1024\n"), std::string::npos);
    EXPECT_NE(text.find("[VertexShaderVersion] : 1.1\n"), std::string::npos);
    // The prefix stops after "0x", so the flag values themselves may change. Together with the
    // last line it marks where the report begins and ends.
    EXPECT_EQ(sink.lines.front().substr(0, 28), u"[PresentationIntervals] : 0x");
    EXPECT_EQ(sink.lines.back().substr(0, 32), u"  LINEAR_TO_SRGB_PRESENTATION : ");
    // Switched off before the next object is built. That object exists but has no caps to report,
    // so it answers false even with a usable sink.
    platform::gfx::headless::SetD3d9Available(false);
    CDirect3DInfo none(nullptr, nullptr);
    EXPECT_FALSE(none.WriteCapsReport(&sink));
}

TEST(DirectXInfo, ThisPlatformIsDirectX9WithoutLetterOrRelease) {
    // The count is compared with its earlier value, not with 0, since other tests may have left
    // initializers behind. The constructor must leave it as it was, even with the Com flag.
    const std::int32_t comBefore = GetComInitializerCount();
    CDirectXInfo info(DirectXInfoFlags::Com | DirectXInfoFlags::Version | DirectXInfoFlags::DirectDraw);
    EXPECT_EQ(GetComInitializerCount(), comBefore);
    // Each variable starts with a value that differs from the expected one, so an output that was
    // not written shows up.
    std::uint32_t major = 0;
    std::uint32_t minor = 7;
    std::uint32_t release = 7;
    char16_t letter = u'?';
    ASSERT_TRUE(info.GetDirectXVersion(&major, &minor, &release, &letter));
    EXPECT_EQ(major, 9u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(release, 0u);
    EXPECT_EQ(letter, u'\0');
    // Each output is optional; passing null for all of them still succeeds.
    EXPECT_TRUE(info.GetDirectXVersion(nullptr, nullptr, nullptr, nullptr));
    // The leading x makes the check meaningful: an empty text afterwards means that the call wrote
    // a terminator.
    char16_t text[8] = {u'x'};
    char16_t model[8] = {u'x'};
    EXPECT_TRUE(info.GetDirectXVersionText(text, 8));
    EXPECT_EQ(text[0], u'\0'); // only DxDiag knows the long text
    EXPECT_TRUE(info.GetSystemManufacturerAndModel(text, model, 8));
    EXPECT_EQ(model[0], u'\0');
    // Without d3d9.dll nothing is detected.
    platform::gfx::headless::SetD3d9Available(false);
    CDirectXInfo bare(DirectXInfoFlags::Version);
    bare.GetDirectXVersion(&major, &minor, nullptr, nullptr);
    // major still held 9 from the first query, so this 0 was written by the second one.
    EXPECT_EQ(major, 0u);
    // There is no fixture here to clean up, and the headless state is global: Direct3D would stay
    // unavailable for later tests.
    platform::gfx::headless::Reset();
}

// DirectSound 8 as the sound output registers it.
IUnknown* NewDirectSound() {
    // Turns an HRESULT and an output pointer into the plain return value that the function factory
    // takes. The reference made by the creation passes to the caller; a failure gives null.
    platform::audio::IDirectSound8* device = nullptr;
    return SUCCEEDED(platform::audio::CreateDirectSound8(&device)) ? device : nullptr;
}

TEST(DirectXInfo, SoundDeviceThroughARegisteredDirectSound) {
    // Unregistered: the probe ends before it takes a device.
    {
        CDirectXInfo info(DirectXInfoFlags::Version | DirectXInfoFlags::SoundDevice);
        char16_t description[64] = {u'x'};
        info.GetSoundDeviceInfo(description, nullptr, nullptr, 64);
        // The text is emptied even though no device was found, so a caller does not read an old
        // value.
        EXPECT_EQ(description[0], u'\0');
        LineSink sink;
        info.WriteSoundDeviceList(&sink, true);
        EXPECT_TRUE(sink.lines.empty());
    }
    IClassFactory* factory = platform::com::NewFunctionFactory(&NewDirectSound);
    platform::com::RegisterClassFactory(platform::audio::CLSID_DirectSound8, factory);
    // Gives up the local reference straight away. The registry has to hold its own, because the
    // factory is used after this line.
    factory->Release();
    // Built after the registration, so that its probe can find DirectSound.
    CDirectXInfo info(DirectXInfoFlags::Version | DirectXInfoFlags::SoundDevice);
    char16_t description[64] = {};
    char16_t driver[64] = {u'x'};
    char16_t version[64] = {u'x'};
    ASSERT_TRUE(info.GetSoundDeviceInfo(description, driver, version, 64));
    LineSink sink;
    info.WriteSoundDeviceList(&sink, false);
    // A null factory takes the class out of the registry, which outlives this test. It comes
    // before the checks because a failing ASSERT would return without reaching it.
    platform::com::RegisterClassFactory(platform::audio::CLSID_DirectSound8, nullptr);

    ASSERT_FALSE(sink.lines.empty());
    // One device fills 34 lines, indexes 0 to 33: heading, flags, the single flag lines, the
    // numeric values and an empty line. The next heading is therefore at index 34. Prefixes are
    // compared because the values may differ between sound devices.
    EXPECT_EQ(sink.lines[0], u"No 0 [Primary Sound Device]");
    EXPECT_EQ(sink.lines[1].substr(0, 14), u"[Flags] : 0x00");
    EXPECT_EQ(sink.lines[2].substr(0, 14), u"  CERTIFIED : ");
    EXPECT_EQ(sink.lines[13].substr(0, 27), u"[MinSecondarySampleRate] : ");
    EXPECT_EQ(sink.lines[32].substr(0, 29), u"[PlayCpuOverheadSwBuffers] : ");
    EXPECT_EQ(sink.lines[33], u"");
    // The first named device, when the enumeration lists one, is the sound device.
    if (sink.lines.size() > 34) {
        EXPECT_EQ(sink.lines[34].substr(0, 7), u"No 1 : ");
        // Ties the two methods together: the description from GetSoundDeviceInfo must be the name
        // that the list gives its first named device.
        EXPECT_EQ(std::u16string(u"No 1 : ") + description, sink.lines[34]);
        EXPECT_EQ(driver[0], u'\0'); // the platform names no driver file
        EXPECT_EQ(version[0], u'\0');
    }
}

} // namespace
