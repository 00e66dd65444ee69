#pragma once
// CPlaneSurfaceLayer: a surface layer showing one image: a loaded picture,
// an image created for the scripts to draw into, or a movie's frames. A
// movie's image is the renderer's to write under the graphics device's lock,
// which the layer holds while it draws it.

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "movie/table/movie_image_source.h"
#include "scene/layers/surface_layer.h"

class CPlaneSurfaceLayer : public CSurfaceLayer {
public:
    CPlaneSurfaceLayer(std::int32_t number, const interface_ptr<CImage>& image, std::uint32_t drawable,
                       const smart_ptr<ILayerService>& service)
        : CSurfaceLayer(number, image, drawable, service) {}
    ~CPlaneSurfaceLayer() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // Runs the movie calls; a new frame or a bound transition marks dirty.
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;

    // Shares both holders; the plane shows a movie when first is set.
    std::uint32_t AttachMovie(const smart_ptr<IMovieCall>& first, const smart_ptr<IMovieCall>& second);

    std::uint32_t IsMovie() const { return m_movie; }

private:
    smart_ptr<IMovieCall> m_firstCall;
    smart_ptr<IMovieCall> m_secondCall;
    std::uint32_t m_refresh = 1;
    std::uint32_t m_movie = 0;
};
