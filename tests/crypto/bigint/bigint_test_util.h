/*
 * Turns signed hexadecimal text into values and back, so that tests can write large numbers as
 * literals and compare results as text. Both directions keep the sign apart from the magnitude and
 * reverse the byte order, since text starts with the highest digit and the byte arrays with the
 * lowest byte. LoadCases hands out its fields as raw text, which the caller converts itself.
 */
#pragma once
// Helpers shared by the big-integer tests: hexadecimal conversion through the
// byte interface, a deterministic random source, and the oracle table.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/random/random.h"
#include "crypto/bigint/bigint.h"

namespace bigint_test {

// Signed hexadecimal ("-1f") to a value, through FromBytes.
inline _bigint::bigint FromHex(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    std::string hex = negative ? text.substr(1) : text;
    // Bytes need digit pairs: "1ff" becomes "01ff" and is stored as ff 01.
    if (hex.size() % 2 != 0) {
        hex = "0" + hex;
    }
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[bytes.size() - 1 - i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    _bigint::bigint value;
    value.FromBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // FromBytes leaves a non-negative value, so the sign has to come after it.
    value.SetNegative(negative);
    return value;
}

inline std::string ToHex(const _bigint::bigint& value) {
    std::uint32_t length = 0;
    // The first call only asks for the length. Zero needs no bytes, and its empty text becomes "0"
    // below.
    value.ToBytes(nullptr, length);
    std::vector<std::uint8_t> bytes(length);
    value.ToBytes(bytes.data(), length);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    const std::size_t first = hex.find_first_not_of('0');
    hex = first == std::string::npos ? "0" : hex.substr(first);
    return value.IsNegative() ? "-" + hex : hex;
}

// xorshift32: small, deterministic, and enough to drive the generators.
class XorShiftRandom : public IRandom {
public:
    explicit XorShiftRandom(std::uint32_t seed = 1) { Seed(seed); }
    std::uint32_t Next32() override {
        ++draws;
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // xorshift maps zero to zero for ever, so a zero seed is replaced.
    void Seed(std::uint32_t seed) override { m_state = seed == 0 ? 0x9E3779B9u : seed; }
    // Equal halves cancel to zero, which Seed then replaces.
    void Seed64(std::uint64_t seed) override { Seed(static_cast<std::uint32_t>(seed ^ (seed >> 32))); }
    // Only the first key word counts.
    void SeedArray(const std::uint32_t* key, std::uint64_t count) override { Seed(count != 0 ? key[0] : 0); }
    bool LoadState(const void*, std::uint64_t) override { return false; }
    bool SaveState(void*, std::uint64_t) override { return false; }
    std::uint64_t GetStateSize() override { return 0; }

    std::uint64_t draws = 0;

private:
    std::uint32_t m_state = 1;
};

// line counts from 1 and includes the lines that were skipped.
struct OracleCase {
    int line;
    std::vector<std::string> fields; // the operation name first
};

// The cases of one operation from tests/fixtures/bigint_cases.txt.
inline std::vector<OracleCase> LoadCases(const std::string& op) {
    // A file that cannot be opened yields an empty list, just as an unknown operation does.
    std::ifstream in(std::string(BIGINT_FIXTURE_DIR) + "/bigint_cases.txt");
    std::vector<OracleCase> cases;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::istringstream fields(text);
        std::string first;
        fields >> first;
        if (first != op) {
            continue;
        }
        OracleCase c{line, {first}};
        std::string field;
        while (fields >> field) {
            c.fields.push_back(field);
        }
        cases.push_back(c);
    }
    return cases;
}

} // namespace bigint_test
