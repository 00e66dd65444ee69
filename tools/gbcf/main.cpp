// gbcf: converts PNG and BMP pictures to GBCF with any format word, and any
// picture the engine reads back to PNG or BMP.
//
//   gbcf encode INPUT OUTPUT.gbc [FORMAT]   FORMAT in hex, default a000
//   gbcf decode INPUT OUTPUT.png|OUTPUT.bmp
#include <cstdio>
#include <string>
#include <vector>

#include "tools/gbcf/gbcf_tool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string message;
    const int code = RunGbcfTool(args, message);
    if (!message.empty()) {
        std::fputs(message.c_str(), stderr);
        if (message.back() != '\n')
            std::fputc('\n', stderr);
    }
    return code;
}
