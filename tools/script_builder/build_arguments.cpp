/*
 * Turns the argument list into a ScriptBuildCommand for BuildScriptFile. One pass over the
 * arguments fills a local command, with small helpers converting text to UTF-16 names, bounded
 * numbers, encodings and keys. Code, label, section, key block and passphrase files are loaded the
 * moment their option is met, while the FILE part of --entry stays a name that goes into the
 * table. Rules that span several options are checked after the pass, so options may come in any
 * order. The caller's command is replaced only on success.
 */
#include "tools/script_builder/build_arguments.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/text/encoding.h"
#include "script/vm/file/script_file.h"

const char kScriptBuildUsage[] = "usage: script_build [options] OUTPUT\n"
                                 "  --code FILE             code bytes (section 1 of a script)\n"
                                 "  --label NAME=ADDRESS    a label of the code (repeatable)\n"
                                 "  --labels FILE           lines of NAME ADDRESS (UTF-8)\n"
                                 "  --table                 write a label table instead of a script\n"
                                 "  --entry LABEL=FILE      a row of a label table (repeatable)\n"
                                 "  --section1/2/3 FILE     extra bytes of sections 1 (tables), 2 and 3\n"
                                 "  --encoding NAME         utf16le (default), locale, utf8, utf16be, or a number\n"
                                 "  --encipher LIST         sections to encipher, e.g. 1,2\n"
                                 "  --key HEX               the 16-byte section key as 32 hex digits\n"
                                 "  --sign FILE             sign with this private key block\n"
                                 "  --passphrase-file FILE  the private key's passphrase\n"
                                 "  --hash ID               OpenPGP hash id of the signature (default 8, SHA-256)\n";

namespace {

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Replaces out rather than appending, so an option such as --code given twice keeps the last
// file's bytes. Going through char costs nothing: a byte 0xFF held as -1 becomes 255 again.
bool ReadBytes(const std::string& path, std::vector<unsigned char>& out) {
    std::string text;
    if (!ReadFile(path, text))
        return false;
    out.assign(text.begin(), text.end());
    return true;
}

bool Wide(const std::string& utf8, std::u16string& out) {
    // UTF-8 never yields more UTF-16 units than it has bytes, so its size plus one for the
    // terminator is always room enough.
    std::u16string buffer(utf8.size() + 1, u'\0');
    const int n = Utf8ToUtf16(buffer.data(), utf8.c_str(), static_cast<int>(buffer.size()));
    if (n < 0)
        return false;
    buffer.resize(static_cast<std::size_t>(n));
    // A conversion that stopped early is refused rather than cut.
    std::string back(utf8.size() * 3 + 4, '\0');
    // Converting back proves that the whole text was taken. A name with an embedded zero byte, for
    // example, ends early in the first conversion and comes back shorter than utf8. Three bytes
    // for each source byte cover the longest form a UTF-16 unit can take.
    const int m = Utf16ToUtf8(back.data(), buffer.c_str(), static_cast<int>(back.size()));
    if (m < 0 || back.compare(0, static_cast<std::size_t>(m), utf8) != 0 || static_cast<std::size_t>(m) != utf8.size())
        return false;
    out = std::move(buffer);
    return true;
}

// Accepts text only if it is used up completely and the value is at most limit. "0x1F" parses "1F"
// with used = 2, and the two prefix characters bring it to the full size of 4; "12z" stops at 2 of
// 3 and fails. Text that is no number, or that overflows 64 bits, makes stoull throw and ends in
// false.
bool Number(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty())
        return false;
    std::size_t used = 0;
    try {
        // Decimal, or hexadecimal after "0x"; a leading 0 is not octal.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        if (hex)
            used += 2;
    } catch (...) {
        return false;
    }
    // The search for a minus sign is needed because stoull accepts one and wraps:
    // "-18446744073709551615" would come out as 1 and pass the limit.
    return used == text.size() && value <= limit && text.find('-') == std::string::npos;
}

bool Label(const std::string& text, ScriptBuildLabel& label) {
    // Splits at the last '=', since an address holds none but a name may: "a=b=16" gives the name
    // "a=b" and address 16.
    const std::size_t eq = text.rfind('=');
    std::uint64_t address = 0;
    if (eq == std::string::npos || !Wide(text.substr(0, eq), label.name) ||
        !Number(text.substr(eq + 1), 0xFFFFFFFFu, address))
        return false;
    label.address = static_cast<std::uint32_t>(address);
    return true;
}

bool Encoding(const std::string& text, std::uint32_t& encoding) {
    const struct {
        const char* name;
        std::uint32_t value;
    } names[] = {{"utf16le", SCRIPT_TEXT_UTF16LE},
                 {"locale", SCRIPT_TEXT_LOCALE},
                 {"sjis", SCRIPT_TEXT_LOCALE},
                 {"utf8", SCRIPT_TEXT_UTF8},
                 {"utf16be", SCRIPT_TEXT_UTF16BE}};
    for (const auto& n : names) {
        if (text == n.name) {
            encoding = n.value;
            return true;
        }
    }
    // Any other encoding is given by number, which must leave the low four bits clear and not
    // exceed 0xF0. "0x20" passes as 32, while "0x21" is refused.
    std::uint64_t value = 0;
    if (!Number(text, 0xF0, value) || (value & 0x0F) != 0)
        return false;
    encoding = static_cast<std::uint32_t>(value);
    return true;
}

bool Key(const std::string& text, std::array<unsigned char, 16>& key) {
    if (text.size() != 32)
        return false;
    // Each pair of digits becomes one byte in written order, so a key starting "0a1b" begins with
    // 0x0A, 0x1B. The added "0x" makes Number read the pair as hexadecimal.
    for (std::size_t i = 0; i < 16; ++i) {
        std::uint64_t v = 0;
        if (!Number("0x" + text.substr(2 * i, 2), 0xFF, v))
            return false;
        key[i] = static_cast<unsigned char>(v);
    }
    return true;
}

} // namespace

// Returns false with an empty error when only the usage text is wanted. On any false return
// command is left as it was, because the work is done in c.
bool ParseScriptBuildArguments(const std::vector<std::string>& arguments, ScriptBuildCommand& command,
                               std::string& error) {
    error.clear();
    ScriptBuildCommand c;
    bool sawEntries = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--table") {
            c.options.labelTable = true;
            continue;
        }
        // Whatever does not start with two dashes is the output path, including a word with a
        // single dash.
        if (a.rfind("--", 0) != 0) {
            if (!c.output.empty()) {
                error = "more than one output file";
                return false;
            }
            c.output = a;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            error = a + " needs a value";
            return false;
        }
        // The next argument is taken as the value whatever it looks like, so "--code --table"
        // reads a file named "--table" and does not switch to table mode.
        const std::string& v = arguments[++i];
        bool ok = true;
        if (a == "--code") {
            ok = ReadBytes(v, c.input.code);
        } else if (a == "--label") {
            ScriptBuildLabel label;
            ok = Label(v, label);
            c.input.labels.push_back(label);
        } else if (a == "--labels") {
            std::string text;
            ok = ReadFile(v, text);
            std::istringstream lines(text);
            std::string name;
            std::string address;
            while (ok && lines >> name >> address) {
                ScriptBuildLabel label;
                // Joining the two words with '=' lets Label check them just as it does for
                // --label. Words are split at white space, so a name containing a space can only
                // be given with --label.
                ok = Label(name + "=" + address, label);
                c.input.labels.push_back(label);
            }
        } else if (a == "--entry") {
            // Here the first '=' splits, unlike in Label, so the file name may contain one:
            // "L=a=b" gives label "L" and file "a=b".
            const std::size_t eq = v.find('=');
            ScriptBuildTableEntry entry;
            ok = eq != std::string::npos && Wide(v.substr(0, eq), entry.label) && Wide(v.substr(eq + 1), entry.file);
            c.input.tableEntries.push_back(entry);
            sawEntries = true;
        } else if (a == "--section1") {
            ok = ReadBytes(v, c.input.section1);
        } else if (a == "--section2") {
            ok = ReadBytes(v, c.input.section2);
        } else if (a == "--section3") {
            ok = ReadBytes(v, c.input.section3);
        } else if (a == "--encoding") {
            ok = Encoding(v, c.options.encoding);
        } else if (a == "--encipher") {
            std::istringstream list(v);
            std::string item;
            while (ok && std::getline(list, item, ',')) {
                std::uint64_t section = 0;
                ok = Number(item, 3, section);
                c.options.encipher |= 1u << section;
            }
        } else if (a == "--key") {
            ok = Key(v, c.options.sectionKey);
            c.options.hasKey = true;
        } else if (a == "--sign") {
            ok = ReadFile(v, c.options.privateKeyBlock);
        } else if (a == "--passphrase-file") {
            ok = ReadFile(v, c.options.passphrase);
            // Editors end a file with a line break that would otherwise count as part of the
            // passphrase; "abc\r\n" becomes "abc". Spaces at the end are kept.
            while (ok && !c.options.passphrase.empty() &&
                   (c.options.passphrase.back() == '\n' || c.options.passphrase.back() == '\r'))
                c.options.passphrase.pop_back();
        } else if (a == "--hash") {
            std::uint64_t id = 0;
            ok = Number(v, 0xFF, id);
            c.options.hashAlgorithm = static_cast<std::uint8_t>(id);
        } else {
            error = "unknown option " + a;
            return false;
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v;
            return false;
        }
    }
    if (c.output.empty())
        return false; // usage
    // Checked only after the loop because --table may follow --entry on the command line.
    if (sawEntries && !c.options.labelTable) {
        error = "--entry needs --table";
        return false;
    }
    if (c.options.labelTable && (!c.input.code.empty() || !c.input.labels.empty())) {
        error = "a label table has no code or code labels";
        return false;
    }
    command = std::move(c);
    return true;
}
