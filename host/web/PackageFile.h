#pragma once

#include <cstdint>
#include <string>

namespace pagehost {

// Where the bytes of a stored (uncompressed) entry of a zip file lie, as a phone
// finds an asset inside its app package. False with the reason in `error`.
bool storedEntryRange(const std::string& zipPath, const std::string& entry, int64_t& offset, int64_t& length,
                      std::string& error);

} // namespace pagehost
