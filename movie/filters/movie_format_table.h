#pragma once
// The movie-format table: one row per file extension the player knows, with
// the media subtype the engine file source announces for it and the graph
// builder that subtype picks. The table ends at the first row whose
// extension is empty; it is fixed before any movie is opened.
//
// Only the row and the lookup are declared here: the table's rows and the
// lookup's definition live with the graph builders.

#include <cstdint>

#include "platform/com/unknown.h"

class IGraphBuilder;
class IFilterMapper2;

struct MovieFormatEntry {
    // With the leading dot, NUL-padded.
    char16_t extension[8];
    GUID subtype;
    // Null for formats left to the graph's own search.
    HRESULT (*builder)(IGraphBuilder* graph, IFilterMapper2* mapper);
};

// The first row whose extension equals `extension` without regard to ASCII
// case; null when none does or `extension` is null or empty.
const MovieFormatEntry* FindMovieFormatByExtension(const char16_t* extension);

// The comparison the lookup makes: true when `extension` (NUL-terminated)
// is the row's extension, ASCII letters compared without case.
inline bool MovieFormatExtensionMatches(const MovieFormatEntry& row, const char16_t* extension) {
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (int i = 0; i < 8; ++i) {
        if (fold(row.extension[i]) != fold(extension[i]))
            return false;
        if (extension[i] == u'\0')
            return true;
    }
    // Eight units matched and the row has no room for a ninth.
    return extension[8] == u'\0';
}
