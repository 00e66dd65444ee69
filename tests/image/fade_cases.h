#pragma once
// Reads the fade lines of fixtures/fade_cases.txt (written by
// tools/effect_oracle.py): one row of source pixels, mask values, old and
// expected destination pixels per line.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct FadeCase {
    std::string line;
    bool keyed = false;
    std::uint32_t sourceFormat = 0;
    std::uint32_t destFormat = 0;
    bool mirrored = false;
    std::int32_t low = 0, high = 0;
    std::vector<std::uint32_t> source, mask, dest, want;
};

// The lines with the tag; maskfade lines carry a destination format, the
// filter's is always A8R8G8B8.
inline std::vector<FadeCase> ReadFadeCases(const std::string& path, const std::string& tag) {
    std::vector<FadeCase> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string t, entry, form;
        fields >> t;
        if (t != tag)
            continue;
        FadeCase c;
        c.line = line.substr(0, 60);
        fields >> entry >> c.sourceFormat;
        if (tag == "maskfade")
            fields >> c.destFormat;
        else
            c.destFormat = 9;
        std::int32_t n = 0;
        fields >> form >> c.low >> c.high >> n;
        if (!fields || n <= 0)
            return {};
        c.keyed = entry == "keyed";
        c.mirrored = form == "mirrored";
        for (std::int32_t i = 0; i < n; ++i) {
            std::uint32_t s = 0, m = 0, d = 0, e = 0;
            fields >> std::hex >> s >> m >> d >> e >> std::dec;
            c.source.push_back(s);
            c.mask.push_back(m);
            c.dest.push_back(d);
            c.want.push_back(e);
        }
        if (!fields)
            return {};
        out.push_back(std::move(c));
    }
    return out;
}
