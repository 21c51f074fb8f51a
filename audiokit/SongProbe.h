#pragma once

#include <cstdint>
#include <string>

namespace audiokit {

// Opens the byte range [offset, offset + length) of the file as the player would
// and decodes a little of it. Empty when the song plays; otherwise the reason in
// words a user understands ("not an audio file", "holds no audio", "truncated",
// "not supported: AAC/M4A", ...), the same words the player's load error gives.
// With quietStderr, what decoder libraries print on stderr by themselves is
// dropped meanwhile: that redirects the process's stderr, so only a caller with
// no other thread writing there (a launcher before it starts anything) may ask.
// With `title`, the song's title from its tags is put there (empty without one).
std::string probeSong(const char* path, int64_t offset, int64_t length, bool quietStderr = false,
                      std::string* title = nullptr);

} // namespace audiokit
