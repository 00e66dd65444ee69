// Images for layers when no loader is linked in: none. Start-up code that
// links the caching loader replaces these definitions.
#include "scene/layers/layer_image_source.h"

#include "image/surface/image.h"

bool LoadLayerImage(interface_ptr<CImage>& out, const char16_t* name) {
    static_cast<void>(name);
    out.Release();
    return false;
}

bool CreateLayerImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height, std::uint32_t alpha) {
    static_cast<void>(width);
    static_cast<void>(height);
    static_cast<void>(alpha);
    out.Release();
    return false;
}
