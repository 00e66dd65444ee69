// CResourceFactory core: texture formats under configured adapter answers,
// filters by caps, the size rules, the kept lists and the lost and reset walk.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "resource_device_fixture.h"

namespace {

namespace headless = platform::gfx::headless;

// The device as the factory sees it; the present parameters are the test's.
class FactoryDeviceDouble : public IFactoryDevice {
public:
    IDirect3D9* GetDirect3D9() const override { return d3d; }
    IDirect3DDevice9* GetD3DDevice() const override { return device; }
    std::uint32_t GetAdapterIndex() const override { return 0; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const override { return params; }
    IDeviceResource* GetDrawContextResource() const override { return drawContext; }
    // With no decoder a picture cannot be loaded, which the image test uses as its failing case.
    IImageFile* GetImageDecoder() const override { return nullptr; }

    // Borrowed pointers: the fixture's ComPtrs own both objects, and MakeFactory renews these two
    // whenever it makes a device.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    // A copy apart from the fixture's m_params, so a test can change what the factory reads
    // without touching the parameters the device was made with.
    D3DPRESENT_PARAMETERS params{};
    IDeviceResource* drawContext = nullptr;
};

// Logs its notifications and its end under its name.
class LoggingResource : public IDeviceResource {
public:
    // The log is held by reference and shared, so the order of calls across several resources can
    // be read from it; it must outlive them all. With fails set, both notifications still log
    // before they answer false.
    LoggingResource(std::string name, std::vector<std::string>& log, bool fails = false)
        : m_name(std::move(name)), m_log(log), m_fails(fails) {}
    ~LoggingResource() override { m_log.push_back("delete " + m_name); }
    bool OnLostDevice() override {
        m_log.push_back("lost " + m_name);
        return !m_fails;
    }
    bool OnResetDevice() override {
        m_log.push_back("reset " + m_name);
        return !m_fails;
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    bool m_fails;
};

class ResourceFactoryTest : public resourcetest::ResourceDeviceTest {
protected:
    // A device made after the adapter was configured, and a factory over it.
    std::unique_ptr<CResourceFactory> MakeFactory(D3DFORMAT display = D3DFMT_X8R8G8B8) {
        // Replaces the fixture's device too. The factories of one test share m_double, so a second
        // call changes the device behind an earlier factory as well.
        MakeDevice();
        m_double.d3d = m_d3d.Get();
        m_double.device = m_device.Get();
        m_double.params = m_params;
        // Only the double reports this display format. The device keeps its A8R8G8B8 back buffer,
        // so any display format can be tried without creating a device for it.
        m_double.params.BackBufferFormat = display;
        return std::make_unique<CResourceFactory>(m_double);
    }
    // Changes a copy of the current configuration and puts it back, so fields set by an earlier
    // call keep their values unless this change touches them.
    static void Configure(const std::function<void(headless::AdapterConfig&)>& change) {
        auto config = headless::GetAdapterConfig();
        change(config);
        headless::SetAdapterConfig(config);
    }

    FactoryDeviceDouble m_double;
    std::vector<std::string> m_log;
};

TEST_F(ResourceFactoryTest, TextureFormatsFollowTheAdaptersAnswers) {
    struct Case {
        const char* what;
        D3DFORMAT display;
        // Pairs of resource type and format that the adapter turns down; it accepts everything
        // else.
        std::vector<std::pair<D3DRESOURCETYPE, D3DFORMAT>> refused;
        D3DFORMAT opaque, alpha;
    };
    // The last two fields are the answers for argument 0 and argument 1. The second and third
    // cases refuse the same X8R8G8B8 surface, but the display format changes the result: with a
    // 24-bit display alpha stays at A8R8G8B8, with a 32-bit display both answers drop to 16 bits.
    // In the last case even the alpha answer is a format without alpha.
    const Case cases[] = {
        {"all usable", D3DFMT_X8R8G8B8, {}, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8},
        {"24-bit display", D3DFMT_R8G8B8, {{D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8}}, D3DFMT_R8G8B8, D3DFMT_A8R8G8B8},
        {"no 32-bit surface on a 32-bit display",
         D3DFMT_X8R8G8B8,
         {{D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8}},
         D3DFMT_R5G6B5,
         D3DFMT_A4R4G4B4},
        {"16-bit textures only", D3DFMT_R5G6B5, {{D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8}}, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4},
        {"A4R4G4B4 without R5G6B5 surfaces",
         D3DFMT_X8R8G8B8,
         {{D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8}, {D3DRTYPE_SURFACE, D3DFMT_R5G6B5}},
         D3DFMT_X8R8G8B8,
         D3DFMT_X8R8G8B8},
    };
    for (const Case& c : cases) {
        Configure([&](headless::AdapterConfig& config) {
            // The list is copied into the callback because the adapter configuration keeps the
            // callback after this iteration, and beyond the life of the table.
            config.checkDeviceFormat = [refused = c.refused](D3DFORMAT, DWORD, D3DRESOURCETYPE type, D3DFORMAT format) {
                for (const auto& [t, f] : refused)
                    if (t == type && f == format)
                        return D3DERR_NOTAVAILABLE;
                return D3D_OK;
            };
        });
        // Made after the configuration, since the choice rests on the adapter's answers. An
        // existing factory chooses anew in OnResetDevice, as the end of this test shows.
        const auto factory = MakeFactory(c.display);
        EXPECT_EQ(factory->GetTextureFormat(0), c.opaque) << c.what;
        EXPECT_EQ(factory->GetTextureFormat(1), c.alpha) << c.what;
    }

    // A reset chooses again.
    headless::SetAdapterConfig(headless::AdapterConfig{});
    const auto factory = MakeFactory();
    // The argument works as a flag: 7 gives the same alpha format as 1.
    EXPECT_EQ(factory->GetTextureFormat(7), D3DFMT_A8R8G8B8);
    Configure([](headless::AdapterConfig& config) {
        config.checkDeviceFormat = [](D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) { return D3DERR_NOTAVAILABLE; };
    });
    EXPECT_TRUE(factory->OnResetDevice());
    // The adapter now refuses these two formats as well. They are the last resort, so an answer
    // from GetTextureFormat does not prove that the adapter supports the format, and the reset
    // still reports success.
    EXPECT_EQ(factory->GetTextureFormat(0), D3DFMT_R5G6B5);
    EXPECT_EQ(factory->GetTextureFormat(1), D3DFMT_A4R4G4B4);
}

TEST_F(ResourceFactoryTest, FiltersAreTheBestTheCapsOfferUpToTheLevel) {
    const DWORD point = D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT;
    const struct {
        const char* what;
        DWORD caps;
        // The numbers are Direct3D filter types: 1 point, 2 linear, 3 anisotropic, 6 pyramidal
        // quad, 7 Gaussian quad. Level 0 asks for the current filter, 1 to 4 for the best one up
        // to that level, and 5 is past the end and gives 0.
        std::uint32_t mag[6], min[6]; // levels 0-5
    } cases[] = {
        {"linear",
         point | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFLINEAR,
         {2, 2, 2, 2, 2, 0},
         {2, 2, 2, 2, 2, 0}},
        {"point only", point, {2, 2, 2, 2, 2, 0}, {2, 2, 2, 2, 2, 0}},
        {"anisotropic magnification",
         point | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC,
         {2, 2, 3, 3, 3, 0},
         {2, 2, 2, 2, 2, 0}},
        {"every kind",
         point | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC | D3DPTFILTERCAPS_MAGFPYRAMIDALQUAD |
             D3DPTFILTERCAPS_MAGFGAUSSIANQUAD | D3DPTFILTERCAPS_MINFPYRAMIDALQUAD,
         {2, 2, 3, 6, 7, 0},
         {2, 2, 2, 6, 6, 0}},
    };
    // In the last case magnification climbs with the level: 3 at level 2, 6 at level 3, 7 at level
    // 4. Minification has just the pyramidal cap, so levels 1 and 2 stay at the current filter 2,
    // and levels 3 and 4 both give 6. "Point only" gives 2 for the same reason: the fallback is
    // the current filter, not point.
    for (const auto& c : cases) {
        // StretchRect filters linear: the current filters start at 2.
        Configure([&](headless::AdapterConfig& config) { config.textureFilterCaps = c.caps; });
        const auto factory = MakeFactory();
        for (std::uint32_t level = 0; level < 6; ++level) {
            EXPECT_EQ(factory->GetMagFilter(level), c.mag[level]) << c.what << " level " << level;
            EXPECT_EQ(factory->GetMinFilter(level), c.min[level]) << c.what << " level " << level;
        }
    }

    // StretchRect without linear filtering: point filters to start with.
    Configure([](headless::AdapterConfig& config) {
        config.stretchRectFilterCaps =
            D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR;
        config.textureFilterCaps = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC;
    });
    const auto factory = MakeFactory();
    // The two directions are judged separately. StretchRect lacks linear magnification here, so
    // that filter starts at 1, but it has linear minification, so the other starts at 2.
    EXPECT_EQ(factory->GetMagFilter(0), 1u);
    EXPECT_EQ(factory->GetMinFilter(0), 2u);
    EXPECT_EQ(factory->GetMinFilter(1), 2u); // no linear cap: the current filter
    // Level 4 finds nothing above linear for magnification and settles on 2; level 2 finds
    // anisotropic minification, 3. Both become the current filters, which level 0 then returns.
    factory->SetFilterLevels(4, 2);
    EXPECT_EQ(factory->GetMagFilter(0), 2u);
    EXPECT_EQ(factory->GetMinFilter(0), 3u);
    // 0 and levels past 4 leave the filters.
    factory->SetFilterLevels(0, 9);
    EXPECT_EQ(factory->GetMagFilter(0), 2u);
    EXPECT_EQ(factory->GetMinFilter(0), 3u);
    CRenderState state(m_device.Get());
    // The current filters, not those of some fixed level, go into the render state.
    factory->ApplyDefaultFilters(state);
    EXPECT_EQ(state.GetWord(kMagFilterWord), 2u);
    EXPECT_EQ(state.GetWord(kMinFilterWord), 3u);
    EXPECT_EQ(state.GetWord(kColorOpWord), 4u);
}

TEST_F(ResourceFactoryTest, SizeRulesDecideBetweenOneTextureAndTiles) {
    const struct {
        const char* what;
        bool pow2, square;
        DWORD maximum;
        // Bit 1 forces powers of two and bit 2 squares; bit 4 caps the size at 1024 and bit 8 at
        // 256.
        std::uint32_t forced;
        std::uint32_t width, height;
        // Powers of two come from doubling: 1000 gives 1024, and 600 also gives 1024 because 512
        // is too small. The maximum then cuts the result: 2100 becomes 2048, and 900 under a
        // maximum of 1000 becomes 1000, not 1024. With both rules the larger side wins, so 1100 x
        // 260 becomes 2048 x 2048.
        std::uint32_t adjustedWidth, adjustedHeight;
        // Needs a picture within the adjusted size and not too much wasted area. The quotients
        // below compare the texture with the 256 x 256 tiles that would cover the picture: 1000 x
        // 600 takes 4 x 3 tiles, and 1048576 / 786432 is 1 in whole numbers, still one texture.
        // 1100 x 260 takes 5 x 2 tiles, and 4194304 / 655360 is 6, so tiles are used.
        bool single;
    } cases[] = {
        {"256 always fits", true, true, 2048, 0, 256, 256, 256, 256, true},
        {"no rules", false, false, 8192, 0, 257, 10, 257, 10, true},
        // 1024 x 1024 / (3 x 4 x 65536) = 1.
        {"power of two", true, false, 2048, 0, 1000, 600, 1024, 1024, true},
        {"past the maximum height", true, false, 2048, 0, 300, 2100, 512, 2048, false},
        {"past the maximum without rules", false, false, 2048, 0, 4000, 100, 2048, 100, false},
        // 300 x 300 / (1 x 2 x 65536) = 0.
        {"square only", false, true, 2048, 0, 300, 100, 300, 300, true},
        // 2048 x 2048 / (2 x 5 x 65536) = 6: tiles.
        {"square powers of two", true, true, 4096, 0, 1100, 260, 2048, 2048, false},
        {"forced powers of two", false, false, 2048, 1, 1000, 600, 1024, 1024, true},
        {"forced 1024 cap", false, false, 8192, 4, 1500, 1000, 1024, 1000, false},
        {"forced 256 cap", true, false, 8192, 8, 300, 10, 256, 16, false},
        {"doubling stops at the maximum", true, false, 1000, 0, 900, 3, 1000, 4, true},
        // A picture within one tile still needs a texture the device can hold.
        {"past a maximum below the tile size", true, false, 128, 0, 200, 100, 128, 128, false},
        {"within a maximum below the tile size", false, false, 128, 0, 100, 128, 100, 128, true},
    };
    for (const auto& c : cases) {
        Configure([&](headless::AdapterConfig& config) {
            config.pow2 = c.pow2;
            config.squareOnly = c.square;
            config.maxTextureWidth = config.maxTextureHeight = c.maximum;
        });
        const auto factory = MakeFactory();
        // The return value holds just the forced shape bits. It leaves out the caps and also the
        // device's own rules, which GetSizeFlags does include.
        EXPECT_EQ(factory->SetSizeFlags(c.forced), c.forced & 3) << c.what;
        std::uint32_t w = c.width, h = c.height;
        // True even where the size was cut down to the maximum, so this answer does not say
        // whether the picture fits; FitsSingleTexture does.
        EXPECT_TRUE(factory->AdjustTextureSize(&w, &h));
        EXPECT_EQ(w, c.adjustedWidth) << c.what;
        EXPECT_EQ(h, c.adjustedHeight) << c.what;
        std::uint32_t tw = 0, th = 0;
        EXPECT_EQ(factory->FitsSingleTexture(&tw, &th, c.width, c.height, D3DFMT_A8R8G8B8), c.single) << c.what;
        // The tile size is filled in whatever the answer, even where the device's maximum is 128,
        // so a caller must look at the returned bool first.
        EXPECT_EQ(tw, 256u);
        EXPECT_EQ(th, 256u);
    }
    // Forcing bits set once are replaced, not added to, by the next call; the
    // device's own rules stay.
    Configure([](headless::AdapterConfig& config) {
        config.pow2 = true;
        config.squareOnly = true;
        config.maxTextureWidth = config.maxTextureHeight = 4096;
    });
    const auto factory = MakeFactory();
    factory->SetSizeFlags(8);
    // Bit 8 caps the width at 256 although the device allows 4096; the next call, with 0, lifts
    // the cap again.
    EXPECT_EQ(factory->GetMaxTextureWidth(), 256u);
    factory->SetSizeFlags(0);
    EXPECT_EQ(factory->GetMaxTextureWidth(), 4096u);
    // 1 + 2: both device rules, with nothing forced any more.
    EXPECT_EQ(factory->GetSizeFlags(), 3u);
}

TEST_F(ResourceFactoryTest, WalkCallsEveryoneInOrderAndReportsAFailure) {
    auto factory = MakeFactory();
    // These two live on the stack. The factory calls them but does not own them, unlike the
    // objects passed in by unique_ptr.
    LoggingResource registered("registered", m_log), second("second", m_log, true);
    factory->KeepObject(std::make_unique<LoggingResource>("object", m_log, true));
    factory->KeepImage(std::make_unique<LoggingResource>("image", m_log));
    factory->KeepObject(std::make_unique<LoggingResource>("object2", m_log));
    EXPECT_TRUE(factory->AddDeviceResource(&registered));
    // The order is images, objects, registered resources, although an object was added first. The
    // failing object does not stop the walk: those behind it are still told, and its failure shows
    // in the result.
    EXPECT_FALSE(factory->OnLostDevice());
    EXPECT_EQ(m_log, (std::vector<std::string>{"lost image", "lost object", "lost object2", "lost registered"}));
    m_log.clear();
    EXPECT_FALSE(factory->OnResetDevice());
    EXPECT_EQ(m_log, (std::vector<std::string>{"reset image", "reset object", "reset object2", "reset registered"}));

    // Without the failing object both answer true; a failing registered
    // resource fails the walk too.
    m_log.clear();
    auto clean = MakeFactory();
    clean->KeepImage(std::make_unique<LoggingResource>("image", m_log));
    EXPECT_TRUE(clean->OnLostDevice());
    EXPECT_TRUE(clean->OnResetDevice());
    clean->AddDeviceResource(&second);
    EXPECT_FALSE(clean->OnLostDevice());
    clean.reset();
    // The failing resource was registered with this factory too, but the last entry is the
    // image's: a registered resource is not deleted.
    EXPECT_EQ(m_log.back(), "delete image");

    // The factory's end forgets registered resources and deletes what it keeps,
    // objects before images.
    m_log.clear();
    factory.reset();
    EXPECT_EQ(m_log, (std::vector<std::string>{"delete object", "delete object2", "delete image"}));
}

TEST_F(ResourceFactoryTest, ReleaseDeletesOnlyWhatThisFactoryKeeps) {
    const auto factory = MakeFactory();
    const auto other = MakeFactory();
    // Ownership goes to the factory. The plain pointer that comes back is a handle for the
    // release, valid as long as the factory keeps the object.
    IDeviceResource* image = factory->KeepImage(std::make_unique<LoggingResource>("image", m_log));
    IDeviceResource* object = factory->KeepObject(std::make_unique<LoggingResource>("object", m_log));
    IDeviceResource* foreign = other->KeepObject(std::make_unique<LoggingResource>("foreign", m_log));
    EXPECT_EQ(factory->KeepObject(nullptr), nullptr);

    // The object is alive but kept by the other factory. Each release looks in its own list, so a
    // pointer from elsewhere is refused and nothing is deleted.
    EXPECT_FALSE(factory->ReleaseObject(foreign));
    EXPECT_FALSE(factory->ReleaseObject(image)); // an image is not an object
    EXPECT_FALSE(factory->ReleaseImage(object));
    EXPECT_FALSE(factory->ReleaseObject(nullptr));
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(other->GetObjectCount(), 1u);

    EXPECT_TRUE(factory->ReleaseObject(object));
    EXPECT_TRUE(factory->ReleaseImage(image));
    EXPECT_EQ(m_log, (std::vector<std::string>{"delete object", "delete image"}));
    EXPECT_EQ(factory->GetObjectCount() + factory->GetImageCount(), 0u);
    // The image is already deleted, so the pointer dangles. The call can answer false as long as
    // it compares the pointer with the list and does not follow it.
    EXPECT_FALSE(factory->ReleaseImage(image));
}

TEST_F(ResourceFactoryTest, DeviceImagesShareTheImagesListAndEndThroughIt) {
    const auto factory = MakeFactory();
    IDeviceResource* logged = factory->KeepImage(std::make_unique<LoggingResource>("image", m_log));
    // Goes into the same list as the logging resource, which is why the count is 2 and the lost
    // and reset walk below covers both.
    COffscreenImage* image = factory->CreateImage(4, 2, 1, true);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFactory(), factory.get());
    EXPECT_EQ(image->GetD3DFormat(), factory->GetTextureFormat(1));
    EXPECT_EQ(factory->GetImageCount(), 2u);
    EXPECT_TRUE(factory->IsKeptImage(image));
    EXPECT_TRUE(factory->IsKeptImage(logged));
    EXPECT_FALSE(factory->IsKeptImage(nullptr));
    EXPECT_TRUE(factory->OnLostDevice());
    EXPECT_TRUE(factory->OnResetDevice());

    // Failures keep nothing: an unknown format, and a load without a decoder.
    EXPECT_EQ(factory->CreateImageWithFormat(2, 2, D3DFMT_UNKNOWN, true), nullptr);
    EXPECT_EQ(factory->LoadImage(u"missing.bmp"), nullptr);
    // Still the two images from before: a creation that fails must not leave an entry in the list,
    // or the next walk would call it.
    EXPECT_EQ(factory->GetImageCount(), 2u);

    // The last reference hands the image back to the factory, which deletes it.
    image->AddRef();
    // A created image starts with one reference. The added one is taken back here, so the image is
    // still kept.
    image->Release();
    EXPECT_TRUE(factory->IsKeptImage(image));
    // Deletes the image, so it must not be used from here on. The last check passes its address
    // merely to look it up in the list.
    image->Release();
    EXPECT_EQ(factory->GetImageCount(), 1u);
    EXPECT_FALSE(factory->IsKeptImage(image));
    // There is no "delete image" entry: the image that ended was the device image, and the logging
    // one is still kept.
    EXPECT_EQ(m_log, (std::vector<std::string>{"lost image", "reset image"}));
}

TEST_F(ResourceFactoryTest, RegisteredResourcesRefuseTheFactoryAndTheDrawContext) {
    LoggingResource drawContext("draw", m_log), a("a", m_log);
    m_double.drawContext = &drawContext;
    const auto factory = MakeFactory();
    // The factory is a device resource itself. If it were in its own list, its walk would call
    // itself without end.
    EXPECT_FALSE(factory->AddDeviceResource(factory.get()));
    EXPECT_FALSE(factory->AddDeviceResource(&drawContext));
    EXPECT_FALSE(factory->AddDeviceResource(nullptr));
    EXPECT_TRUE(factory->AddDeviceResource(&a));
    // A resource may be registered twice. It is then called twice in each walk and needs two
    // removals.
    EXPECT_TRUE(factory->AddDeviceResource(&a));
    factory->OnLostDevice();
    EXPECT_EQ(m_log, (std::vector<std::string>{"lost a", "lost a"}));
    // One removal takes one entry.
    EXPECT_EQ(factory->RemoveDeviceResource(&a), 0u);
    m_log.clear();
    factory->OnLostDevice();
    EXPECT_EQ(m_log, (std::vector<std::string>{"lost a"}));
    // The answer is 0 for a resource that was not registered, just as for the successful removal
    // above, so it does not tell the two apart.
    EXPECT_EQ(factory->RemoveDeviceResource(&drawContext), 0u);
}

TEST_F(ResourceFactoryTest, FactoryAnswersItsIdDefaultsAndMultisampleValues) {
    auto factory = MakeFactory();
    // Changed after the factory was made: it asks the device for these values at each call and
    // keeps no copy.
    m_double.params.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    m_double.params.MultiSampleQuality = 3;
    EXPECT_EQ(factory->GetMultiSampleType(), D3DMULTISAMPLE_NONMASKABLE);
    EXPECT_EQ(factory->GetMultiSampleQuality(), 3u);
    EXPECT_EQ(factory->GetDefaultLevels(), 1u);
    factory->SetDefaultLevels(4);
    EXPECT_EQ(factory->GetDefaultLevels(), 4u);
    void* out = nullptr;
    EXPECT_EQ(factory->QueryInterface(InterfaceId::ResourceFactory, &out), S_OK);
    // The factory has several base classes, whose addresses may differ, so the pointer is compared
    // as the CRefObject base that QueryInterface hands out.
    EXPECT_EQ(out, static_cast<CRefObject*>(factory.get()));
    // One reference from the creation and one from QueryInterface.
    EXPECT_EQ(factory->GetRefCount(), 2);
    // Gives back the reference from QueryInterface, which leaves one. The unique_ptr must let go
    // of the factory before that last one is released, or the factory would be deleted twice.
    factory->Release();
    EXPECT_EQ(factory->QueryInterface(0x4020051, &out), E_NOINTERFACE);
    // The last Release deletes the factory.
    factory.release()->Release();
}

} // namespace
