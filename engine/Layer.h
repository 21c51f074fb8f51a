#pragma once

#include "engine/Node.h"

namespace engine {

// A window-sized node placed by its lower-left corner (it ignores its anchor point).
class Layer : public Node {
public:
    static Layer* create();
    bool init() override;

protected:
    Layer() = default;
};

} // namespace engine
