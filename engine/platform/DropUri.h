#pragma once

#include <string>

namespace engine {

// The local file that a dropped text/uri-list (RFC 2483) names first: file:///path,
// file://localhost/path or file://HOST/path for this computer's `hostname` (RFC 8089),
// file:/path, file:name (relative), or a bare absolute path; percent escapes decoded.
// Empty when it names none, with what was dropped and why in `refused`
// ("http://host/a.ogg: not a file on this computer").
std::string fileOfUriList(const std::string& list, const std::string& hostname, std::string& refused);

} // namespace engine
