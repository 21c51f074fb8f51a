#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The code point of the well-formed UTF-8 sequence at `i`, with its length in `n`;
// false for anything else (stray continuation bytes, overlong forms, surrogates,
// anything beyond U+10FFFF, a sequence cut short by the end).
inline bool decodeUtf8(const std::string& s, size_t i, uint32_t& c, size_t& n) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        c = b;
        n = 1;
        return true;
    }
    uint32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + n > s.size())
        return false;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return c >= min && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Strict UTF-8 throughout.
inline bool isUtf8(const std::string& s) {
    uint32_t c = 0;
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += n)
        if (!decodeUtf8(s, i, c, n))
            return false;
    return true;
}

} // namespace host
