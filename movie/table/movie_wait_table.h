#pragma once
// IMovieWaitTable: what a wait for a movie needs of the numbered movie
// table, so the wait does not depend on the whole player machinery.

#include <cstdint>

class IMovieWaitTable {
public:
    virtual ~IMovieWaitTable() = default;
    // False for a number the table does not hold.
    virtual std::int32_t IsMoviePlaying(std::uint32_t number) = 0;
    // Drops the stop callback and stops; nothing for an unknown number.
    virtual std::int32_t StopMovie(std::uint32_t number) = 0;
    // Unlinks and releases the movie; 0 when absent.
    virtual std::uint32_t ReleaseMovie(std::uint32_t number) = 0;
};
