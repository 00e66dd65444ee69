#pragma once
// The check every loader of a counted list runs before it reserves room for
// the list: a count read from an archive must fit in what the archive still
// holds, so a damaged count cannot make a load allocate far beyond its data.

#include <cstdint>

class IArchive;

// Throws smart_ptr_exception (2), as a read past the buffer does, when count
// records of at least minBytes each cannot fit between the archive's
// position and the end of its buffer. minBytes of 0 counts as 1.
void RequireArchiveRemaining(IArchive& archive, std::uint64_t count, std::uint64_t minBytes);
