/*
 * Shared helpers for engine tests that need no graphics context. The fixture resets the one global
 * runtime around a test and collects log lines, while the probe node and the recorder write what
 * the engine does to them into journals owned by the test. Comparing a journal with an expected
 * list checks both which calls came and in what order. The journals are held by pointer, so they
 * must outlive the nodes and listeners that write to them.
 */
#pragma once

#include "engine/EventListener.h"
#include "engine/Log.h"
#include "engine/Node.h"
#include "engine/Runtime.h"
#include "engine/Touch.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

// Every test starts and ends with a bare runtime, so tests do not see each other's
// scenes, listeners, updates or autoreleased objects.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Runtime::getInstance()->reset();
        engine::setLogSink(&CoreTest::captureLog, this);
    }
    void TearDown() override {
        engine::Runtime::getInstance()->reset();
        engine::setLogSink(nullptr, nullptr);
    }
    // A plain function pointer can't carry an object, so the fixture comes back through user. A
    // line reads priority, slash, tag, colon and text.
    static void captureLog(int priority, const char* tag, const char* text, void* user) {
        static_cast<CoreTest*>(user)->m_log.push_back(std::to_string(priority) + "/" + tag + ": " + text);
    }
    engine::Runtime* runtime() const { return engine::Runtime::getInstance(); }

    std::vector<std::string> m_log;
};

// A node that counts its lives and records what the engine does to it.
class ProbeNode : public engine::Node {
public:
    // The returned node is autoreleased: a test that needs it beyond the next pool drain has to
    // add it to a parent or retain it.
    static ProbeNode* create(const char* name, std::vector<std::string>* journal = nullptr) {
        auto* node = new ProbeNode(name, journal);
        node->autorelease();
        return node;
    }
    // Goes up in the constructor and down in the destructor. The fixture doesn't reset it, so a
    // node leaked by one test shifts the count in the next.
    static int s_alive;

    void update(float delta) override {
        m_lastDelta = delta;
        ++m_updates;
        note("update");
        // The hook runs last, after the counters and the journal are up to date, and nothing
        // touches the node afterwards.
        if (m_onUpdate)
            m_onUpdate(this);
    }
    void draw(engine::Renderer*, const engine::AffineTransform&) override { note("draw"); }
    int m_updates = 0;
    int m_colorUpdates = 0;
    float m_lastDelta = -1.0f;
    void (*m_onUpdate)(ProbeNode*) = nullptr;
    void* m_user = nullptr;

protected:
    ProbeNode(const char* name, std::vector<std::string>* journal) : m_name(name), m_journal(journal) {
        ++s_alive;
    }
    ~ProbeNode() override { --s_alive; }
    void updateColor() override { ++m_colorUpdates; }

private:
    void note(const char* what) {
        if (m_journal)
            m_journal->push_back(m_name + " " + what);
    }
    std::string m_name;
    std::vector<std::string>* m_journal;
};

// A touch listener that writes what it sees into a shared journal.
struct Recorder {
    std::vector<std::string>* journal;
    std::string name;
    bool claims = true;

    // The callbacks capture this, so the recorder must stay at its address for as long as the
    // listener can be called. Because claims is read at each touch, a test can change the answer
    // without binding again.
    engine::TouchListener* makeListener(bool swallow = true) {
        engine::TouchListener* l = engine::TouchListener::create();
        l->setSwallowTouches(swallow);
        l->onTouchBegan = [this](engine::Touch* t, engine::Event*) {
            journal->push_back(name + " began " + pos(t->getLocation()));
            return claims;
        };
        l->onTouchMoved = [this](engine::Touch* t, engine::Event*) {
            journal->push_back(name + " moved " + pos(t->getLocation()));
        };
        l->onTouchEnded = [this](engine::Touch* t, engine::Event*) {
            journal->push_back(name + " ended " + pos(t->getLocation()));
        };
        l->onTouchCancelled = [this](engine::Touch*, engine::Event*) {
            journal->push_back(name + " cancelled");
        };
        return l;
    }
    static std::string pos(const engine::Vec2& p) {
        // Rounds to the nearest integer instead of truncating, so 9.9999 from a coordinate
        // conversion still prints as 10.
        return std::to_string(static_cast<int>(std::lround(p.x))) + "," +
               std::to_string(static_cast<int>(std::lround(p.y)));
    }
};
