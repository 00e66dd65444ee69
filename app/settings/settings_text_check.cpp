/*
 * The bytes of a settings file are walked character by character to find the first thing that
 * would make the INI reader stop early, split a line or skip the content. CheckSettingsTextFile
 * loads the start of an open file, hands the bytes to FindSettingsTextProblem and reports the
 * phrase it gets back under the file's path. The walk keeps a few flags for the current line and
 * folds them into flags for the whole text at each line end, so the missing-section test can run
 * only after the last line.
 */
#include "app/settings/settings_text_check.h"

#include <vector>

#include "core/debug/problem_report.h"
#include "core/text/decimal_text.h"
#include "core/text/encoding.h"
#include "files/file/disk_file.h"
#include "files/ini/ini_syntax.h"
#include "platform/os/file.h"
#include "platform/text/cp932.h"

namespace {

// The length in bytes of the UTF-8 sequence at p, 0 when it is none the
// reader takes; units receives how many UTF-16 units it gives.
std::size_t Utf8Length(const unsigned char* p, std::size_t left, std::size_t& units) {
    // The caller must have at least one byte left, as the lead byte is read before left is looked
    // at.
    const unsigned char b = p[0];
    units = 1;
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF7) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    // Shifting 0x7F by the length leaves the lead byte's data bits: 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. E3 81 82 thus starts at 3 and grows by six bits a step to 0x3042.
    std::uint32_t value = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i)
        value = value << 6 | (p[i] & 0x3F);
    // The lower bound turns away characters written longer than needed, such as E0 80 80. The
    // upper one covers leads like F5, which pass the range test above.
    if (value < min || value > 0x10FFFF)
        return 0;
    units = value >= 0x10000 ? 2 : 1;
    return n;
}

} // namespace

std::u16string FindSettingsTextProblem(const unsigned char* bytes, std::size_t size) {
    std::uint32_t skip = 0;
    const TextEncoding encoding = DetectByteOrderMark(bytes, static_cast<std::uint32_t>(size < 4 ? size : 4), &skip);
    const bool wide = encoding == TEXT_ENCODING_UTF16LE || encoding == TEXT_ENCODING_UTF16BE;
    const std::size_t unitBytes = wide ? 2 : 1;
    // Text that is neither UTF-8 nor UTF-16 is decoded by LocaleDecodeChar below, so the locale
    // has to be set before the loop.
    SetJapaneseLocale();
    std::size_t at = skip;
    std::uint64_t line = 1;
    std::size_t lineLength = 0;
    bool lineHasText = false;
    bool lineIsComment = false;
    bool lineOpensSection = false;
    bool anyText = false;
    bool anySection = false;
    const auto unitAt = [&](std::size_t i) -> std::uint32_t {
        if (!wide)
            return bytes[i];
        return encoding == TEXT_ENCODING_UTF16LE ? (bytes[i] | bytes[i + 1] << 8) : (bytes[i] << 8 | bytes[i + 1]);
    };
    const auto endLine = [&] {
        // Comment lines do not count as text, so a file of comments alone is not faulted for
        // having no section.
        anyText = anyText || (lineHasText && !lineIsComment);
        anySection = anySection || lineOpensSection;
        ++line;
        lineLength = 0;
        lineHasText = false;
        lineIsComment = false;
        lineOpensSection = false;
    };
    const auto onlyZerosFrom = [&](std::size_t from) {
        for (std::size_t i = from; i < size; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    };
    while (at + unitBytes <= size) {
        const std::uint32_t first = unitAt(at);
        // Padding is accepted only after some text. A file made of zeros alone is reported at its
        // first one.
        if (first == 0) {
            // Zeros that pad the end of a text lose nothing.
            if ((anyText || lineHasText) && onlyZerosFrom(at))
                break;
            return u"holds a NUL byte at offset " + DecimalText(at) + u" (line " + DecimalText(line) +
                   u"): nothing from there on is read";
        }
        if (first == 0x0D || first == 0x0A) {
            at += unitBytes;
            // A CR LF pair ends one line, not two, which keeps the reported line numbers right.
            if (first == 0x0D && at + unitBytes <= size && unitAt(at) == 0x0A)
                at += unitBytes;
            endLine();
            continue;
        }
        std::size_t used = unitBytes;
        std::size_t units = 1;
        if (encoding == TEXT_ENCODING_UTF8) {
            used = Utf8Length(bytes + at, size - at, units);
        } else if (!wide) {
            char16_t out = 0;
            const int n = platform::text::LocaleDecodeChar(bytes + at, size - at < 2 ? size - at : 2, &out);
            used = n < 1 ? 0 : static_cast<std::size_t>(n);
        }
        if (used == 0)
            return u"holds a byte that is no text at offset " + DecimalText(at) + u" (line " + DecimalText(line) +
                   u"): nothing from there on is read";
        if (first != u' ' && first != u'\t') {
            if (!lineHasText) {
                // The first character that is not a blank settles what the line is, so an indented
                // [ still opens a section. A slash needs a second one after it to start a comment;
                // at the end of the bytes next is 0.
                const std::uint32_t next = at + 2 * unitBytes <= size ? unitAt(at + unitBytes) : 0;
                lineOpensSection = first == u'[';
                lineIsComment = first == u';' || first == u'#' || (first == u'/' && next == u'/');
            }
            lineHasText = true;
        }
        // Length is counted in UTF-16 units, blanks included, so a character above 0xFFFF adds
        // two. A line of exactly the limit passes.
        lineLength += units;
        if (lineLength > ini_detail::kLineLimit)
            return u"has a line longer than " + DecimalText(ini_detail::kLineLimit) + u" characters (line " +
                   DecimalText(line) + u"): the rest of it is read as further lines";
        at += used;
    }
    // The last line may have no line end, so its flags are folded in here.
    endLine();
    if (anyText && !anySection)
        return u"has no [section] line: nothing in it is read";
    return {};
}

bool CheckSettingsTextFile(IFile& file, const std::u16string& path) {
    std::uint64_t size = 0;
    // True here means that no problem could be named, not that the content was looked at. A failed
    // read below is answered the same way.
    if (!file.GetSize64(&size) || !file.Seek(0, nullptr, platform::os::kFileBegin))
        return true;
    if (size > kMaxCheckedSettingsBytes) {
        ReportProblem(ProblemPath(path) + u": is " + DecimalText(size) +
                      u" bytes long, too long for a settings file; only its first lines are looked at");
        // The cap keeps the size within 32 bits for Read. A long file is reported but does not
        // fail for that alone; the result depends on its first part.
        size = kMaxCheckedSettingsBytes;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::uint32_t got = 0;
    const bool read = bytes.empty() || (file.Read(bytes.data(), static_cast<std::uint32_t>(size), &got) && got == size);
    // Going back to the start happens before the read result is tested, so a failed read does not
    // skip it.
    file.Seek(0, nullptr, platform::os::kFileBegin);
    if (!read)
        return true;
    const std::u16string problem = FindSettingsTextProblem(bytes.data(), bytes.size());
    if (problem.empty())
        return true;
    ReportProblem(ProblemPath(path) + u": " + problem + u"; its settings keep their defaults");
    return false;
}
