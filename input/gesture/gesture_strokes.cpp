// The gesture direction names and the stroke-syntax parser.

#include "input/gesture/gesture_strokes.h"

#include <cmath>
#include <limits>

#include "core/text/wide_string.h"

namespace {

// Pairs a name in the stroke syntax with its single direction bit.
struct DirectionName {
    const char16_t* name;
    std::uint32_t bits;
};

constexpr DirectionName kDirectionNames[] = {
    {u"852", GestureDirection::Down},         {u"951", GestureDirection::DownLeft},
    {u"654", GestureDirection::Left},         {u"357", GestureDirection::UpLeft},
    {u"258", GestureDirection::Up},           {u"159", GestureDirection::UpRight},
    {u"456", GestureDirection::Right},        {u"753", GestureDirection::DownRight},
    {u"478", GestureDirection::UpThenRight},  {u"896", GestureDirection::RightThenDown},
    {u"632", GestureDirection::DownThenLeft}, {u"214", GestureDirection::LeftThenUp},
    {u"236", GestureDirection::RightThenUp},  {u"412", GestureDirection::DownThenRight},
    {u"874", GestureDirection::LeftThenDown}, {u"698", GestureDirection::UpThenLeft},
    {u"mov", GestureDirection::Move},         {u"emp", GestureDirection::Empty},
};

// A weight beyond float's range becomes an infinity rather than an
// undefined conversion.
float WeightToFloat(double w) {
    // NaN fails both comparisons and passes through the cast as NaN.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (w > kMax)
        return std::numeric_limits<float>::infinity();
    if (w < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(w);
}

} // namespace

// A linear search; the 0 for an unknown name adds nothing when the parser ORs it in.
std::uint32_t GestureDirection::FromName(const std::u16string& name) {
    for (const DirectionName& entry : kDirectionNames)
        if (name == entry.name)
            return entry.bits;
    return 0;
}

bool ParseGestureStrokes(std::vector<GestureStroke>& out, const std::u16string& definition) {
    // Buffers as long as the whole definition, so no item or name is cut.
    std::u16string item(definition.size() + 1, u'\0');
    std::u16string name(definition.size() + 1, u'\0');
    // The vector may already hold strokes, so success is judged by growth from here.
    const std::size_t start = out.size();
    const char16_t* text = definition.c_str();
    // For "852,456/2" the first pass appends Down with weight 0 and the second appends Right with
    // weight 2. For "852|951,mov" the first item is 0x1 | 0x2 = 0x3, which matches either
    // direction.
    do {
        text = ExtractListItem(text, item.data(), item.size());
        std::uint32_t bits = 0;
        float weight = 0.0f;
        const char16_t* names = item.c_str();
        do {
            names = ExtractToken(names, u"|", name.data(), name.size());
            std::u16string current(name.c_str());
            // A null rest marks the last name of the item. In "852/2|951" the slash is therefore
            // left in the first name, which matches nothing, and the item becomes DownLeft without
            // a weight.
            if (names == nullptr) {
                // Only the last name may carry a weight.
                const std::size_t slash = current.find(u'/');
                if (slash != std::u16string::npos) {
                    weight = WeightToFloat(ParseDouble(current.c_str() + slash + 1));
                    // The weight is cut off, since FromName compares the whole text.
                    current.resize(slash);
                }
            }
            bits |= GestureDirection::FromName(current);
        } while (names != nullptr);
        // An unknown name beside a known one is tolerated: "852|xyz" still gives Down. Only an
        // item with no known name at all is rejected.
        if (bits == 0)
            return false;
        out.push_back(GestureStroke{bits, weight});
    } while (text != nullptr);
    return out.size() > start;
}
