#pragma once
// A look at a settings file's bytes the way the INI reader will take them,
// to say what is wrong with a file the reader would pass over in silence: a
// NUL or a byte that is no text (reading stops there), a line longer than
// the reader takes in one piece, or text without any [section] line (then
// nothing in it is read). The settings keep their defaults either way; this
// only names the reason.

#include <cstddef>
#include <cstdint>
#include <string>

class IFile;

// Empty for a file the reader takes whole; else what is wrong, as a phrase
// that follows the file's name ("holds a NUL byte at ...").
std::u16string FindSettingsTextProblem(const unsigned char* bytes, std::size_t size);

// Reads the open file from its start (at most kMaxCheckedSettingsBytes),
// reports a problem naming path, and puts the file back at its start. True
// when nothing was wrong.
inline constexpr std::uint64_t kMaxCheckedSettingsBytes = 16u << 20;
bool CheckSettingsTextFile(IFile& file, const std::u16string& path);
