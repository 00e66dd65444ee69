#pragma once
// Why the last picture read on this thread failed. The readers keep the
// codec table's plain answers (a null bitmap) and leave the cause here, as
// the platform layer leaves its last error; image loads and tools read it
// back to say what was wrong with a file.

#include <cstdint>
#include <string>

enum class ImageFailure : std::uint32_t {
    None = 0,
    FileNotOpened,     // the open callback gave no handle
    FileTooLarge,      // 4 GiB or more
    OutOfMemory,       // a buffer or the DIB section could not be made
    UnknownFormat,     // no row of the codec table knows the bytes
    Truncated,         // the data ends before the picture does
    Damaged,           // the data contradicts itself (a reader's message follows)
    UnsupportedDepth,  // bits per pixel outside what the reader or the image takes
    UnsupportedLayout, // compression, orientation or format word not read
    TooLarge,          // wider, higher or larger than a DIB section may be
    NotCopied,         // the picture does not go into the image's format
};

struct ImageFailureRecord {
    ImageFailure code = ImageFailure::None;
    std::string text; // one English clause, ASCII, without a full stop
};

// Replaces this thread's record; an empty text takes the code's own.
void SetImageFailure(ImageFailure code, std::string text = {});
void ClearImageFailure();
const ImageFailureRecord& LastImageFailure();
// The code's own clause ("the file cannot be opened" ...).
const char* ImageFailureDefaultText(ImageFailure code);
