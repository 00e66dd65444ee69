/*
 * Sorts INI lines into headers, keys and ignored lines, and turns sections and keys back into
 * text. The load functions open or check a source, run the caller's parse function over it and
 * leave the source closed or at its old position. For saving, the Append functions collect
 * converted bytes in one string, which WriteTextFile then puts on disk.
 */
#include "files/ini/ini_syntax.h"

#include <vector>

#include "core/text/wide_string.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"

namespace ini_detail {

LineKind ClassifyLine(const char16_t* line, char16_t* name, char16_t* value) {
    name[0] = 0;
    value[0] = 0;
    const char16_t* p = SkipBlanks(line);
    if (p == nullptr)
        return LineKind::Ignored;
    // Tested before the key form, or a line such as //a=b would count as a key.
    if (p[0] == u'/' && p[1] == u'/')
        return LineKind::Ignored;
    if (p[0] == u'[') {
        if (ExtractToken(p + 1, u"]", name, kNameSize) == nullptr) {
            // A rejected header hands back an empty name, whatever the extraction left in the
            // buffer.
            name[0] = 0;
            return LineKind::Ignored;
        }
        return LineKind::Header;
    }
    // The value buffer first holds the key part, then the value.
    const char16_t* rest = ExtractToken(p, u"=", value, kNameSize);
    if (rest == nullptr)
        return LineKind::Ignored;
    rest = SkipBlanks(rest);
    if (rest == nullptr)
        return LineKind::Ignored;
    // The key must be moved to name before the value overwrites the shared buffer.
    ExtractWord(value, name, kNameSize);
    // Counterpart of AppendKeyLine, which puts quotes around a value with a blank in it.
    if (*rest == u'"')
        ExtractNonEmptyToken(rest, u"\"", value, kNameSize);
    else
        ExtractWord(rest, value, kNameSize);
    return LineKind::Key;
}

// A null buffer asks for the size needed. For hello, that gives 6; with a buffer of size 4, n is
// 3, hel is stored and the result is 4.
std::int32_t CopyValue(const std::u16string& value, char16_t* buffer, std::uint32_t size) {
    if (buffer == nullptr)
        return static_cast<std::int32_t>(value.size() + 1);
    // Must come before size - 1, which would wrap around for 0.
    if (size == 0)
        return 1;
    const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    value.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<std::int32_t>(n + 1);
}

namespace {

// Code page 932, a character without a form there becoming '?'; line feeds
// become CR LF as a text stream writes them.
void AppendText(std::string& bytes, const std::u16string& text) {
    // A UTF-16 unit takes at most two bytes in this code page, plus one for the terminator.
    std::vector<char> out(text.size() * 2 + 1, 0);
    if (WideToAnsi(out.data(), text.c_str(), static_cast<int>(out.size())) == nullptr)
        return;
    // Trail bytes in code page 932 start at 0x40, so a line feed byte is never half of a
    // character.
    for (const char* c = out.data(); *c != 0; ++c) {
        if (*c == '\n')
            bytes.push_back('\r');
        bytes.push_back(*c);
    }
}

bool HasBlank(const std::u16string& text) {
    return text.find_first_of(u" \t") != std::u16string::npos;
}

} // namespace

void AppendHeader(std::string& bytes, const std::u16string& name) {
    AppendText(bytes, u"[" + name + u"]\n");
}

void AppendKeyLine(std::string& bytes, const std::u16string& key, const std::u16string& value) {
    if (HasBlank(value))
        AppendText(bytes, key + u"=\"" + value + u"\"\n");
    else
        AppendText(bytes, key + u"=" + value + u"\n");
}

void AppendEmptyLine(std::string& bytes) {
    // Bypasses AppendText, so the CR is spelled out.
    bytes += "\r\n";
}

std::int32_t WriteTextFile(const char16_t* path, std::uint32_t overwrite, const std::string& bytes) {
    namespace os = platform::os;
    if (path == nullptr)
        return 0;
    os::FileHandle h = os::CreateFile(path, os::kGenericWrite, os::kFileShareRead,
                                      overwrite != 0 ? os::kCreateAlways : os::kOpenAlways);
    if (!os::IsValidFileHandle(h))
        return 0;
    // Opening an existing file without truncation starts at its beginning, so appending first
    // moves to the end.
    bool ok = overwrite != 0 || os::SetFilePointer(h, 0, nullptr, os::kFileEnd);
    std::size_t at = 0;
    while (ok && at < bytes.size()) {
        // Writes in pieces of at most 1048576 bytes: 2500000 bytes go out as two full pieces and
        // one of 402848. A short write counts as a failure.
        const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
        std::uint32_t done = 0;
        ok = os::WriteFile(h, bytes.data() + at, ask, &done) && done == ask;
        at += done;
    }
    // The calls stand left of && so that flush and close run even after a failed write.
    ok = os::FlushFileBuffers(h) && ok;
    ok = os::CloseHandle(h) && ok;
    return ok ? 1 : 0;
}

std::int32_t LoadPath(const char16_t* path, const ParseLines& parse) {
    if (path == nullptr)
        return 0;
    CDiskFile file(path, platform::os::kGenericRead, platform::os::kFileShareRead, platform::os::kOpenExisting);
    if (!file.IsOpen())
        return 0;
    // The result depends on the open alone; a file without a single key line still gives 1.
    parse(&file);
    file.Close();
    return 1;
}

std::int32_t LoadOpenFile(IFile* file, const ParseLines& parse) {
    if (file == nullptr || !file->IsOpen())
        return 0;
    // Reading starts where the caller left the file, and that position is kept here because parse
    // moves it.
    const std::uint32_t position = file->SetFilePointer(0, nullptr, platform::os::kFileCurrent);
    parse(file);
    file->SetFilePointer(static_cast<std::int32_t>(position), nullptr, platform::os::kFileBegin);
    return 1;
}

std::int32_t LoadPackEntry(const char16_t* name, CPackArchive* archive, const ParseLines& parse) {
    if (name == nullptr || archive == nullptr)
        return 0;
    const std::u16string full = archive->GetBasePath() + u"\\" + name;
    CDiskFile file;
    file.OpenInArchive(full.c_str(), archive);
    if (!file.IsOpen())
        return 0;
    parse(&file);
    file.Close();
    return 1;
}

} // namespace ini_detail
