#pragma once

#include "engine/Node.h"

namespace engine {

// The root of what the runtime draws; its content size is the window size.
class Scene : public Node {
public:
    static Scene* create();
    bool init() override;

protected:
    Scene() = default;
};

} // namespace engine
