#pragma once

#include "engine/Layer.h"
#include "engine/RefList.h"
#include "engine/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class Scene;
class TextLabel;
class ImageMenuItem;
class Menu;
class Touch;
class Event;
} // namespace engine

class Note;

// The window size in design units, copied once at the scene's set-up.
extern engine::Size g_size;

class HelloWorld;
// The live play scene, for callers that hold no reference to it.
extern HelloWorld* g_pHelloWorld;

// The one play scene: the note field, the title, the score and multiplier labels
// and the Play button.
class HelloWorld : public engine::Layer {
public:
    static engine::Scene* createScene();
    // 0 before the first Play, 1 while the song plays, 2 after it has ended.
    static int getState();
    static int s_state;
    // The images and the font that the scene loads, relative to the resource folder.
    static std::vector<std::string> resourceFiles();

    // The song has ended (audio thread): shows Play again and sets state 2 on the engine thread.
    void onEOF();

    void update(float delta) override;
    bool init() override;
    virtual bool onTouchBegan(engine::Touch* touch, engine::Event* event);
    virtual void onTouchMoved(engine::Touch* touch, engine::Event* event);
    virtual void onTouchEnded(engine::Touch* touch, engine::Event* event);
    virtual void onKeyReleased(int keyCode, engine::Event* event);
    virtual void menuPlay(engine::Ref* sender);

    // Read-only views for the runner's trace and for tests.
    int getScore() const { return m_score; }
    int getMultiplier() const { return m_multiplier; }
    const engine::RefList<Note>& getNotes() const { return m_notes; }
    engine::Node* getNoteContainer() const { return m_pNoteContainer; }
    engine::TextLabel* getTitleLabel() const { return m_pTitleLabel; }
    engine::TextLabel* getScoreLabel() const { return m_pScoreLabel; }
    engine::TextLabel* getMultiplierLabel() const { return m_pMultiplierLabel; }
    engine::ImageMenuItem* getPlayItem() const { return m_pPlayItem; }
    // Running counts of launched and caught notes.
    uint64_t getSpawnedCount() const { return m_spawnedCount; }
    uint64_t getCaughtCount() const { return m_caughtCount; }

protected:
    HelloWorld() = default;
    ~HelloWorld() override;

private:
    // Tests and benchmarks place notes and set the score through it.
    friend class GameTestPeer;

    void spawnNote();
    // Puts a note in the field: into the container and the list.
    void adoptNote(Note* note);
    // Removes the note in slot i: off the container with clean-up, swapped with the last slot, dropped.
    void removeNote(std::size_t i);
    void catchNote(Note* note);
    static void applyEndOfSong(void* unused);

    engine::Node* m_pNoteContainer = nullptr;
    const char* m_spriteNames[7] = {};
    engine::RefList<Note> m_notes;
    float m_angle = 0.0f;
    engine::TextLabel* m_pTitleLabel = nullptr;
    engine::TextLabel* m_pScoreLabel = nullptr;
    int m_score = 0;
    engine::TextLabel* m_pMultiplierLabel = nullptr;
    int m_multiplier = 0;
    engine::ImageMenuItem* m_pPlayItem = nullptr;
    engine::Menu* m_pMenu = nullptr;
    uint64_t m_spawnedCount = 0;
    uint64_t m_caughtCount = 0;
};
