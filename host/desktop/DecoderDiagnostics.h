#pragma once

namespace host {

// The MP3 decoder prints its own diagnostics on stderr, hundreds of lines for a
// damaged file; the launcher's terminal shows them only when asked (--verbose).
void showDecoderDiagnostics(bool shown);

} // namespace host
