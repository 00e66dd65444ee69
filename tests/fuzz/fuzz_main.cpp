// libFuzzer entry point; the build picks the target with ENGINE_FUZZ_TARGET.
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::ENGINE_FUZZ_TARGET(data, size);
}
