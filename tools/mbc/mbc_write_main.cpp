// mbc_write: builds an MBC movie from PNG pictures and optional audio.
#include "tools/mbc/mbc_write_tool.h"

int main(int argc, char** argv) {
    return mbc_writer::RunMbcWrite(argc, argv);
}
