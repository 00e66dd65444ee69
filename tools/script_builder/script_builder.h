#pragma once
// Writes compiled script files: the engine only reads them. The assembler
// hands over code and labels; tests and game makers set the header's options.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class IRandom;

struct ScriptBuildLabel {
    std::u16string name;
    std::uint32_t address; // code offset
};

// One row of a label-table file: a label and the script file that holds it.
struct ScriptBuildTableEntry {
    std::u16string label;
    std::u16string file;
};

struct ScriptBuildInput {
    // Section 1 of a script. The label names are appended after it.
    std::vector<unsigned char> code;
    std::vector<ScriptBuildLabel> labels;
    // Rows of a label-table file; their strings are appended to section 2.
    std::vector<ScriptBuildTableEntry> tableEntries;
    // Extra bytes carried in sections 1 (label tables only), 2 and 3.
    std::vector<unsigned char> section1;
    std::vector<unsigned char> section2;
    std::vector<unsigned char> section3;
};

struct ScriptBuildOptions {
    bool labelTable = false;    // a label-table file instead of a script
    std::uint32_t encoding = 0; // ScriptTextEncoding: 0x00, 0x10, 0x20, 0x30, 0x40
    std::uint32_t encipher = 0; // bit i: encipher section i
    bool hasKey = false;        // else the key is derived from the clear sections
    std::array<unsigned char, 16> sectionKey{};
    std::uint32_t extraFlags = 0; // further flag bits, stored as given
    // Armoured private key block (as the MSGCRYPT key writer makes it); empty
    // for an unsigned file.
    std::string privateKeyBlock;
    std::string passphrase;
    std::uint8_t hashAlgorithm = 8; // OpenPGP hash id of the signature
    IRandom* random = nullptr;      // for signatures; the system source when null
};

// The file's bytes, or false with a message in error.
bool BuildScriptFile(const ScriptBuildInput& input, const ScriptBuildOptions& options, std::vector<unsigned char>& file,
                     std::string& error);
