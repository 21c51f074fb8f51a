#pragma once

#include "engine/Application.h"

#include <jni.h>

// The native init entry: the engine's load hook calls it once when the host loads the library.
void engineMain(JNIEnv* env);

// The application delegate: view, frame rate, design resolution, first scene,
// and the song around the background.
class GameApplication : public engine::Application {
public:
    GameApplication() = default;
    ~GameApplication() override = default;

    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void initGLContextAttrs() override;
};
