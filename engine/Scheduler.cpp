#include "engine/Scheduler.h"

#include "engine/Node.h"

#include <algorithm>

namespace engine {

void Scheduler::scheduleUpdate(Node* node) {
    if (!node || isScheduled(node))
        return;
    m_nodes.push_back(node);
}

void Scheduler::unscheduleUpdate(Node* node) {
    auto it = std::find(m_nodes.begin(), m_nodes.end(), node);
    if (!node || it == m_nodes.end())
        return;
    if (m_updating) {
        // The pass walks the list by index: leave a hole and close it afterwards.
        *it = nullptr;
        m_dirty = true;
    } else {
        m_nodes.erase(it);
    }
}

bool Scheduler::isScheduled(const Node* node) const {
    return node && std::find(m_nodes.begin(), m_nodes.end(), node) != m_nodes.end();
}

void Scheduler::update(float delta) {
    if (m_updating)
        return; // an update that runs the scheduler again would reorder the pass
    m_updating = true;
    // Nodes scheduled during the pass start with the next one.
    const std::size_t count = m_nodes.size();
    for (std::size_t i = 0; i < count; ++i) {
        Node* node = m_nodes[i];
        // A node's frame update runs while it is part of the running scene.
        if (!node || !node->isRunning())
            continue;
        // Held for the call, so that a node that removes itself can finish its update.
        node->retain();
        node->update(delta);
        node->release();
    }
    m_updating = false;
    if (m_dirty) {
        m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), nullptr), m_nodes.end());
        m_dirty = false;
    }
}

std::size_t Scheduler::size() const {
    return static_cast<std::size_t>(std::count_if(m_nodes.begin(), m_nodes.end(), [](Node* n) { return n; }));
}

} // namespace engine
