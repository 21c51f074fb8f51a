#include "host/desktop/DecoderDiagnostics.h"

#include <atomic>
#include <dlfcn.h>
#include <mpg123.h>

namespace host {

namespace {
std::atomic<bool> g_shown{false};
} // namespace

void showDecoderDiagnostics(bool shown) {
    g_shown = shown;
}

} // namespace host

// libsndfile makes its MP3 decoder's handles itself and offers no way to quiet
// them, so the launcher stands in for the decoder library's constructor (the
// executable's exported symbols come first for every library it loads) and sets
// the decoder's own quiet flag on each new handle.
extern "C" MPG123_EXPORT mpg123_handle* mpg123_new(const char* decoder, int* error) {
    using New = mpg123_handle* (*)(const char*, int*);
    static const New create = reinterpret_cast<New>(dlsym(RTLD_NEXT, "mpg123_new"));
    if (!create) {
        if (error)
            *error = MPG123_ERR;
        return nullptr;
    }
    mpg123_handle* handle = create(decoder, error);
    if (handle && !host::g_shown)
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    return handle;
}
