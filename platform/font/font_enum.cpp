// Font family enumeration: the Windows names whose stand-in is installed, then
// the installed families, each with its "@" twin.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/font/face_names.h"
#include "platform/font/font.h"
#include "platform/font/font_impl.h"
#include "platform/text/utf8.h"

namespace platform::gdi {

namespace {

// Everything one call of the procedure needs, held as copies so that it outlives the font lock.
// Both structures start zeroed, so fields DescribeFace leaves alone are 0.
struct Entry {
    std::u16string name;
    LOGFONTW font{};
    TEXTMETRICW metrics{};
};

// The family name a person would read: the English one when the font has it.
std::string ReadableFamily(FcPattern* font) {
    FcChar8* first = nullptr;
    for (int i = 0;; ++i) {
        FcChar8* family = nullptr;
        // The first index without a family ends the list. FC_FAMILYLANG runs parallel to
        // FC_FAMILY, so the same i gives the language of that name.
        if (FcPatternGetString(font, FC_FAMILY, i, &family) != FcResultMatch)
            break;
        if (i == 0)
            first = family;
        FcChar8* lang = nullptr;
        if (FcPatternGetString(font, FC_FAMILYLANG, i, &lang) == FcResultMatch &&
            std::strcmp(reinterpret_cast<const char*>(lang), "en") == 0)
            return reinterpret_cast<const char*>(family);
    }
    return first ? reinterpret_cast<const char*>(first) : std::string();
}

// The index picks the face inside a file that holds several, such as a font collection.
struct FaceFile {
    std::string path;
    int index = 0;
};

// Installed families that cover the language (all for an empty one), by name.
std::map<std::string, FaceFile> InstalledFamilies(const char* language) {
    std::map<std::string, FaceFile> out;
    auto* config = static_cast<FcConfig*>(CurrentFontConfig());
    if (config == nullptr)
        return out;
    // An empty pattern matches every font. The object set decides which properties the listed
    // patterns carry, so a property read in the loop below must be named here.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_LANG, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* font = set->fonts[i];
            if (language[0] != '\0') {
                FcLangSet* languages = nullptr;
                // Only FcLangDifferentLang rejects a font: one that covers the language for
                // another territory still counts.
                if (FcPatternGetLangSet(font, FC_LANG, 0, &languages) != FcResultMatch ||
                    FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(language)) == FcLangDifferentLang)
                    continue;
            }
            FcChar8* file = nullptr;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
                continue;
            const std::string family = ReadableFamily(font);
            if (family.empty())
                continue;
            FaceFile f;
            f.path = reinterpret_cast<const char*>(file);
            FcPatternGetInteger(font, FC_INDEX, 0, &f.index);
            // Several files may carry one family: keep the first by path for
            // a stable answer.
            auto found = out.find(family);
            // Of "b.ttf" and "a.ttf" the latter wins in whichever order they are listed. Equal
            // paths, as for two faces of one collection, keep the face listed first.
            if (found == out.end() || f.path < found->second.path)
                out[family] = f;
        }
        // The set owns the strings read above; the map holds copies, so nothing points into the
        // set once it is gone.
        FcFontSetDestroy(set);
    }
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return out;
}

void CopyName(char16_t (&field)[LF_FACESIZE], std::u16string_view name) {
    // One unit is kept for the terminator: a name of 40 units is cut to its first 31.
    const std::size_t n = std::min<std::size_t>(name.size(), LF_FACESIZE - 1);
    std::copy_n(name.data(), n, field);
    field[n] = 0;
}

// Description and metrics of a face at a height of its em in font units.
bool DescribeFace(const FaceFile& file, std::uint8_t charset, Entry& entry) {
    std::shared_ptr<LoadedFace> face = OpenLoadedFace(file.path, file.index);
    if (!face)
        return false;
    const FaceDesign d = ReadFaceDesign(*face);
    TEXTMETRICW& tm = entry.metrics;
    tm.tmHeight = d.unitsPerEm;
    // The cell is exactly one em, so ascent and descent must add up to it. With an em of 1000, an
    // ascender of 880 leaves a descent of 120, and an ascender of 1100 is cut to 1000 with a
    // descent of 0.
    tm.tmAscent = std::clamp(d.ascender, 0, d.unitsPerEm);
    tm.tmDescent = d.unitsPerEm - tm.tmAscent;
    tm.tmAveCharWidth = d.averageWidth;
    tm.tmMaxCharWidth = d.maxAdvance;
    tm.tmWeight = d.weightClass;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFF;
    tm.tmDefaultChar = d.defaultChar;
    tm.tmBreakChar = d.breakChar;
    // A fixed-width face gives 4, a variable-pitch one 5.
    tm.tmPitchAndFamily = static_cast<std::uint8_t>(TMPF_TRUETYPE | (d.fixedWidth ? 0 : TMPF_FIXED_PITCH));
    tm.tmCharSet = charset;
    LOGFONTW& lf = entry.font;
    lf.lfHeight = tm.tmHeight;
    lf.lfWeight = tm.tmWeight;
    lf.lfCharSet = charset;
    return true;
}

} // namespace

// Works in two phases: all matching entries are gathered under the lock, then handed out one by
// one. The pointers the procedure receives lead into the local list, so it must copy what it wants
// to keep after the enumeration.
std::int32_t EnumFontFamiliesExW(HDC, const LOGFONTW* filter, FONTENUMPROCW procedure, std::intptr_t lParam,
                                 std::uint32_t) {
    if (filter == nullptr || procedure == nullptr)
        return 0;
    // The name may fill all 32 units without a terminator, so the search is bounded by the array.
    std::u16string wanted(filter->lfFaceName, std::find(filter->lfFaceName, filter->lfFaceName + LF_FACESIZE, u'\0'));
    wanted = FoldFaceName(wanted);
    const std::uint8_t charset = filter->lfCharSet;

    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> guard(FontLock());
        const std::map<std::string, FaceFile> families = InstalledFamilies(CharsetLanguage(charset));
        auto add = [&](const std::u16string& name, const FaceFile& file) {
            for (int twin = 0; twin < 2; ++twin) {
                Entry e;
                e.name = twin ? u"@" + name : name;
                if (!wanted.empty() && FoldFaceName(e.name) != wanted)
                    continue;
                // DEFAULT_CHARSET only means "any" in a filter, so such a request is answered with
                // ANSI_CHARSET; a request for 128 is answered with 128.
                const std::uint8_t answered = charset == DEFAULT_CHARSET ? ANSI_CHARSET : charset;
                // A file that cannot be opened drops out of the answer without ending the
                // enumeration.
                if (!DescribeFace(file, answered, e))
                    continue;
                CopyName(e.font.lfFaceName, e.name);
                entries.push_back(std::move(e));
            }
        };
        // Rows are looked up by the family name ReadableFamily chose. A family found here is
        // listed again under its own name by the loop below, and once per row when several rows
        // share it.
        for (const FaceNameRow& row : WindowsFaceNames()) {
            auto found = families.find(row.family);
            if (found != families.end())
                add(row.windowsName, found->second);
        }
        for (const auto& [family, file] : families)
            add(text::Utf8ToUtf16(family), file);
    }
    // The procedure runs without the lock: it may create fonts.
    std::int32_t result = 1;
    for (const Entry& e : entries) {
        result = procedure(&e.font, &e.metrics, TRUETYPE_FONTTYPE, lParam);
        if (result == 0)
            break;
    }
    return result;
}

} // namespace platform::gdi
