/*
 * Checks how ParseEngineCommandLine splits a start-up command line into a backend choice, a frame
 * limit and the remaining text. Both tests walk a table of literal lines: the first compares the
 * three result fields, the second expects a CException and compares its code and message. Each row
 * is parsed on its own, so the rows share no state and their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/startup/command_line.h"
#include "core/errors/exception.h"
#include "platform/com/hresult.h"

namespace {

using platform::Backend;

// An empty optional means that no backend was chosen, which is the result for --backend=auto as
// well as for a line without the option. A limit of 0 likewise comes from --frames=0 or from no
// option. Words that are left over keep their quotes and are joined by one space, so the double
// space before x shrinks to one.
TEST(EngineCommandLine, TakesItsOptionsAndPassesTheRestOn) {
    const struct {
        const char16_t* line;
        std::optional<Backend> backend;
        std::uint32_t frames;
        const char16_t* rest;
    } cases[] = {
        {u"", std::nullopt, 0, u""},
        {u"   \t ", std::nullopt, 0, u""},
        {u"--backend=headless", Backend::Headless, 0, u""},
        {u"--backend=sdl", Backend::Sdl, 0, u""},
        {u"--backend=auto", std::nullopt, 0, u""},
        {u"--frames=300", std::nullopt, 300, u""},
        {u"--frames=0", std::nullopt, 0, u""},
        {u"--frames=4294967295", std::nullopt, 4294967295u, u""},
        {u"--frames=007", std::nullopt, 7, u""},
        {u"--backend=headless --frames=120", Backend::Headless, 120, u""},
        {u"-debug --frames=5 \"save slot\"  x", std::nullopt, 5, u"-debug \"save slot\" x"},
        {u"\"--backend=sdl\"", Backend::Sdl, 0, u""},
        {u"\"C:\\Program Files\\game\" --backend=headless", Backend::Headless, 0, u"\"C:\\Program Files\\game\""},
        // A later option overrides an earlier one.
        {u"--frames=1 --backend=sdl --frames=2 --backend=headless", Backend::Headless, 2, u""},
        // Only the exact option names are the engine's.
        {u"--backends=x --framesx -frames=3 --Frames=4", std::nullopt, 0,
         u"--backends=x --framesx -frames=3 --Frames=4"},
    };
    for (const auto& c : cases) {
        // The trace shows the length of the line, so a failing row is found by counting
        // characters: --frames=300 is reported as 12.
        SCOPED_TRACE(std::u16string(c.line).size());
        const EngineCommandLine parsed = ParseEngineCommandLine(c.line);
        EXPECT_EQ(parsed.backend, c.backend);
        EXPECT_EQ(parsed.frameLimit, c.frames);
        EXPECT_EQ(parsed.rest, c.rest);
    }
}

// The message quotes the refused value, and an overlong one is cut short and ends in three dots. A
// missing equals sign gets a different text from an empty value.
TEST(EngineCommandLine, BadValuesAreRefusedByName) {
    const struct {
        const char16_t* line;
        const char16_t* message;
    } cases[] = {
        {u"--backend=x11", u"Bad --backend value \"x11\": expected auto, headless or sdl."},
        {u"--backend=", u"Bad --backend value \"\": expected auto, headless or sdl."},
        {u"--backend=Headless", u"Bad --backend value \"Headless\": expected auto, headless or sdl."},
        {u"--backend", u"Bad --backend value \"\": expected the form --backend=value."},
        {u"--frames", u"Bad --frames value \"\": expected the form --frames=value."},
        {u"--frames=", u"Bad --frames value \"\": expected a whole number of frames from 0 to 4294967295."},
        {u"--frames=-1", u"Bad --frames value \"-1\": expected a whole number of frames from 0 to 4294967295."},
        {u"--frames=+5", u"Bad --frames value \"+5\": expected a whole number of frames from 0 to 4294967295."},
        {u"--frames=12x", u"Bad --frames value \"12x\": expected a whole number of frames from 0 to 4294967295."},
        {u"--frames=1.5", u"Bad --frames value \"1.5\": expected a whole number of frames from 0 to 4294967295."},
        {u"--frames=4294967296",
         u"Bad --frames value \"4294967296\": expected a whole number of frames from 0 to 4294967295."},
        {u"ok --frames=99999999999999999999999999999999999999999999999",
         u"Bad --frames value \"9999999999999999999999999999999999999999...\": expected a whole number of frames from "
         u"0 "
         u"to 4294967295."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::u16string(c.line).size());
        try {
            ParseEngineCommandLine(c.line);
            // Reached only when nothing was thrown; the failure is not fatal, so the later rows
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(E_INVALIDARG));
            // The message keeps at most 127 characters.
            const std::u16string expected = std::u16string(c.message).substr(0, IException::kMessageSize - 1);
            EXPECT_EQ(std::u16string(e.GetMessage()), expected);
        }
    }
}

} // namespace
