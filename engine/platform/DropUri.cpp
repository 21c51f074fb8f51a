/*
 * Turns dropped URI text into one local file name. The first usable line is picked out, then
 * tested for a bare path, the file scheme and a host that means this machine; what is left has its
 * percent escapes decoded. A step that fails puts its reason in `refused` and returns an empty
 * string. Only the text is examined, not whether the file exists.
 */
#include "engine/platform/DropUri.h"

#include <cctype>
#include <strings.h>

namespace engine {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // tolower is undefined for negative values other than EOF, so the char passes through unsigned
    // char first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The first entry: lines that are not empty and not comments.
std::string firstUri(const std::string& list) {
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(at, end - at);
        // Lines of a URI list end in CRLF; the carriage return would otherwise become part of the
        // name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            return line;
        at = end + 1;
    }
    return "";
}

} // namespace

std::string fileOfUriList(const std::string& list, const std::string& hostname, std::string& refused) {
    refused.clear();
    const std::string uri = firstUri(list);
    if (uri.empty()) {
        refused = "an empty drop: it names no file";
        return "";
    }
    if (uri[0] == '/')
        return uri; // some sources send plain paths
    const auto notLocal = [&]() {
        refused = uri + ": not a file on this computer";
        return std::string();
    };
    if (uri.size() < 5 || strncasecmp(uri.c_str(), "file:", 5) != 0)
        return notLocal();
    std::string path = uri.substr(5);
    if (path.compare(0, 2, "//") == 0) {
        const size_t slash = path.find('/', 2);
        if (slash == std::string::npos)
            return notLocal();
        const std::string host = path.substr(2, slash - 2);
        if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0 &&
            strcasecmp(host.c_str(), hostname.c_str()) != 0)
            return notLocal();
        // The slash itself stays: "//localhost/a.ogg" has it at 11 and becomes "/a.ogg".
        path.erase(0, slash);
    }
    std::string file;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            file += path[i];
            continue;
        }
        // The bound covers both digits, so a path ending in "%4" is malformed.
        const int high = i + 2 < path.size() ? hexValue(path[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(path[i + 2]) : -1;
        if (low < 0) {
            refused = uri + ": a malformed name";
            return "";
        }
        // A NUL would cut the name short: "a.ogg%00.txt" is no a.ogg.
        if (high == 0 && low == 0) {
            refused = uri + ": the name holds a NUL byte";
            return "";
        }
        // "%41" gives 4 * 16 + 1 = 65, 'A'; i += 2 and the loop's ++i then step past all three
        // characters.
        file += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (file.empty())
        return notLocal();
    return file;
}

} // namespace engine
