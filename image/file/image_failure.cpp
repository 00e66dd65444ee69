/*
 * Keeps one failure record per thread, so a load on one thread never overwrites the cause left by
 * another. Setting replaces code and text together, and the getter hands out the live record, not
 * a copy.
 */
#include "image/file/image_failure.h"

namespace {
thread_local ImageFailureRecord lastFailure;
} // namespace

const char* ImageFailureDefaultText(ImageFailure code) {
    switch (code) {
    case ImageFailure::None:
        return "no failure";
    case ImageFailure::FileNotOpened:
        return "the file cannot be opened";
    case ImageFailure::FileTooLarge:
        return "the file is 4 GiB or larger";
    case ImageFailure::OutOfMemory:
        return "out of memory";
    case ImageFailure::UnknownFormat:
        return "not a PNG, GBCF or BMP picture";
    case ImageFailure::Truncated:
        return "the data ends before the picture does";
    case ImageFailure::Damaged:
        return "the picture data is damaged";
    case ImageFailure::UnsupportedDepth:
        return "the depth is not one this engine reads";
    case ImageFailure::UnsupportedLayout:
        return "the layout is not one this engine reads";
    case ImageFailure::TooLarge:
        return "the picture is larger than 32767 x 32767 pixels or 1 GiB";
    case ImageFailure::NotCopied:
        return "the picture does not convert into the image";
    }
    // Reached by a value outside the enumeration; without a default label, compilers can warn when
    // a new code has no case.
    return "unknown failure";
}

void SetImageFailure(ImageFailure code, std::string text) {
    lastFailure.code = code;
    lastFailure.text = text.empty() ? ImageFailureDefaultText(code) : std::move(text);
}

void ClearImageFailure() {
    lastFailure.code = ImageFailure::None;
    // A cleared record has empty text, not the "no failure" clause.
    lastFailure.text.clear();
}

// The next set or clear on this thread changes what the reference shows, so copy the record to
// keep it.
const ImageFailureRecord& LastImageFailure() {
    return lastFailure;
}
