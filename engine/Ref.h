#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// Intrusive reference count. A new object starts with a count of one, owned by
// its creator; autorelease hands that reference to the pool, which drops it at
// the end of the next frame that runs.
class Ref {
public:
    void retain();
    void release();
    Ref* autorelease();
    uint32_t getReferenceCount() const { return m_referenceCount; }
    // Objects of every kind alive now: what a teardown gives back shows in it.
    static std::size_t liveObjects();

protected:
    Ref();
    virtual ~Ref();

private:
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    uint32_t m_referenceCount = 1;
};

// The objects whose reference the end of the frame drops. Engine thread only.
class AutoreleasePool {
public:
    static AutoreleasePool& getInstance();
    void addObject(Ref* object);
    bool contains(const Ref* object) const;
    std::size_t size() const;
    // Releases every object once, in the order they were added.
    void clear();

private:
    std::vector<Ref*> m_objects;
};

} // namespace engine
