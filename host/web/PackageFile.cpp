/*
 * Finds where an uncompressed zip entry's bytes lie, so that they can be read straight from the
 * archive. The search goes from the end record to the central directory, from there to the entry's
 * local header, and past that header to the data. Each stage is checked against the file's size or
 * its signature before its numbers are used. The outputs are set only on success.
 */
#include "host/web/PackageFile.h"

#include <cstdio>
#include <vector>

namespace pagehost {

namespace {

uint32_t u16(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}

uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
    // The top byte is widened first, since shifting a byte of 0x80 or more by 24 would overflow a
    // signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool readAt(std::FILE* f, int64_t at, std::vector<unsigned char>& out, size_t n) {
    out.resize(n);
    return std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(out.data(), 1, n, f) == n;
}

} // namespace

bool storedEntryRange(const std::string& zipPath, const std::string& entry, int64_t& offset, int64_t& length,
                      std::string& error) {
    std::FILE* f = std::fopen(zipPath.c_str(), "rb");
    if (!f) {
        error = "cannot open " + zipPath;
        return false;
    }
    // Failures after the open go through here, so the file is closed on those paths too.
    auto fail = [&](const std::string& why) {
        std::fclose(f);
        error = why;
        return false;
    };
    std::fseek(f, 0, SEEK_END);
    const int64_t size = std::ftell(f);
    // The end record lies in the last 64 KiB and 22 bytes (a comment may follow it).
    const int64_t tail = size < 65535 + 22 ? size : 65535 + 22;
    std::vector<unsigned char> end;
    if (tail < 22 || !readAt(f, size - tail, end, static_cast<size_t>(tail)))
        return fail(zipPath + " is not a zip archive");
    int64_t eocd = -1;
    // The record has 22 fixed bytes, so the search starts that far from the end and goes backwards
    // to the last signature. In a file of 1000 bytes without a comment it matches at once, at 978.
    for (int64_t i = tail - 22; i >= 0; --i)
        if (u32(end, static_cast<size_t>(i)) == 0x06054b50u) {
            eocd = i;
            break;
        }
    if (eocd < 0)
        return fail(zipPath + " is not a zip archive");
    const uint32_t entries = u16(end, eocd + 10);
    const uint32_t dirSize = u32(end, eocd + 12);
    const uint32_t dirOffset = u32(end, eocd + 16);
    std::vector<unsigned char> dir;
    // The sum is made in 64 bits, as two 32-bit values could wrap round and pass the check.
    if (static_cast<int64_t>(dirOffset) + dirSize > size || !readAt(f, dirOffset, dir, dirSize))
        return fail(zipPath + ": damaged central directory");
    size_t p = 0;
    // The walk ends at the count of entries or at the end of the directory bytes, whichever comes
    // first; 46 is the fixed part of a directory header.
    for (uint32_t n = 0; n < entries && p + 46 <= dir.size(); ++n) {
        if (u32(dir, p) != 0x02014b50u)
            break;
        const uint32_t method = u16(dir, p + 10);
        const uint32_t compressed = u32(dir, p + 20);
        const uint32_t nameLength = u16(dir, p + 28);
        const uint32_t extraLength = u16(dir, p + 30);
        const uint32_t commentLength = u16(dir, p + 32);
        const uint32_t localOffset = u32(dir, p + 42);
        if (p + 46 + nameLength > dir.size())
            break;
        const std::string name(reinterpret_cast<const char*>(dir.data()) + p + 46, nameLength);
        if (name == entry) {
            if (method != 0)
                return fail(entry + " is compressed in " + zipPath);
            std::vector<unsigned char> local;
            if (!readAt(f, localOffset, local, 30) || u32(local, 0) != 0x04034b50u)
                return fail(zipPath + ": damaged entry " + entry);
            // The local header's own name and extra lengths are used, since its extra field may
            // differ from the directory's. With a header at 100, a name of 8 and an extra field of
            // 4, the data starts at 100 + 30 + 8 + 4 = 142.
            const int64_t data = static_cast<int64_t>(localOffset) + 30 + u16(local, 26) + u16(local, 28);
            if (data + compressed > size)
                return fail(zipPath + ": entry " + entry + " runs past the end");
            std::fclose(f);
            offset = data;
            length = compressed;
            return true;
        }
        p += 46 + nameLength + extraLength + commentLength;
    }
    return fail(entry + " not found in " + zipPath);
}

} // namespace pagehost
