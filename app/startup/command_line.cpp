/*
 * Splits the engine's own options off a command line and keeps the other arguments for whoever
 * reads the rest. The line is cut into arguments at blanks, each is matched against the known
 * options, and a match has its value parsed into the result. A malformed value throws, so the
 * caller gets either a complete result or none.
 */
#include "app/startup/command_line.h"

#include <limits>
#include <vector>

#include "core/errors/exception.h"
#include "platform/com/hresult.h"

namespace {

constexpr std::u16string_view kBackendOption = u"--backend";
constexpr std::u16string_view kFramesOption = u"--frames";
// Room in the exception's message for the value that was refused.
constexpr std::size_t kShownValueLength = 40;

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

struct Argument {
    // A view into the line being split, so that line must outlive the argument.
    std::u16string_view written; // as on the command line
    std::u16string text;         // quotes removed
};

// A quote toggles quoting anywhere in an argument: a"b c"d is one argument with the text ab cd. A
// quote left open runs to the end of the line, and "" gives an argument with empty text.
std::vector<Argument> SplitArguments(std::u16string_view line) {
    std::vector<Argument> arguments;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        const std::size_t start = i;
        Argument argument;
        bool quoted = false;
        for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
            if (line[i] == u'"')
                quoted = !quoted;
            else
                argument.text += line[i];
        }
        argument.written = line.substr(start, i - start);
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

[[noreturn]] void Refuse(std::u16string_view option, std::u16string_view value, std::u16string_view expected) {
    std::u16string message = u"Bad ";
    message += option;
    message += u" value \"";
    message += value.substr(0, kShownValueLength);
    if (value.size() > kShownValueLength)
        message += u"...";
    message += u"\": expected ";
    message += expected;
    message += u".";
    throw CException(message.c_str(), static_cast<std::uint32_t>(E_INVALIDARG));
}

std::optional<platform::Backend> ParseBackend(std::u16string_view value) {
    if (value == u"headless")
        return platform::Backend::Headless;
    if (value == u"sdl")
        return platform::Backend::Sdl;
    if (value != u"auto")
        Refuse(kBackendOption, value, u"auto, headless or sdl");
    // auto leaves the choice open, and also undoes a backend named earlier on the line.
    return std::nullopt;
}

std::uint32_t ParseFrames(std::u16string_view value) {
    constexpr std::u16string_view kExpected = u"a whole number of frames from 0 to 4294967295";
    if (value.empty())
        Refuse(kFramesOption, value, kExpected);
    std::uint64_t n = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9')
            Refuse(kFramesOption, value, kExpected);
        n = n * 10 + static_cast<std::uint64_t>(c - u'0');
        // Checked after each digit, so n is below 2^32 before the next multiplication and cannot
        // overflow 64 bits. 4294967296 is refused at its last digit.
        if (n > std::numeric_limits<std::uint32_t>::max())
            Refuse(kFramesOption, value, kExpected);
    }
    return static_cast<std::uint32_t>(n);
}

// The value of option in text ("--frames=5" gives "5"), or nothing when text
// is another argument. The option alone, without "=", has no value to take.
std::optional<std::u16string_view> OptionValue(const std::u16string& text, std::u16string_view option) {
    const std::u16string_view view = text;
    if (view.substr(0, option.size()) != option)
        return std::nullopt;
    if (view.size() == option.size())
        Refuse(option, u"", u"the form " + std::u16string(option) + u"=value");
    // A longer name that merely starts with the option, such as --framesets=5, is another
    // argument.
    if (view[option.size()] != u'=')
        return std::nullopt;
    // The view points into text, which must stay alive while the value is parsed.
    return view.substr(option.size() + 1);
}

} // namespace

EngineCommandLine ParseEngineCommandLine(std::u16string_view commandLine) {
    EngineCommandLine result;
    for (const Argument& argument : SplitArguments(commandLine)) {
        if (const auto value = OptionValue(argument.text, kBackendOption)) {
            // When an option is repeated, the last one wins.
            result.backend = ParseBackend(*value);
        } else if (const auto frames = OptionValue(argument.text, kFramesOption)) {
            result.frameLimit = ParseFrames(*frames);
        } else {
            if (!result.rest.empty())
                result.rest += u' ';
            // The written form keeps its quotes, so an argument with blanks inside can be split
            // again the same way.
            result.rest += argument.written;
        }
    }
    return result;
}
