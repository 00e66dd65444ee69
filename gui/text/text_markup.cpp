// Reading the ruby markup of a text image's text.
#include "gui/text/text_markup.h"

bool ReadUntilDelimiter(std::u16string_view text, std::size_t pos, char16_t delimiter, std::u16string& out,
                        std::size_t* stop) {
    while (pos < text.size()) {
        const char16_t ch = text[pos];
        if (ch == delimiter) {
            // Doubles are paired from the left, so "|||" gives one literal "|" and then stops at
            // the third. A line feed has no meaning here and is read like other characters.
            if (pos + 1 < text.size() && text[pos + 1] == delimiter) {
                out.push_back(delimiter);
                pos += 2;
                continue;
            }
            *stop = pos;
            return true;
        }
        out.push_back(ch);
        ++pos;
    }
    *stop = text.size();
    return false;
}

std::size_t ReadTextLine(std::u16string_view text, std::size_t pos, bool markup, TextLine& line, bool* more) {
    line.text.clear();
    line.groups.clear();
    while (pos < text.size()) {
        const char16_t ch = text[pos];
        if (ch == u'\n') {
            *more = true;
            // A text that ends in a line feed returns its own size with *more true, so the caller
            // reads one further, empty line: "a\n" makes two lines.
            return pos + 1;
        }
        if (!markup || ch != u'<') {
            line.text.push_back(ch);
            ++pos;
            continue;
        }
        if (pos + 1 < text.size() && (text[pos + 1] == u'<' || text[pos + 1] == u'>' || text[pos + 1] == u'|')) {
            line.text.push_back(text[pos + 1]);
            pos += 2;
            continue;
        }
        TextRubyGroup group;
        std::size_t stop = 0;
        if (!ReadUntilDelimiter(text, pos + 1, u'|', group.base, &stop) || group.base.empty()) {
            // Not a group: the "<" and what was read go.
            pos = stop;
            continue;
        }
        // The offset is taken before the base is appended: "ab<cd|ef>" gives offset 2 and line
        // text "abcd".
        group.offset = line.text.size();
        line.text += group.base;
        group.hasRuby = ReadUntilDelimiter(text, stop + 1, u'>', group.ruby, &stop);
        // Without a ">" stop is already the text's size and must not go past it. The base stays as
        // text.
        pos = stop < text.size() ? stop + 1 : stop;
        line.groups.push_back(std::move(group));
    }
    *more = false;
    return pos;
}
