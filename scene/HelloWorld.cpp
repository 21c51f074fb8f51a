/*
 * Runs the play scene: loud audio launches notes into a slowly turning container, moving a touch
 * over them catches them, and a catch changes the score or the multiplier according to the note's
 * type. init builds the nodes and listeners and then starts the audio; update spawns, culls and
 * turns once per frame. A note in play sits both in the container and in m_notes, and adoptNote
 * and removeNote keep the two in step. The end of a song comes in on the audio thread and is
 * passed to applyEndOfSong on the engine thread, which finds the scene through g_pHelloWorld.
 */
#include "scene/HelloWorld.h"

#include "app/Admob.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/ImageMenuItem.h"
#include "engine/Random.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/TextLabel.h"
#include "music/Music.h"
#include "notes/Note.h"
#include "notes/SpriteWithHue.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

using namespace engine;

engine::Size g_size;
HelloWorld* g_pHelloWorld = nullptr;
int HelloWorld::s_state = 0;

namespace {
const char* const kFont = "fonts/Oduda-Bold.otf";
// The count of seven is repeated in m_spriteNames, in the copy loop of init and in the constants
// of drawImageIndex, so all of them have to change together.
const char* const kSpriteNames[7] = {"sprites/1.png", "sprites/2.png", "sprites/3.png", "sprites/4.png",
                                     "sprites/5.png", "sprites/6.png", "sprites/7.png"};
const char* const kPlayImage = "sprites/play.png";
constexpr float kLoudnessThreshold = 70.0f;

// Uniform over 0..6 from one or more 32-bit draws: values past the last whole
// multiple of 7 are drawn again.
int drawImageIndex() {
    std::mt19937& random = sharedRandomEngine();
    uint32_t value;
    do {
        // 7 * 613566756 is 4294967292, so the accepted values 0..4294967291 fall into seven equal
        // blocks and the division gives the block number: 613566755 gives 0, 613566756 gives 1,
        // 4294967291 gives 6. Only the top four values are redrawn; keeping them would yield an
        // index of 7, past the end of the names.
        value = static_cast<uint32_t>(random());
    } while (value > 4294967291u);
    return static_cast<int>(value / 613566756u);
}

// 32-bit signed arithmetic that wraps instead of overflowing.
int wrappingAdd(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
} // namespace

Scene* HelloWorld::createScene() {
    Scene* scene = Scene::create();
    if (!scene)
        return nullptr;
    HelloWorld* layer = new (std::nothrow) HelloWorld();
    if (layer) {
        // A layer that fails init is given up here and the scene is still returned, without it.
        // Null comes back only when the scene itself could not be created.
        if (layer->init()) {
            layer->autorelease();
            scene->addChild(layer);
        } else {
            layer->release();
        }
    }
    return scene;
}

std::vector<std::string> HelloWorld::resourceFiles() {
    std::vector<std::string> files(std::begin(kSpriteNames), std::end(kSpriteNames));
    files.push_back(kPlayImage);
    files.push_back(kFont);
    return files;
}

int HelloWorld::getState() {
    return s_state;
}

// The comparison with this leaves the pointer alone when a newer scene has already put itself
// there.
HelloWorld::~HelloWorld() {
    m_notes.clear();
    // A late end-of-song event must not reach a destroyed scene: the audio thread
    // reads the pointer under the music lock.
    if (g_pHelloWorld == this) {
        pthread_mutex_lock(&mutex);
        g_pHelloWorld = nullptr;
        pthread_mutex_unlock(&mutex);
    }
}

bool HelloWorld::init() {
    if (!Layer::init())
        return false;
    Runtime* runtime = Runtime::getInstance();
    g_size = runtime->getWinSize();
    g_pHelloWorld = this;
    scheduleUpdate();

    EventDispatcher* dispatcher = runtime->getEventDispatcher();
    TouchListener* touchListener = TouchListener::create();
    touchListener->setSwallowTouches(true);
    touchListener->onTouchBegan = [this](Touch* touch, Event* event) { return onTouchBegan(touch, event); };
    touchListener->onTouchMoved = [this](Touch* touch, Event* event) { onTouchMoved(touch, event); };
    touchListener->onTouchEnded = [this](Touch* touch, Event* event) { onTouchEnded(touch, event); };
    dispatcher->addEventListenerWithSceneGraphPriority(touchListener, this);

    KeyboardListener* keyListener = KeyboardListener::create();
    keyListener->onKeyReleased = [this](int keyCode, Event* event) { onKeyReleased(keyCode, event); };
    dispatcher->addEventListenerWithSceneGraphPriority(keyListener, this);

    SpriteWithHue::s_initShader();

    const float w = g_size.width;
    const float h = g_size.height;
    // The container's anchor point is pinned to the centre of the window, and update turns the
    // container rather than the single notes. Note positions are therefore in the container's own
    // coordinates, not in the window's.
    m_pNoteContainer = Node::create();
    m_pNoteContainer->setContentSize(getContentSize());
    m_pNoteContainer->setAnchorPoint(getAnchorPoint());
    m_pNoteContainer->setPosition(0.5f * w, 0.5f * h);
    addChild(m_pNoteContainer);

    for (int i = 0; i < 7; ++i)
        m_spriteNames[i] = kSpriteNames[i];
    m_angle = 0.0f;

    const Color4B white{255, 255, 255, 255};
    m_pTitleLabel = TextLabel::create("TONEFALL", kFont, 120);
    if (m_pTitleLabel) {
        addChild(m_pTitleLabel);
        m_pTitleLabel->setTextColor(white);
        m_pTitleLabel->setPosition(0.5f * w, 0.75f * h);
    }

    // The score shares its place with the title, and the multiplier shares its place with the Play
    // button. Both labels start hidden, and menuPlay swaps the two pairs.
    m_pScoreLabel = TextLabel::create("Score: 0", kFont, 80);
    if (m_pScoreLabel) {
        addChild(m_pScoreLabel);
        m_pScoreLabel->setTextColor(white);
        m_pScoreLabel->setPosition(0.5f * w, 0.75f * h);
        m_pScoreLabel->setVisible(false);
    }
    m_score = 0;

    m_pMultiplierLabel = TextLabel::create("x1", kFont, 80);
    if (m_pMultiplierLabel) {
        addChild(m_pMultiplierLabel);
        m_pMultiplierLabel->setTextColor(white);
        m_pMultiplierLabel->setPosition(0.5f * w, 0.5f * h);
        m_pMultiplierLabel->setVisible(false);
    }
    m_multiplier = 1;

    // A missing button image leaves the menu empty rather than failing the scene.
    m_pPlayItem = ImageMenuItem::create(kPlayImage, kPlayImage, [this](Ref* sender) { menuPlay(sender); });
    if (m_pPlayItem)
        m_pPlayItem->setPosition(0.5f * w, 0.5f * h);

    m_pMenu = Menu::create(m_pPlayItem);
    if (m_pMenu) {
        m_pMenu->setPosition(0.0f, 0.0f);
        addChild(m_pMenu);
    }

    startIO();
    Admob::show();
    return true;
}

void HelloWorld::menuPlay(Ref* /*sender*/) {
    if (m_pTitleLabel)
        m_pTitleLabel->setVisible(false);
    if (m_pPlayItem)
        m_pPlayItem->setVisible(false);
    m_score = 0;
    m_multiplier = 1;
    if (m_pScoreLabel)
        m_pScoreLabel->setString("Score: 0");
    if (m_pMultiplierLabel)
        m_pMultiplierLabel->setString("x1");
    if (m_pScoreLabel)
        m_pScoreLabel->setVisible(true);
    if (m_pMultiplierLabel)
        m_pMultiplierLabel->setVisible(true);
    play();
    s_state = 1;
}

void HelloWorld::onEOF() {
    // Audio thread: the nodes and the state belong to the engine thread.
    Runtime::getInstance()->runOnEngineThread(&HelloWorld::applyEndOfSong, nullptr);
}

// The pointer is read again when the queued call runs, not captured in onEOF: the scene may have
// been destroyed in between, and then neither the button nor s_state is touched.
void HelloWorld::applyEndOfSong(void* /*unused*/) {
    HelloWorld* self = g_pHelloWorld;
    if (!self)
        return;
    if (self->m_pPlayItem)
        self->m_pPlayItem->setVisible(true);
    s_state = 2;
}

bool HelloWorld::onTouchBegan(Touch* /*touch*/, Event* /*event*/) {
    return true;
}

void HelloWorld::onTouchEnded(Touch* /*touch*/, Event* /*event*/) {}

void HelloWorld::onKeyReleased(int keyCode, Event* /*event*/) {
    if (keyCode == KEY_BACK)
        Runtime::getInstance()->end();
}

void HelloWorld::update(float /*delta*/) {
    // Spawn: one note at most per frame while the last buffer was loud enough.
    if (getSum() >= kLoudnessThreshold)
        spawnNote();

    // Cull the notes that left the field at its top or bottom; the note moved into
    // a freed slot is examined next frame.
    for (std::size_t i = 0; i < m_notes.size(); ++i) {
        // Both comparisons are strict because spawnNote places new notes at exactly y = 0; with <=
        // a fresh note could be culled before it moved.
        float y = m_notes[i]->getPositionY();
        if (y > g_size.height || y < 0.0f)
            removeNote(i);
    }

    // Turn, then advance the angle for the next frame.
    m_pNoteContainer->setRotation(m_angle);
    // The step is per frame and ignores delta, so a full turn takes about 7200 frames (360 /
    // 0.05). The subtraction keeps the angle below 360.
    m_angle = static_cast<float>(static_cast<double>(m_angle) + 0.05);
    if (m_angle >= 360.0f)
        m_angle -= 360.0f;
}

void HelloWorld::spawnNote() {
    int index = drawImageIndex();
    Note* note = Note::create(m_spriteNames[index]);
    if (!note)
        return;
    float r = static_cast<float>(static_cast<double>(lrand48()) / 2147483648.0);
    note->setPosition(g_size.width * r, 0.0f);
    adoptNote(note);
    ++m_spawnedCount;
}

void HelloWorld::adoptNote(Note* note) {
    if (!note || !m_pNoteContainer)
        return;
    m_pNoteContainer->addChild(note);
    m_notes.append(note);
}

// Needs i below the list's size. The swap avoids shifting the other slots but changes their order:
// afterwards slot i holds the former last note, or is past the end if i was the last. Loops over
// m_notes have to allow for that.
void HelloWorld::removeNote(std::size_t i) {
    Note* note = m_notes[i];
    m_pNoteContainer->removeChild(note, true);
    m_notes.swap(i, m_notes.size() - 1);
    m_notes.removeLast();
}

void HelloWorld::onTouchMoved(Touch* touch, Event* /*event*/) {
    // Converting the touch into the container's space undoes its rotation, so the test below can
    // compare with upright boxes centred on the notes' positions.
    Vec2 p = m_pNoteContainer->convertToNodeSpace(touch->getLocation());
    std::size_t i = 0;
    while (i < m_notes.size()) {
        Note* note = m_notes[i];
        const Vec2& pos = note->getPosition();
        const engine::Size& size = note->getContentSize();
        float halfW = size.width * 0.5f;
        float halfH = size.height * 0.5f;
        bool hit =
            pos.x - halfW <= p.x && p.x <= pos.x + halfW && pos.y - halfH <= p.y && p.y <= pos.y + halfH;
        if (!hit) {
            ++i;
            continue;
        }
        // The note is read before it is removed, since removal may end its life. The index then
        // stays put, so the note swapped into this slot is tested too and one move can catch
        // several overlapping notes.
        catchNote(note);
        removeNote(i);
    }
}

void HelloWorld::catchNote(Note* note) {
    char text[16];
    int type = note->getType();
    if (type == 0) {
        m_score = wrappingAdd(m_score, m_multiplier);
        std::snprintf(text, sizeof text, "Score: %d", m_score);
        if (m_pScoreLabel)
            m_pScoreLabel->setString(text);
    } else if (type == 1) {
        m_multiplier = wrappingAdd(m_multiplier, 1);
        std::snprintf(text, sizeof text, "x%d", m_multiplier);
        if (m_pMultiplierLabel)
            m_pMultiplierLabel->setString(text);
    } else if (type == 2) {
        // Halves and rounds up: 5 becomes 3, 4 becomes 2, and 1 stays 1, so a multiplier of at
        // least 1 is not brought down to 0.
        m_multiplier = wrappingAdd(m_multiplier, 1) / 2;
        std::snprintf(text, sizeof text, "x%d", m_multiplier);
        if (m_pMultiplierLabel)
            m_pMultiplierLabel->setString(text);
    }
    ++m_caughtCount;
}
