#pragma once
// Wire format of the HTTP client: the method table and the reading of a
// reply's head (blank line, status line, Content-Length).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kHttpMethodCount = 8;
inline constexpr std::int32_t kHttpMethodGet = 0;
inline constexpr std::int32_t kHttpMethodPost = 1;
inline constexpr std::int32_t kHttpMethodHead = 2;
// Index of a method name that is not in the table.
inline constexpr std::int32_t kHttpMethodUnknown = 8;

extern const char* const HttpMethodTable[kHttpMethodCount];

// Null gives GET; names match without case; anything else (also a name longer
// than 15 characters) gives kHttpMethodUnknown.
std::int32_t GetHttpMethodIndex(const char16_t* method);

// The reply's head as the worker reads it from its receive buffer.
struct HttpReplyHead {
    std::size_t m_blankLine = 0;       // position p of the first CR LF CR LF
    std::uint32_t m_status = 0;        // 0 when the first line is no status line
    std::int64_t m_contentLength = -1; // -1 when absent or negative
};

// The first p with 1 <= p <= n - 4 where CR LF CR LF starts; 0 when there is
// none (also when the reply starts with the blank line).
std::size_t FindHttpBlankLine(const char* data, std::size_t n);

// The status of a line shaped "http/<digits>[.<digits>] <number>" (the
// letters in any case); 0 for any other shape and for a number outside
// 100-999, which no server sends.
std::uint32_t ReadHttpStatus(const char* data, std::size_t n);

// The first position at or after from where marker (a line start such as
// "\nContent-Length: ") stands in text, its letters in any case: header
// names are case-insensitive. npos when there is none.
std::size_t FindHttpHeaderMarker(std::string_view text, std::string_view marker, std::size_t from = 0);

// The value after the first LF "Content-Length: " (the name in any case);
// -1 when there is none or the value is negative.
std::int64_t ReadHttpContentLength(std::string_view headerText);

// Reads a received head; false when no blank line ends it (the reply then has
// no header block).
bool ReadHttpReplyHead(const char* data, std::size_t n, HttpReplyHead* head);

// True when the header text names chunked as the last transfer coding (the
// header name and the coding in any case).
bool IsHttpChunked(std::string_view headerText);

// Decodes a chunked body that arrives in pieces. Data is handed out in place,
// as spans of the input. Sizes, extensions, the line ends after each chunk
// and the trailer lines are checked; a size line or a trailer section past
// its limit is refused rather than buffered.
class HttpChunkDecoder {
public:
    enum Result { kData, kNeedMore, kDone, kBad };
    static constexpr std::size_t kMaxSizeLine = 4096;
    static constexpr std::size_t kMaxTrailer = 16384;

    // Consumes input from position up to end. kData: data and size hold a
    // span of chunk data (size > 0) and position is past it. kNeedMore: all
    // input was consumed. kDone: the last chunk and the trailer were read;
    // position is past them. kBad: the framing is broken, for good.
    Result Next(const char*& position, const char* end, const char** data, std::size_t* size);
    bool IsDone() const { return m_state == kStateDone; }

private:
    enum State { kStateSize, kStateData, kStateDataEnd, kStateTrailer, kStateDone, kStateBad };
    bool ReadSizeLine();

    State m_state = kStateSize;
    std::string m_line;
    std::uint64_t m_chunkLeft = 0;
    std::size_t m_trailerBytes = 0;
};
