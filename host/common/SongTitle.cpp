/*
 * Builds the text of a window's title from a song's tag or, failing that, from its path. Both go
 * through the same clean-up, which decodes the bytes to code points, blanks the control
 * characters, encodes the rest again as UTF-8 and trims the ends.
 */
#include "host/common/SongTitle.h"

#include "host/common/Utf8.h"

#include <cstdint>

namespace host {

namespace {

// Lead byte first, then six bits a byte: U+00E9 becomes 0xC3 0xA9.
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

} // namespace

std::string oneLineText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        size_t n = 1;
        // A byte that begins no valid sequence stands for the code point of its own value, and
        // decoding resumes at the next byte.
        if (!decodeUtf8(text, i, c, n)) {
            c = static_cast<unsigned char>(text[i]);
            n = 1;
        }
        i += n;
        // Covers DEL and the range 0x80 to 0x9F besides the ASCII controls.
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        appendUtf8(out, control ? ' ' : c);
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// A tag of nothing but spaces or controls counts as missing. Without a slash rfind gives npos, and
// adding 1 wraps to 0, so the whole path is the name.
std::string songWindowTitle(const std::string& path, const std::string& tagTitle) {
    std::string name = oneLineText(tagTitle);
    if (name.empty())
        name = oneLineText(path.substr(path.rfind('/') + 1));
    return name.empty() ? "Tonefall" : "Tonefall \xE2\x80\x94 " + name;
}

} // namespace host
