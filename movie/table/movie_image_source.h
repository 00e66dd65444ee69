#pragma once
// What a movie plane needs of the numbered movie table: the image a movie
// renders its frames into and two calls on its player, made once a frame.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"

class CImage;

// A bound call on a movie's player; it keeps the result of its last call.
class IMovieCall {
public:
    virtual ~IMovieCall() = default;
    virtual std::uint32_t Invoke() = 0;
    // The word the last Invoke answered; non-zero on the first call means a
    // new frame is in the image.
    virtual std::uint32_t GetLastResult() = 0;
};

class IMovieImageSource {
public:
    virtual ~IMovieImageSource() = default;
    // image stays empty when the table holds no such movie or the movie
    // gives no image.
    virtual void GetMovieImage(interface_ptr<CImage>& image, std::uint32_t movie, smart_ptr<IMovieCall>& first,
                               smart_ptr<IMovieCall>& second) = 0;
};

// The movie table of the running game. smart_ptr_exception (1) while there
// is none, as for an empty hub slot.
IMovieImageSource& GetLayerMovieSource();
