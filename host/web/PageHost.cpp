// The page host: what the host activity and its renderer are on a phone, for the
// page. It hands the library to the page's JNI as a VM would, makes the canvas
// surface, drives the frames from the page's animation frames, and hands the song
// over when the library asks. With the runner's options (from the page's URL) it
// runs in lockstep as the headless runner does, with the same trace.

#include "app/GameView.h"
#include "audiokit/AudioOutputStream.h"
#include "audiokit/SongProbe.h"
#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/Runtime.h"
#include "engine/platform/CanvasSurface.h"
#include "engine/platform/SurfaceGlue.h"
#include "host/common/Autoplayer.h"
#include "host/common/FrameDriver.h"
#include "host/common/LogFilter.h"
#include "host/common/Options.h"
#include "host/common/SongTitle.h"
#include "host/web/PackageFile.h"
#include "host/web/PageActivity.h"
#include "host/web/PageJni.h"
#include "host/web/PageRun.h"

#include <atomic>
#include <cstdio>
#include <emscripten.h>
#include <emscripten/html5.h>
#include <memory>
#include <string>
#include <sys/stat.h>

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace {

// Where the page puts things in the module's file system.
constexpr const char* kResources = "/resources";
constexpr const char* kPackage = "/tonefall.pkg";

std::unique_ptr<pagehost::PageRun> g_run;

// Tells the page that the run is over (or never began), with a line for the player.
void endRun(int status, const std::string& message) {
    if (!message.empty())
        std::fprintf(stderr, "tonefall: %s\n", message.c_str());
    EM_ASM(
        {
            if (Module['onRunEnd'])
                Module['onRunEnd']($0, UTF8ToString($1));
        },
        status, message.c_str());
}

EM_BOOL onAnimationFrame(double timeMs, void*) {
    if (!g_run)
        return EM_FALSE;
    if (g_run->tick(timeMs / 1000.0))
        return EM_TRUE;
    const int status = g_run->status();
    const std::string message = g_run->message();
    endRun(status, message);
    return EM_FALSE;
}

// The field the game starts with: the whole canvas when it stands upright (a phone
// in portrait), otherwise a 9:16 field as tall as the canvas, as the desktop's window
// opens; the canvas then shows it letterboxed.
void fieldFor(int canvasW, int canvasH, int& fieldW, int& fieldH) {
    fieldW = canvasW;
    fieldH = canvasH;
    if (canvasW > canvasH) {
        fieldW = canvasH * 9 / 16;
        if (fieldW < 1)
            fieldW = 1;
    }
}

// The tab names the song as the desktop's title bar does: its tag title, or its
// file's name.
void nameTab(const std::string& name, const std::string& tagTitle) {
    const std::string title = host::songWindowTitle(name, tagTitle);
    EM_ASM({ document.title = UTF8ToString($0); }, title.c_str());
}

// The bundled song in the page's package, or none (the game runs silent, as a
// phone's host without its asset).
pagehost::SongRange packagedSong() {
    pagehost::SongRange song;
    std::string error;
    if (pagehost::storedEntryRange(kPackage, TONEFALL_DEFAULT_SONG, song.offset, song.length, error)) {
        song.path = kPackage;
        std::string tagTitle;
        audiokit::probeSong(kPackage, song.offset, song.length, false, &tagTitle);
        nameTab(TONEFALL_DEFAULT_SONG, tagTitle);
        return song;
    }
    engine::platformLog(engine::LOG_WARN, "page", "no song: %s", error.c_str());
    return {};
}

int start(int argc, char** argv) {
    host::Options options;
    std::string error;
    if (!host::parseOptions(argc, argv, options, error)) {
        endRun(2, error);
        return 2;
    }
    host::setLogFilter(options.verbose);
    engine::FileUtils::setResourceRoot(options.resourcesDir.empty() ? kResources : options.resourcesDir);

    pagehost::SongRange song;
    bool songComing = false;
    struct stat packageStat {};
    if (!options.songPath.empty()) {
        struct stat st {};
        const int64_t size = stat(options.songPath.c_str(), &st) == 0 ? st.st_size : 0;
        std::string tagTitle;
        const std::string why = audiokit::probeSong(options.songPath.c_str(), 0, size, false, &tagTitle);
        if (!why.empty()) {
            endRun(1, "cannot play " + options.songPath + ": " + why);
            return 1;
        }
        song = {options.songPath, 0, size};
        nameTab(options.songPath, tagTitle);
    } else if (!options.headless && !options.autoplay && options.scriptPath.empty() &&
               stat(kPackage, &packageStat) != 0 &&
               EM_ASM_INT({ return Module['packageComing'] ? $0 : 0; }, 1)) {
        // The page is still fetching the package: the game starts without it and the
        // song is handed over when it is here. Lockstep, autoplayed and scripted runs
        // wait for it, as the native runner has its song at start.
        songComing = true;
    } else {
        song = packagedSong();
    }

    host::FrameDriver::seedRandom(options);
    audiokit::setOutputSettings(host::FrameDriver::outputSettings(options));

    g_run = std::make_unique<pagehost::PageRun>(options);
    if (!g_run->prepare(error)) {
        endRun(2, error);
        return 2;
    }

    // The page loads the library as a phone's VM does: the load hook, then the host's
    // surface with the attributes the game asks for.
    gameview::followSong();
    pagehost::defineActivity(song, songComing);
    JNI_OnLoad(pagehost::javaVM(), nullptr);
    const engine::GLContextAttrs attrs = engine::surface::glContextAttrs();
    auto surface = std::make_unique<engine::CanvasSurface>();
    if (!surface->create(options.width, options.height, attrs)) {
        endRun(1, "this browser cannot show the game: it has no WebGL");
        return 1;
    }
    const int canvasW = surface->width(), canvasH = surface->height();
    int fieldW = 0, fieldH = 0;
    fieldFor(canvasW, canvasH, fieldW, fieldH);
    engine::surface::created(fieldW, fieldH);
    if (fieldW != canvasW || fieldH != canvasH)
        engine::surface::resized(canvasW, canvasH);
    g_run->attach(std::move(surface));

    emscripten_request_animation_frame_loop(onAnimationFrame, nullptr);
    return 0;
}

} // namespace

// What the page calls (page.js).
extern "C" {

// The page's fetch of the package has ended, with the file in place or without it.
EMSCRIPTEN_KEEPALIVE void tonefall_package_arrived() {
    if (pagehost::songComing())
        pagehost::songArrived(packagedSong());
}

// Empty when the kit can play the file, else the reason in the desktop's words.
EMSCRIPTEN_KEEPALIVE const char* tonefall_probe(const char* path) {
    static std::string why;
    struct stat st {};
    if (!path || stat(path, &st) != 0) {
        why = "cannot read it";
        return why.c_str();
    }
    why = audiokit::probeSong(path, 0, st.st_size);
    return why.c_str();
}

// The song as the game holds it: {"load":..., "position":..., "length":..., "ends":...},
// frames at 44.1 kHz.
EMSCRIPTEN_KEEPALIVE const char* tonefall_song() {
    static std::string line;
    gameview::SongView song;
    gameview::readSong(song);
    const char* load = song.load == gameview::SongLoad::Loaded   ? "loaded"
                       : song.load == gameview::SongLoad::Failed ? "failed"
                                                                 : "pending";
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"handedOver\":%s,\"load\":\"%s\",\"position\":%llu,\"length\":%llu,\"ends\":%d}",
                  song.handedOver ? "true" : "false", load,
                  static_cast<unsigned long long>(song.positionFrames),
                  static_cast<unsigned long long>(song.lengthFrames), song.ends);
    line = text;
    return line.c_str();
}

// The notes in flight, in canvas pixels from the top left: [[x, y, type], ...].
EMSCRIPTEN_KEEPALIVE const char* tonefall_notes() {
    static std::string line;
    static gameview::GameView game;
    gameview::read(game);
    line = "[";
    for (const gameview::NoteView& note : game.notes) {
        const engine::Vec2 at = host::designToFrame({note.x, note.y});
        char text[64];
        std::snprintf(text, sizeof text, "%s[%.1f,%.1f,%d]", line.size() > 1 ? "," : "", at.x, at.y,
                      note.type);
        line += text;
    }
    line += "]";
    return line.c_str();
}

// The game's state after the last frame, as a trace line (JSON).
EMSCRIPTEN_KEEPALIVE const char* tonefall_status() {
    static std::string line;
    line = g_run ? g_run->statusLine() : "{}";
    return line.c_str();
}

} // extern "C"

int main(int argc, char** argv) {
    return start(argc, argv);
}
