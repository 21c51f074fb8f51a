#pragma once

#include <vector>

namespace engine {

class Node;

// Per-frame updates at the default priority, in order of registration.
class Scheduler {
public:
    void scheduleUpdate(Node* node);
    void unscheduleUpdate(Node* node);
    bool isScheduled(const Node* node) const;
    // Calls update(delta) on every scheduled node; nodes scheduled or unscheduled
    // during the pass are handled safely.
    void update(float delta);
    std::size_t size() const;

private:
    std::vector<Node*> m_nodes;
    bool m_updating = false;
    bool m_dirty = false;
};

} // namespace engine
