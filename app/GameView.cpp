/*
 * Copies the game's state into plain structs for a host and passes the host's input to the
 * engine's surface glue. Song events reach two atomics through the observer that followSong()
 * installs, while read() takes the rest from the scene, the music globals and the player. An event
 * raised before followSong() is not seen, so that call has to come before the song is handed over.
 */
#include "app/GameView.h"

#include "audiokit/AudioFilePlayer.h"
#include "engine/EventListener.h"
#include "engine/ImageMenuItem.h"
#include "engine/Runtime.h"
#include "engine/TextLabel.h"
#include "engine/platform/SurfaceGlue.h"
#include "music/Music.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"

#include <atomic>

namespace gameview {

// GameView.h repeats these numbers so that hosts need no Note header; a change on one side alone
// stops the build here.
static_assert(kOrdinaryNote == Note::ORDINARY && kRaisingNote == Note::RAISING &&
                  kHalvingNote == Note::HALVING,
              "the view's note types are the game's");

namespace {

// What the players report, from their own threads.
std::atomic<int> g_loadEvent{-1};
std::atomic<int> g_endOfSongEvents{0};

// Loading events come on the loader thread and the end of the song inside render(), so this does
// nothing but atomic writes. The value is left alone because at the song's end it points to the
// stop flag.
void observePlayer(void* /*user*/, int event, void* /*value*/) {
    if (event == audiokit::AudioFilePlayer::EVENT_LOADED ||
        event == audiokit::AudioFilePlayer::EVENT_LOAD_ERROR)
        g_loadEvent.store(event);
    else if (event == audiokit::AudioFilePlayer::EVENT_END_OF_SONG)
        g_endOfSongEvents.fetch_add(1);
}

engine::Vec2 worldPosition(const engine::Node* node) {
    return node->getParent() ? node->getParent()->convertToWorldSpace(node->getPosition())
                             : node->getPosition();
}

} // namespace

void followSong() {
    audiokit::setPlayerEventObserver(observePlayer, nullptr);
}

void readSong(SongView& song) {
    const int load = g_loadEvent.load();
    // EVENT_LOADED is 0, so the start value is -1: below 0 is pending, 0 is loaded, and 1,
    // EVENT_LOAD_ERROR, is failed.
    song.load = load < 0                                          ? SongLoad::Pending
                : load == audiokit::AudioFilePlayer::EVENT_LOADED ? SongLoad::Loaded
                                                                  : SongLoad::Failed;
    song.ends = g_endOfSongEvents.load();
    song.handedOver = m_pPlayer != nullptr;
    // Without a player the frame counts are zeroed, so a reused view keeps none from an earlier
    // reading.
    if (!m_pPlayer) {
        song.positionFrames = song.lengthFrames = song.bufferedFrames = 0;
        song.loaderIdle = false;
        return;
    }
    song.positionFrames = m_pPlayer->positionFrames();
    song.lengthFrames = m_pPlayer->durationFrames();
    song.bufferedFrames = m_pPlayer->bufferedFrames();
    song.loaderIdle = m_pPlayer->loaderIdle();
}

void read(GameView& view) {
    view.state = HelloWorld::getState();
    view.loudness = getSum();
    readSong(view.song);
    HelloWorld* scene = g_pHelloWorld;
    view.hasScene = scene != nullptr;
    // The scene's other fields keep what the view held before, so a host tests hasScene first.
    if (!scene) {
        view.notes.clear();
        return;
    }
    const engine::Size win = engine::Runtime::getInstance()->getWinSize();
    view.fieldWidth = win.width;
    view.fieldHeight = win.height;
    view.score = scene->getScore();
    view.multiplier = scene->getMultiplier();
    view.angle = scene->getNoteContainer() ? scene->getNoteContainer()->getRotation() : 0.0f;
    view.titleShown = scene->getTitleLabel() && scene->getTitleLabel()->isVisible();
    engine::ImageMenuItem* play = scene->getPlayItem();
    view.playShown = play && play->isVisible();
    if (play) {
        const engine::Vec2 at = worldPosition(play);
        view.playX = at.x;
        view.playY = at.y;
    }
    view.scoreText = scene->getScoreLabel() ? scene->getScoreLabel()->getString() : "";
    view.multiplierText = scene->getMultiplierLabel() ? scene->getMultiplierLabel()->getString() : "";
    view.spawned = scene->getSpawnedCount();
    view.caught = scene->getCaughtCount();
    // Shrinking keeps the vector's capacity, and the loop sets all five fields of each note, so
    // nothing old shows through.
    view.notes.resize(scene->getNotes().size());
    std::size_t i = 0;
    for (const Note* note : scene->getNotes()) {
        NoteView& n = view.notes[i++];
        const engine::Vec2 at = worldPosition(note);
        n.x = at.x;
        n.y = at.y;
        n.width = note->getContentSize().width * note->getScaleX();
        n.height = note->getContentSize().height * note->getScaleY();
        n.type = note->getType();
    }
}

// Down, move and up share finger id 0, which ties them into one touch.
void touchDown(float x, float y) {
    engine::surface::touchBegan(0, x, y);
}

void touchMove(float x, float y) {
    engine::surface::touchMoved(0, x, y);
}

void touchUp(float x, float y) {
    engine::surface::touchEnded(0, x, y);
}

void backKey() {
    engine::surface::keyPressed(engine::KEY_BACK);
    engine::surface::keyReleased(engine::KEY_BACK);
}

void background() {
    engine::surface::paused();
}

void foreground() {
    engine::surface::resumed();
}

std::vector<std::string> resourceFiles() {
    return HelloWorld::resourceFiles();
}

} // namespace gameview
