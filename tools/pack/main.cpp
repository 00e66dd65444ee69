// pcfpack: create a pack from a folder, list a pack, extract a pack.
//   pcfpack create <folder> <pack> [--method HEX] [--table-method HEX]
//                  [--split FIRST VOLUME] [--append EXECUTABLE] [--sealed]
//   pcfpack list <pack>
//   pcfpack extract <pack> <folder>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/pack/pack_archive.h"
#include "platform/os/file.h"
#include "platform/text/utf8.h"
#include "tools/pack/pack_writer.h"

namespace fs = std::filesystem;
using namespace pack_tool;

namespace {

// Returns 2, which the callers hand on as the exit status, so a malformed command line can be told
// from work that failed, which gives 1.
int Usage() {
    std::fprintf(stderr, "usage: pcfpack create <folder> <pack> [--method HEX] [--table-method HEX] "
                         "[--split FIRST VOLUME] [--append EXECUTABLE] [--sealed]\n"
                         "       pcfpack list <pack>\n"
                         "       pcfpack extract <pack> <folder>\n");
    return 2;
}

// Tries the file as a plain pack first. If that fails and the file is an executable, the pack is
// looked for at the end of its image: SetBaseOffset has to come before the second Open, because
// the header is no longer at the start of the file. The message is printed here, so callers just
// return 1.
bool OpenPack(const std::string& path, CPackArchive& archive) {
    const std::u16string p = platform::os::FromSystemPath(fs::absolute(path).string());
    if (archive.Open(p.c_str(), false))
        return true;
    std::uint64_t image = 0;
    if (GetExecutableImageSize(p.c_str(), &image)) {
        archive.SetBaseOffset(image);
        if (archive.Open(p.c_str(), false))
            return true;
    }
    std::fprintf(stderr, "pcfpack: cannot open %s\n", path.c_str());
    return false;
}

// Gathers the options, reads the whole folder into memory and then hands everything to the writer
// in one call. Options are accepted only after the two positional arguments, and a later option
// overrides an earlier one of the same kind.
int Create(int argc, char** argv) {
    if (argc < 4)
        return Usage();
    const fs::path folder = argv[2];
    const std::string pack = argv[3];
    PackWriteOptions options;
    std::uint32_t method = 0;
    std::string executable;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        // The bound on i makes an option without its value fall through to Usage instead of
        // reading past argv.
        if ((a == "--method" || a == "--table-method") && i + 1 < argc) {
            std::string why;
            // One parser serves both options; the target is the word given to every entry or the
            // word for the entry table. It is assigned only when the text is valid.
            if (!ParseMethodWord(argv[++i], a == "--method" ? method : options.tableMethod, why)) {
                std::fprintf(stderr, "pcfpack: %s: %s\n", a.c_str(), why.c_str());
                return 2;
            }
        } else if (a == "--split" && i + 2 < argc) {
            options.split = true;
            // Text that does not start with a number becomes 0, which BuildPack refuses as too
            // small.
            options.firstFileSize = std::strtoull(argv[++i], nullptr, 10);
            options.volumeFileSize = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--append" && i + 1 < argc)
            executable = argv[++i];
        else if (a == "--sealed")
            options.sealed = true;
        else
            return Usage();
    }
    std::vector<PackEntryInput> entries;
    std::error_code ec;
    // The error_code forms end the loop on a failure to open or step through a folder instead of
    // throwing, and ec keeps the reason for the test after the loop.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        PackEntryInput e;
        // Names are relative to the folder and use '/': for folder game, the file game/ui/a.bin is
        // stored as ui/a.bin.
        e.name = fs::relative(it->path(), folder).generic_string();
        e.method = method;
        std::ifstream in(it->path(), std::ios::binary);
        e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        entries.push_back(std::move(e));
    }
    if (ec) {
        std::fprintf(stderr, "pcfpack: cannot read %s\n", folder.string().c_str());
        return 1;
    }
    std::string error;
    const bool ok = executable.empty() ? WritePack(pack, std::move(entries), options, error)
                                       : WriteAppendedPack(executable, pack, std::move(entries), options, error);
    if (!ok) {
        std::fprintf(stderr, "pcfpack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int List(int argc, char** argv) {
    if (argc != 3)
        return Usage();
    CPackArchive archive;
    if (!OpenPack(argv[2], archive))
        return 1;
    for (std::uint32_t i = 0; i < archive.GetEntryCount(); ++i) {
        // The writer keeps names to 79 bytes, and UTF-8 text never needs more UTF-16 units than it
        // has bytes, so 512 units leave ample room for its packs.
        char16_t name[512];
        std::uint64_t size = 0;
        archive.GetEntryInfo(i, name, 512, &size);
        std::printf("%12llu  %s\n", static_cast<unsigned long long>(size), platform::text::Utf16ToUtf8(name).c_str());
    }
    return 0;
}

// A bad entry does not stop the run: it is reported, status becomes 1 and the remaining entries
// are still extracted.
int Extract(int argc, char** argv) {
    if (argc != 4)
        return Usage();
    CPackArchive archive;
    if (!OpenPack(argv[2], archive))
        return 1;
    const fs::path folder = argv[3];
    int status = 0;
    for (std::uint32_t i = 0; i < archive.GetEntryCount(); ++i) {
        char16_t name[512];
        std::uint64_t size = 0;
        archive.GetEntryInfo(i, name, 512, &size);
        std::string relative = platform::text::Utf16ToUtf8(name);
        // On Linux a backslash is an ordinary character in a file name, so without this step ..\x
        // would count as one component and the test for ".." would not match it.
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        // Names come from the pack: never let one leave the target folder.
        const fs::path rel = fs::path(relative).lexically_normal();
        // Normalizing moves any ".." that is left over to the front, so looking at the first
        // component is enough: a/../b becomes b and passes, a/../../b becomes ../b and is skipped.
        if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
            std::fprintf(stderr, "pcfpack: skipping unsafe name %s\n", relative.c_str());
            status = 1;
            continue;
        }
        // The buffer is 16 bytes longer than the entry, and only the first size bytes go to the
        // file. An empty entry still gets a real buffer.
        std::vector<std::uint8_t> data(static_cast<std::size_t>(size) + 16);
        if (!archive.ExtractToMemory(i, data.data())) {
            std::fprintf(stderr, "pcfpack: cannot decode %s\n", relative.c_str());
            status = 1;
            continue;
        }
        const fs::path target = folder / rel;
        // ofstream does not create folders, so the parents must exist before the file is opened.
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
        // One test covers both failures, since a stream that could not open stays in its failed
        // state through the write.
        if (!out) {
            std::fprintf(stderr, "pcfpack: cannot write %s\n", target.string().c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "create")
        return Create(argc, argv);
    if (command == "list")
        return List(argc, argv);
    if (command == "extract")
        return Extract(argc, argv);
    return Usage();
}
