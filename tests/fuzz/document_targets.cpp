// Fuzz entry points of the document readers that take outside data: XML text
// from the network, INI files of both kinds and serialised-data files.
#include "tests/fuzz/fuzz_targets.h"

#include <filesystem>
#include <fstream>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "files/file/disk_file.h"
#include "files/ini/ini_document.h"
#include "files/ini/multi_value_ini_document.h"
#include "files/xml/xml_node.h"
#include "platform/os/file.h"

namespace fuzz {
namespace {

// The loaders read from a path: the input goes into one file per process,
// removed when the process ends.
struct InputFile {
    // The random number in the name keeps processes that run side by side from overwriting each
    // other's input.
    InputFile()
        : m_path(std::filesystem::temp_directory_path() /
                 ("engine_fuzz_" + std::to_string(std::random_device{}()) + ".dat")),
          m_engine(platform::os::FromSystemPath(m_path.string())) {}
    // The overload with an error code does not throw, so a file that is already gone cannot end
    // the process from inside a destructor.
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    // Must stay declared before m_engine: members are initialised in this order, and the
    // initialiser of m_engine reads this path.
    std::filesystem::path m_path;
    std::u16string m_engine;
};

// Stores the input on disk and returns the path in the form the loaders take. The file object is
// made on the first call and reused, so each call replaces the previous content while the returned
// reference stays valid until the process exits.
const std::u16string& InputPath(const std::uint8_t* data, std::size_t size) {
    static const InputFile file;
    const std::filesystem::path& path = file.m_path;
    const std::u16string& engine = file.m_engine;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the stream; without it a loader could open the file before the last buffered
    // bytes are written.
    out.close();
    // Disk only: no pack is searched for the name.
    SetFileSourcePolicy(0);
    return engine;
}

// Visits the tree with its own stack instead of recursion, so deeply nested input cannot exhaust
// the call stack here. The stack holds pointers to the nodes, so the tree must not change during
// the walk.
void Walk(CXmlNode& root) {
    std::vector<CXmlNode*> work{&root};
    std::size_t seen = 0;
    // The limit on visited nodes bounds the time spent on a very wide or deep tree; nodes still
    // waiting are then left unread.
    while (!work.empty() && seen < 100000) {
        CXmlNode* node = work.back();
        work.pop_back();
        ++seen;
        // The results are dropped: the calls are made only so that the lookups run over whatever
        // the parser built.
        node->GetText();
        node->Attribute(u"name");
        node->CountChildren(u"server");
        for (auto it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it)
            work.push_back(&*it);
    }
}

} // namespace

int XmlParseTarget(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the form: as it stands, behind a UTF-16LE or a
    // UTF-8 mark, or widened to UTF-16LE without a mark.
    std::vector<std::uint8_t> text;
    switch (data[0] % 4) {
    case 1:
        text = {0xFF, 0xFE};
        break;
    case 2:
        text = {0xEF, 0xBB, 0xBF};
        break;
    default:
        break;
    }
    for (std::size_t i = 1; i < size; ++i) {
        text.push_back(data[i]);
        // Form 3 puts a zero after each byte: the input 07 41 42 has 7 % 4 = 3 and becomes 41 00
        // 42 00.
        if (data[0] % 4 == 3)
            text.push_back(0);
    }
    CXmlNode root;
    root.name = u"root";
    // Exactly the bytes, so a read past the end shows.
    std::vector<std::uint8_t> exact(text.begin(), text.end());
    // An input of just the selector byte can leave no text, as with 00 or 03; the parser is then
    // given null and length 0. Its result is not looked at, so the tree is walked even after a
    // refused parse.
    root.Parse(exact.empty() ? nullptr : exact.data(), static_cast<std::uint32_t>(exact.size()));
    Walk(root);
    // Walking the copy reads the nodes the copy constructor made, and both trees are then
    // destroyed at the end of the call.
    CXmlNode copy(root);
    Walk(copy);
    return 0;
}

// Asks the document only for sections and keys it listed itself, so the lookups follow names taken
// from the input, however odd they are.
int IniDocumentTarget(const std::uint8_t* data, std::size_t size) {
    const std::u16string& path = InputPath(data, size);
    CIniDocument doc;
    if (doc.Load(path.c_str()) != 1)
        return 0;
    std::vector<std::u16string> sections;
    doc.GetSectionNames(sections);
    char16_t buffer[64];
    for (const std::u16string& section : sections) {
        std::vector<std::u16string> keys;
        doc.GetKeyNames(section.c_str(), keys);
        for (const std::u16string& key : keys) {
            std::int32_t number = 0;
            doc.GetInt(section.c_str(), key.c_str(), &number);
            doc.GetString(section.c_str(), key.c_str(), buffer, 64);
            // The same value is read again with a capacity of 1, the tightest buffer that can
            // still hold a terminator.
            doc.GetString(section.c_str(), key.c_str(), buffer, 1);
        }
    }
    return 0;
}

int MultiValueIniDocumentTarget(const std::uint8_t* data, std::size_t size) {
    const std::u16string& path = InputPath(data, size);
    CMultiValueIniDocument doc;
    if (doc.Load(path.c_str()) != 1)
        return 0;
    std::vector<std::u16string> sections;
    doc.GetSectionNames(sections);
    char16_t buffer[64];
    for (const std::u16string& section : sections) {
        std::vector<std::u16string> keys;
        doc.GetKeyNames(section.c_str(), keys);
        for (const std::u16string& key : keys) {
            std::list<std::u16string> values;
            doc.GetValueList(section.c_str(), key.c_str(), values);
            const std::int32_t count = doc.GetValueCount(section.c_str(), key.c_str());
            // The bound is inclusive, so one index past the last value is asked for too: three
            // values give indexes 0 to 3, and no values still give index 0. The second limit stops
            // at index 7.
            for (std::int32_t i = 0; i <= count && i < 8; ++i)
                doc.GetValueAt(section.c_str(), key.c_str(), static_cast<std::uint32_t>(i), buffer, 64);
        }
    }
    return 0;
}

// Only an IException counts as a refusal of the data; an exception of another type leaves the
// function and ends the run as a failure.
int SerializedDataTarget(const std::uint8_t* data, std::size_t size) {
    const std::u16string& path = InputPath(data, size);
    CMemoryArchive archive;
    if (archive.LoadFromFile(path.c_str()) != 1)
        return 0;
    // Reads of every kind in turn until the data runs out or is refused.
    try {
        // The record kinds repeat every nine steps, so 64 steps make seven full rounds and one
        // more 32-bit read. What each read finds depends on how much the earlier ones consumed.
        for (int i = 0; i < 64; ++i) {
            switch (i % 9) {
            case 0: {
                std::uint32_t v = 0;
                archive.Serialize(v);
                break;
            }
            case 1: {
                std::u16string text;
                archive.Serialize(text);
                break;
            }
            case 2: {
                std::vector<std::u16string> texts;
                archive.Serialize(texts);
                break;
            }
            case 3: {
                std::vector<unsigned char> bytes;
                archive.Serialize(bytes);
                break;
            }
            case 4: {
                smart_ptr<unsigned char> buffer;
                archive.Serialize(buffer);
                break;
            }
            case 5: {
                std::vector<smart_ptr<unsigned char>> buffers;
                archive.Serialize(buffers);
                break;
            }
            case 6: {
                double d = 0;
                std::int64_t l = 0;
                std::uint16_t s = 0;
                archive.Serialize(d).Serialize(l).Serialize(s);
                break;
            }
            case 7: {
                CMemoryArchive nested;
                archive.Serialize(static_cast<IArchive&>(nested));
                std::uint32_t v = 0;
                // Reads from the archive just restored out of the outer one. If this throws an
                // IException, the same handler ends the outer reads as well.
                nested.Serialize(v);
                break;
            }
            default: {
                CMemoryArchive copy;
                copy.CopyFrom(archive);
                break;
            }
            }
        }
    } catch (const IException&) {
        // A damaged record ends the reads, as it ends a load.
    }
    return 0;
}

} // namespace fuzz
