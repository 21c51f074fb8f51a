#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace audiokit {

// Bounded lock-free multi-producer single-consumer queue of small requests
// (a sequence number per cell, as in Vyukov's bounded queue). Producers are
// play() and pause() from any thread, also from inside the render call; the
// consumer is the render call. Items come out in the order they were posted.
class RequestQueue {
public:
    static constexpr size_t kCapacity = 64;

    RequestQueue() {
        for (size_t i = 0; i < kCapacity; ++i) {
            m_cells[i].sequence.store(i, std::memory_order_relaxed);
        }
    }

    // False when the queue is full.
    bool push(uint8_t value) {
        uint64_t pos = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos % kCapacity];
            const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
            const int64_t diff = static_cast<int64_t>(seq) - static_cast<int64_t>(pos);
            if (diff == 0) {
                if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(uint8_t& value) {
        Cell& cell = m_cells[m_head % kCapacity];
        const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
        if (seq != m_head + 1) {
            return false;
        }
        value = cell.value;
        cell.sequence.store(m_head + kCapacity, std::memory_order_release);
        ++m_head;
        return true;
    }

private:
    struct Cell {
        std::atomic<uint64_t> sequence{0};
        uint8_t value = 0;
    };
    Cell m_cells[kCapacity];
    alignas(64) std::atomic<uint64_t> m_tail{0};
    alignas(64) uint64_t m_head = 0; // consumer only
};

} // namespace audiokit
