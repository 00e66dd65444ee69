#pragma once
// The ruby markup of a text image's text, as layout and rendering read it: a
// group is "<" base "|" ruby ">", and a doubled delimiter inside base or ruby
// is one literal character.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reads from pos up to the next undoubled delimiter, appending what it reads
// (doubled delimiters once) to out. True with *stop at the delimiter; false
// with *stop at the end of the text when there is none.
bool ReadUntilDelimiter(std::u16string_view text, std::size_t pos, char16_t delimiter, std::u16string& out,
                        std::size_t* stop);

struct TextRubyGroup {
    std::size_t offset = 0; // units of the line's text before the base
    std::u16string base;
    std::u16string ruby;
    bool hasRuby = false; // the ruby was read to its ">", empty or not
};

struct TextLine {
    std::u16string text; // what is drawn on the text band, bases included
    std::vector<TextRubyGroup> groups;
};

// Reads one line from pos: with markup, ruby groups are taken apart and "<<",
// "<|" and "<>" stand for their second character; without it every
// character but the line feed is text. Returns the position after the line's
// line feed, or the text's size when the line ends the text (*more false).
std::size_t ReadTextLine(std::u16string_view text, std::size_t pos, bool markup, TextLine& line, bool* more);
