#pragma once

// What tests and benchmarks may do to the game that the game itself never does:
// read a note's inner state, put a note in a given state before its first frame,
// place notes in the field and start from a score. The game classes befriend it, so
// none of this is part of their own interface.
#include "notes/Note.h"
#include "scene/HelloWorld.h"

class GameTestPeer {
public:
    static float speedY(const Note* note) { return note->m_speedY; }
    static float drift(const Note* note) { return note->m_drift; }
    static float maxDrift(const Note* note) { return note->m_maxDrift; }
    static float noteHue(const Note* note) { return note->m_noteHue; }
    static float opacity(const Note* note) { return note->m_opacity; }

    // A note just created takes another type, with that type's hue, as if it had drawn it.
    static void retype(Note* note, int type) {
        note->m_type = type;
        note->m_noteHue = type == 1 ? 3.1415927f : type == 2 ? 2.073451f : 0.0f;
        note->setHue(note->m_noteHue);
    }
    static void setSpeedY(Note* note, float speed) { note->m_speedY = speed; }
    static void setDrift(Note* note, float drift, float maxDrift) {
        note->m_drift = drift;
        note->m_maxDrift = maxDrift;
    }

    // Puts a note in the field as a launch does: into the container and the list.
    static void adoptNote(HelloWorld* scene, Note* note) { scene->adoptNote(note); }
    // Goes on from a score and multiplier as if earned; the labels change with the next catch.
    static void setScoreAndMultiplier(HelloWorld* scene, int score, int multiplier) {
        scene->m_score = score;
        scene->m_multiplier = multiplier;
    }
};
