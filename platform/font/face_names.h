#pragma once
// The Windows face names that games ask for and the installed faces that
// stand in for them. Names compare with full-width ASCII letters taken as
// half-width ones and without ASCII case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gdi {

struct FaceNameRow {
    std::u16string windowsName; // as enumerated
    std::string family;         // the fontconfig family that stands in
};

// Every Windows name with its family, in enumeration order.
const std::vector<FaceNameRow>& WindowsFaceNames();

// Full-width ASCII (U+FF01-U+FF5E) and the ideographic space to ASCII, ASCII
// letters to lower case.
std::u16string FoldFaceName(std::u16string_view name);

// The stand-in family of a Windows name, or no value for other names.
std::optional<std::string> MapWindowsFaceName(std::u16string_view name);

} // namespace platform::gdi
