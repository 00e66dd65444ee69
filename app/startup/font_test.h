#pragma once
// The internal-services step's font test: can a font for the text be made, and
// if not, which installed face takes its place.

#include <functional>
#include <string>
#include <vector>

class CUserSettings;
class CSettingSet;

// Fills faces with the installed fixed-pitch Shift_JIS faces (vertical faces
// under their plain name); false when the enumeration fails.
using FaceLister = std::function<bool(std::vector<std::u16string>& faces)>;
bool ListTextFaces(std::vector<std::u16string>& faces);

// True when the font of TextFontName (user settings; a name beyond the 31
// characters of the face field is cut) can be made, or when a listed face
// matches an item of TextFontPriority or UseAnyTextFont takes the first face;
// the face found becomes TextFontName.
bool RunTextFontTest(CUserSettings& user, const CSettingSet& init, const FaceLister& listFaces = ListTextFaces);
