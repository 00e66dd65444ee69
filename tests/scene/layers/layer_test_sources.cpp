// The image and movie sources of the test binary, in place of the caching
// loader and the movie table: memory images of the asked size (0 is the
// test display's size) and whatever movie source a test installs.
#include "layer_test_support.h"
#include "scene/layers/layer_image_source.h"

LayerTestSources& GetLayerTestSources() {
    static LayerTestSources sources;
    return sources;
}

bool LoadLayerImage(interface_ptr<CImage>& out, const char16_t* name) {
    static_cast<void>(name);
    out.Release();
    return false;
}

bool CreateLayerImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height, std::uint32_t alpha) {
    LayerTestSources& sources = GetLayerTestSources();
    sources.created.emplace_back(width, height);
    if (sources.failCreate) {
        out.Release();
        return false;
    }
    out = MakeLayerTestImage(width == 0 ? kLayerTestDisplayWidth : width,
                             height == 0 ? kLayerTestDisplayHeight : height, alpha, 0);
    return !out.IsEmpty();
}

IMovieImageSource& GetLayerMovieSource() {
    LayerTestSources& sources = GetLayerTestSources();
    if (sources.movies == nullptr)
        throw smart_ptr_exception(1);
    return *sources.movies;
}
