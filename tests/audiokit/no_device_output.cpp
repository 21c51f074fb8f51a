// The sound device of a platform that has none: streams fall back to the null output.
#include "audiokit/output/OutputDevice.h"

namespace audiokit {

std::unique_ptr<OutputDevice> openDeviceOutput(StreamCore&) {
    return nullptr;
}

} // namespace audiokit
