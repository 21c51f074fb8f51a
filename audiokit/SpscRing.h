#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace audiokit {

// Bounded single-producer single-consumer ring. Both sides are wait-free and
// never allocate after construction; counters only grow, so full and empty
// are told apart without a spare slot.
template <typename T> class SpscRing {
public:
    explicit SpscRing(size_t capacityPow2) : m_capacity(capacityPow2), m_mask(capacityPow2 - 1) {
        m_items.reset(new T[capacityPow2]());
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer side.
    size_t writable() const {
        return m_capacity - static_cast<size_t>(m_writeCount.load(std::memory_order_relaxed) -
                                                m_readCount.load(std::memory_order_acquire));
    }
    size_t push(const T* items, size_t count) {
        const uint64_t w = m_writeCount.load(std::memory_order_relaxed);
        count = std::min(count, writable());
        for (size_t i = 0; i < count; ++i) {
            m_items[(w + i) & m_mask] = items[i];
        }
        m_writeCount.store(w + count, std::memory_order_release);
        return count;
    }
    bool push(const T& item) { return push(&item, 1) == 1; }

    // Consumer side.
    size_t readable() const {
        return static_cast<size_t>(m_writeCount.load(std::memory_order_acquire) -
                                   m_readCount.load(std::memory_order_relaxed));
    }
    // The item `index` places after the oldest; index < readable().
    const T& peek(size_t index = 0) const {
        return m_items[(m_readCount.load(std::memory_order_relaxed) + index) & m_mask];
    }
    void drop(size_t count) {
        m_readCount.store(m_readCount.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

private:
    const size_t m_capacity;
    const size_t m_mask;
    std::unique_ptr<T[]> m_items;
    alignas(64) std::atomic<uint64_t> m_writeCount{0};
    alignas(64) std::atomic<uint64_t> m_readCount{0};
};

} // namespace audiokit
