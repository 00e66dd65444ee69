#pragma once
// The mbc_write command line as a function, so tests can run it in process:
// PNG pictures (files, or folders of them in name order) and optional WAVE
// or WBCF audio become one MBC movie.

namespace mbc_writer {

// argv[0] is the program name. 0 on success, 1 on a failure, 2 for bad usage;
// messages go to stderr.
int RunMbcWrite(int argc, const char* const* argv);

} // namespace mbc_writer
