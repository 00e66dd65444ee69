// A small movie-format table for the tests, standing in for the player's:
// a few rows with their subtypes, no builders.
#include "movie_format_table_stub.h"
#include "movie/filters/movie_format_table.h"

#include "platform/media/media_guids.h"

namespace {

const MovieFormatEntry kTestMovieFormats[] = {
    {u".mpg", MEDIASUBTYPE_MPEG1System, nullptr},
    {u".wma", MEDIASUBTYPE_Asf, nullptr},
    {u".wmv", MEDIASUBTYPE_Asf, nullptr},
    {u".mbc", kTestMbcSubtype, nullptr},
    {u".ogv", kTestTheoraSubtype, nullptr},
    {u".avi", MEDIASUBTYPE_Avi, nullptr},
    {u"", GUID_NULL, nullptr},
};

} // namespace

const MovieFormatEntry* FindMovieFormatByExtension(const char16_t* extension) {
    if (extension == nullptr || extension[0] == u'\0')
        return nullptr;
    for (const MovieFormatEntry* row = kTestMovieFormats; row->extension[0] != u'\0'; ++row) {
        if (MovieFormatExtensionMatches(*row, extension))
            return row;
    }
    return nullptr;
}
