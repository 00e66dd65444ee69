// The movie table when no movie player is linked in: an empty slot. The
// movie table's start-up code replaces this definition.
#include "movie/table/movie_image_source.h"

#include "core/errors/exception.h"

IMovieImageSource& GetLayerMovieSource() {
    throw smart_ptr_exception(1);
}
