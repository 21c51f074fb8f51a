#include "engine/Ref.h"

#include "engine/Log.h"

#include <algorithm>
#include <atomic>

namespace engine {

namespace {
std::atomic<std::size_t> s_liveObjects{0};
} // namespace

Ref::Ref() {
    s_liveObjects.fetch_add(1, std::memory_order_relaxed);
}

Ref::~Ref() {
    s_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t Ref::liveObjects() {
    return s_liveObjects.load(std::memory_order_relaxed);
}

void Ref::retain() {
    ++m_referenceCount;
}

void Ref::release() {
    if (m_referenceCount == 0) {
        // Already being destroyed: a second release would free it twice.
        platformLog(LOG_ERROR, "engine", "Ref: release of an object without references");
        return;
    }
    if (--m_referenceCount == 0)
        delete this;
}

Ref* Ref::autorelease() {
    AutoreleasePool::getInstance().addObject(this);
    return this;
}

AutoreleasePool& AutoreleasePool::getInstance() {
    // Never destroyed: exit handlers must not tear down what the engine thread may still use.
    static AutoreleasePool* s_pool = new AutoreleasePool();
    return *s_pool;
}

void AutoreleasePool::addObject(Ref* object) {
    if (object)
        m_objects.push_back(object);
}

bool AutoreleasePool::contains(const Ref* object) const {
    return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
}

std::size_t AutoreleasePool::size() const {
    return m_objects.size();
}

void AutoreleasePool::clear() {
    // Objects freed here may autorelease others; those wait for the next clear.
    std::vector<Ref*> objects;
    objects.swap(m_objects);
    for (Ref* object : objects)
        object->release();
}

} // namespace engine
