/*
 * Creates the application object, then sets up the view, the frame rate and the first scene once
 * the engine reports the launch. Going to the background stops the animation and pauses a playing
 * song; coming back undoes both.
 */
#include "app/GameApplication.h"

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/View.h"
#include "music/Music.h"
#include "scene/HelloWorld.h"

using namespace engine;

void engineMain(JNIEnv* /*env*/) {
    platformLog(LOG_DEBUG, "main", "engineMain");
    // Registers itself as the shared application; the engine reaches it from there.
    new GameApplication();
}

void GameApplication::initGLContextAttrs() {
    GLContextAttrs attrs;
    attrs.redBits = 8;
    attrs.greenBits = 8;
    attrs.blueBits = 8;
    attrs.alphaBits = 8;
    attrs.depthBits = 24;
    attrs.stencilBits = 8;
    View::setGLContextAttrs(attrs);
}

bool GameApplication::applicationDidFinishLaunching() {
    Runtime* runtime = Runtime::getInstance();
    View* view = runtime->getView();
    // A view that already exists is kept; one is created only when the runtime has none.
    if (!view) {
        view = View::create("Tonefall");
        runtime->setView(view);
    }
    runtime->setAnimationInterval(1.0f / 60.0f);
    if (view)
        view->setDesignResolutionSize(1080, 1920, ResolutionPolicy::FIXED_WIDTH);
    runtime->runWithScene(HelloWorld::createScene());
    return true;
}

void GameApplication::applicationDidEnterBackground() {
    Runtime::getInstance()->stopAnimation();
    // State 1 means the song is playing. applicationWillEnterForeground makes the same test, so
    // coming back starts no song before the first Play or after the end.
    if (HelloWorld::getState() == 1)
        pauseMusic();
}

void GameApplication::applicationWillEnterForeground() {
    Runtime::getInstance()->startAnimation();
    if (HelloWorld::getState() == 1)
        play();
}
