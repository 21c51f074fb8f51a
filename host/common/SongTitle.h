#pragma once

#include <string>

namespace host {

// What a title bar shows: "Tonefall — " and the song's title from its tags, or the
// file's name (the last part of its path) where it has none.
std::string songWindowTitle(const std::string& path, const std::string& tagTitle);

// Text for one line of a title bar: valid UTF-8 is kept and other bytes are read as
// Latin-1 (tags and file names come in either), control characters become spaces,
// spaces at either end go.
std::string oneLineText(const std::string& text);

} // namespace host
