/*
 * Answers questions about the class and letter case of characters by binary search in generated
 * tables. The class tests check bits of what ClassesOf finds, and the case functions go through
 * MapCase. Both searches need their tables sorted in ascending order.
 */
#include "core/text/char_class.h"

#include <algorithm>
#include <iterator>

namespace {

struct CharClassRun {
    std::uint16_t first;
    std::uint8_t classes;
};

struct CaseMapPair {
    std::uint16_t from;
    std::uint16_t to;
};

#include "core/text/char_table_data.inc"

constexpr std::uint8_t kAlpha = 1;
constexpr std::uint8_t kDigit = 2;
constexpr std::uint8_t kGraph = 4;

std::uint8_t ClassesOf(std::uint32_t c) {
    if (c > 0xFFFF)
        return 0;
    const auto* end = std::end(kCharClassRuns);
    // Finds the first run that starts after c, so the run before it covers c. With runs starting
    // at 10 and 20, 15 finds 20 and steps back to 10. Nothing precedes the first run, hence 0
    // there.
    const auto* it = std::upper_bound(std::begin(kCharClassRuns), end, c,
                                      [](std::uint32_t unit, const CharClassRun& run) { return unit < run.first; });
    return it == std::begin(kCharClassRuns) ? 0 : std::prev(it)->classes;
}

template <std::size_t N> char16_t MapCase(const CaseMapPair (&pairs)[N], char16_t c) {
    const auto* it = std::lower_bound(std::begin(pairs), std::end(pairs), c,
                                      [](const CaseMapPair& p, char16_t unit) { return p.from < unit; });
    // A character without a pair is returned unchanged.
    return it != std::end(pairs) && it->from == c ? static_cast<char16_t>(it->to) : c;
}

} // namespace

bool IsScriptAlpha(std::uint32_t c) {
    return (ClassesOf(c) & kAlpha) != 0;
}

bool IsScriptDigit(std::uint32_t c) {
    return (ClassesOf(c) & kDigit) != 0;
}

bool IsScriptAlphaNumeric(std::uint32_t c) {
    return (ClassesOf(c) & (kAlpha | kDigit)) != 0;
}

bool IsScriptGraphic(std::uint32_t c) {
    return (ClassesOf(c) & kGraph) != 0;
}

char16_t ScriptToLower(char16_t c) {
    return MapCase(kLowerCasePairs, c);
}

char16_t ScriptToUpper(char16_t c) {
    return MapCase(kUpperCasePairs, c);
}

const char* GetCharTableUnicodeVersion() {
    return kCharTableUnicodeVersion;
}
