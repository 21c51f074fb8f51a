#pragma once

// The one door from a host into the game: what the game shows and holds after a
// frame, and the player's inputs. Desktop window, headless runner and browser page
// all use it; a host needs no header of the game's scene or music.
//
// A new host provides the rest around it: it loads the library (the load hook with
// a JavaVM, or a JNI of its own that answers the game's few calls), makes a GL
// surface (engine/platform/Surface.h) and drives the frames through the surface
// glue, and calls followSong() before it hands the song over. Everything here runs
// on the engine thread, between frames. Plain types only, so that any host can
// bind it.

#include <cstdint>
#include <string>
#include <vector>

namespace gameview {

enum class SongLoad { Pending, Loaded, Failed };

// A note's type, as the game draws it.
constexpr int kOrdinaryNote = 0;
constexpr int kRaisingNote = 1; // adds one to the multiplier
constexpr int kHalvingNote = 2; // halves it

struct NoteView {
    float x = 0.0f; // centre, design units, origin bottom left
    float y = 0.0f;
    float width = 0.0f; // drawn size, design units
    float height = 0.0f;
    int type = kOrdinaryNote;
};

struct SongView {
    static constexpr int kSampleRate = 44100;
    bool handedOver = false; // the host has handed a song to the game
    SongLoad load = SongLoad::Pending;
    // Frames at kSampleRate; the length is 0 until the song has loaded.
    uint64_t positionFrames = 0;
    uint64_t lengthFrames = 0;
    // Decoded ahead of the play position, and whether the loader has stopped adding.
    uint64_t bufferedFrames = 0;
    bool loaderIdle = false;
    // Times the song has reached its end since followSong().
    int ends = 0;
};

struct GameView {
    // False until the play scene has been made; the fields below the loudness wait for it.
    bool hasScene = false;
    // 0 before the first Play, 1 while the song plays, 2 after it has ended.
    int state = 0;
    int score = 0;
    int multiplier = 0;
    // The loudness of the last buffer of sound.
    float loudness = 0.0f;
    // The field's size in design units, and the note container's turn in degrees.
    float fieldWidth = 0.0f;
    float fieldHeight = 0.0f;
    float angle = 0.0f;
    bool titleShown = false;
    bool playShown = false;
    // The Play button's centre, design units.
    float playX = 0.0f;
    float playY = 0.0f;
    std::string scoreText;
    std::string multiplierText;
    // Running totals since the scene was made.
    uint64_t spawned = 0;
    uint64_t caught = 0;
    std::vector<NoteView> notes;
    SongView song;
};

// Starts following the song's loading and ends; call once, before the host hands
// the song over. Safe from any thread.
void followSong();

// The game as it is now. Reuses the view's storage, so a host that keeps one view
// allocates nothing once the notes have peaked.
void read(GameView& view);
// The song part alone: cheap enough to poll while waiting for the loader.
void readSong(SongView& song);

// The player's inputs. Touches are in surface pixels from the top left, one finger.
void touchDown(float x, float y);
void touchMove(float x, float y);
void touchUp(float x, float y);
// The phone's back key, pressed and released.
void backKey();
// The app goes to the background and comes back.
void background();
void foreground();

// The files that the game loads from its resource folder, by relative path: a host
// checks them before it starts the game.
std::vector<std::string> resourceFiles();

} // namespace gameview
