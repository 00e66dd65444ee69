// gbcf: converts PNG and BMP pictures to GBCF with any format word, and any
// picture the engine reads back to PNG or BMP.
//
//   gbcf encode INPUT OUTPUT.gbc [FORMAT]   FORMAT in hex, default a000
//   gbcf decode INPUT OUTPUT.png|OUTPUT.bmp
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/file/bmp_file.h"
#include "image/file/gbcf_file.h"
#include "image/file/image_file.h"
#include "image/file/png_file.h"
#include "platform/os/file.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: gbcf encode INPUT OUTPUT.gbc [FORMAT-HEX]\n"
                         "       gbcf decode INPUT OUTPUT.png|OUTPUT.bmp\n");
    return 2;
}

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    if (s.size() < t.size())
        return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i])
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return Usage();
    const std::string mode = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "gbcf: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CImageFile file;
    if (!file.LoadFromMemory(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "gbcf: %s is not a picture this engine reads\n", argv[2]);
        return 1;
    }
    const std::u16string out = platform::os::FromSystemPath(argv[3]);
    bool ok = false;
    if (mode == "encode") {
        std::uint32_t format = 0xA000;
        if (argc > 4) {
            char* end = nullptr;
            format = static_cast<std::uint32_t>(std::strtoul(argv[4], &end, 16));
            if (end == argv[4] || *end != 0 || format > 0xFFFF)
                return Usage();
        }
        ok = WriteGbcfWithFormat(out.c_str(), file.GetBitmap(), format, nullptr, 0);
    } else if (mode == "decode") {
        const std::string target = argv[3];
        if (EndsWith(target, ".png"))
            ok = WritePng(out.c_str(), file.GetBitmap(), nullptr, 0);
        else if (EndsWith(target, ".bmp"))
            ok = WriteBmp(out.c_str(), file.GetBitmap());
        else
            return Usage();
    } else {
        return Usage();
    }
    if (!ok) {
        std::fprintf(stderr, "gbcf: writing %s failed\n", argv[3]);
        return 1;
    }
    return 0;
}
