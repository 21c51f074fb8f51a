#pragma once

#include <cstdint>
#include <string>

namespace pagehost {

// The song that the page hands over when the library asks for audio: a byte range
// of a file in the module's file system.
struct SongRange {
    std::string path;
    int64_t offset = 0;
    int64_t length = 0;
};

// Makes the page's classes known to its JNI: the host activity (its advertisement
// calls show nothing; startIO hands `song` over by calling the library's load, on the
// calling thread) and the few system classes that the library's class lookup asks for.
// An empty path hands nothing over, as a host without a song. With `coming`, the
// song is still on its way (the page is fetching it): startIO waits for songArrived.
void defineActivity(const SongRange& song, bool coming = false);

// The song that was coming is here (an empty path: it will not come): it is handed
// over now if the library has asked for it already, else when it asks.
void songArrived(const SongRange& song);
// The song is still on its way.
bool songComing();

// How often the library called each of the activity's static methods (tests).
int activityCalls(const std::string& method);

} // namespace pagehost
