#pragma once
// Text routines of the HTTP client: percent-encoding of paths and queries,
// base64 and hexadecimal for the Authorization header, the quoted parameter
// line of a folded header, and a reader of fixed-width fields for cookie
// dates. All work on bytes in growable strings.

#include <cstddef>
#include <cstdint>
#include <string>

// Longest UTF-8 form of a path or query that is put on the wire.
inline constexpr std::size_t kHttpMaxEncodedSource = 4095;

// 1 when the byte may stand unencoded in a URI path: unreserved characters,
// sub-delims, ':', '@' and '%'.
int IsUriPathChar(unsigned char c);

// True when the text holds a surrogate without its partner, where the text
// conversions stop.
bool HttpHasUnpairedSurrogate(const char16_t* text);

// Appends the percent-encoded UTF-8 form of text; null or empty appends
// nothing. False (nothing appended) when the UTF-8 form is longer than
// kHttpMaxEncodedSource bytes or the text holds an unpaired surrogate.
bool HttpPercentEncode(std::string& out, const char16_t* text);

void HttpBase64Encode(std::string& out, const void* bytes, std::size_t length);
void HttpHexEncode(std::string& out, const void* bytes, std::size_t length);

// Four spaces, name="value", and a comma when asked.
void HttpFormatQuotedParam(std::string& out, const char* value, const char* name, bool trailingComma);
void HttpFormatQuotedParam(std::string& out, const std::string& value, const char* name, bool trailingComma);

// Reads exactly width bytes, none of them a delimiter, then (unless the
// delimiter is 0) one byte that must be the delimiter. The position advances
// over everything read, also on failure.
bool HttpReadFixedToken(std::string& out, const char*& position, const char* end, int width, char delimiter);
// The same with two accepted delimiters; the final delimiter is always read.
bool HttpReadFixedToken(std::string& out, const char*& position, const char* end, int width, char delimiter1,
                        char delimiter2);
