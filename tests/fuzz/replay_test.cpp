// Replays the committed fuzz corpus (seeds and former crashes) through the
// same entry points the fuzzers use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

// Runs every regular file in each target's corpus directory once through that target. The names in
// fuzz::kTargets double as directory names, so a new target needs a directory holding at least one
// file. An abort inside a target ends the whole test program, not just this test.
TEST(FuzzCorpus, EveryInputRunsClean) {
    const std::filesystem::path root = ENGINE_FUZZ_CORPUS_DIR;
    int replayed = 0;
    for (const auto& [name, target] : fuzz::kTargets) {
        const std::filesystem::path dir = root / name;
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        int here = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                                  std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            // An empty file arrives as size 0 with a pointer that may be null.
            EXPECT_EQ(target(bytes.data(), bytes.size()), 0);
            ++here;
        }
        EXPECT_GT(here, 0) << name;
        replayed += here;
    }
    EXPECT_GT(replayed, 0);
}

} // namespace
