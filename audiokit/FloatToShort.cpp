#include "audiokit/AudioOutputStream.h"

namespace audiokit {

void floatToShort(const float* input, short* output, unsigned int frames) {
    const unsigned int samples = frames * 2;
    for (unsigned int i = 0; i < samples; ++i) {
        const float v = input[i] * 32767.0f;
        // The comparisons also send NaN to 0 rather than to an undefined cast.
        if (v >= 32767.0f) {
            output[i] = 32767;
        } else if (v <= -32768.0f) {
            output[i] = -32768;
        } else if (v == v) {
            output[i] = static_cast<short>(v); // truncates toward zero
        } else {
            output[i] = 0;
        }
    }
}

} // namespace audiokit
