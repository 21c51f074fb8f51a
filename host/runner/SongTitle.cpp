/*
 * Makes a window title from a song's tag, or from its file name when the tag has nothing to show.
 * Both pass through oneLineText, which decodes the text one code point at a time, blanks control
 * characters and encodes it again. Its result is therefore well-formed UTF-8 on one line, even
 * when the input is neither.
 */
#include "host/runner/SongTitle.h"

#include <cstdint>

namespace host {

namespace {

// Splits the code point into groups of six bits behind a lead byte: 0x2014 becomes E2 80 94.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the well-formed UTF-8 sequence at `i`, with its length in `n`;
// false for anything else (stray continuation bytes, overlong forms, surrogates).
bool decodeUtf8(const std::string& s, size_t i, uint32_t& c, size_t& n) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        c = b;
        n = 1;
        return true;
    }
    // The smallest code point that needs this length. C0 AF decodes to 0x2F, which is below 0x80,
    // so the overlong form is refused.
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
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + n > s.size())
        return false;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return c >= min && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

} // namespace

std::string oneLineText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        size_t n = 1;
        // A byte that starts no valid sequence is taken as a code point by itself: a lone 0xE9
        // becomes U+00E9. The length goes back to 1 because the failed decoding may have raised
        // it, which would skip good bytes.
        if (!decodeUtf8(text, i, c, n)) {
            c = static_cast<unsigned char>(text[i]);
            n = 1;
        }
        i += n;
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        appendUtf8(out, control ? ' ' : c);
    }
    // Only the ends are trimmed, after control characters have become spaces, so a tag of nothing
    // but line breaks comes out empty.
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string songWindowTitle(const std::string& path, const std::string& tagTitle) {
    std::string name = oneLineText(tagTitle);
    // In a path without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole path
    // is taken as the name.
    if (name.empty())
        name = oneLineText(path.substr(path.rfind('/') + 1));
    return name.empty() ? "Tonefall" : "Tonefall \xE2\x80\x94 " + name;
}

} // namespace host
