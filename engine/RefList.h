/*
 * Wraps a vector of pointers in which each slot owns one reference, taken on append and given back
 * on removal. An object appended twice is therefore released twice. Copying is disabled because a
 * copied vector would release the same references again. Slots are vacated before their objects
 * are released, as a release can run a destructor that reaches this list.
 */
#pragma once

#include "engine/Ref.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace engine {

// A growable list that holds one reference on each element.
template <class T> class RefList {
public:
    RefList() = default;
    ~RefList() { clear(); }
    RefList(const RefList&) = delete;
    RefList& operator=(const RefList&) = delete;

    void append(T* object) {
        if (!object)
            return;
        object->retain();
        m_items.push_back(object);
    }
    // Drops the last slot and its reference.
    void removeLast() {
        if (m_items.empty())
            return;
        T* last = m_items.back();
        m_items.pop_back();
        last->release();
    }
    // Index of the first slot holding `object`, or -1.
    std::ptrdiff_t indexOf(const T* object) const {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i] == object)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    // An index out of range makes this a no-op; reference counts do not change.
    void swap(std::size_t i, std::size_t j) {
        if (i < m_items.size() && j < m_items.size())
            std::swap(m_items[i], m_items[j]);
    }
    // Releases every element in list order.
    void clear() {
        // The list is already empty during the releases, so whatever a destructor appends is kept.
        std::vector<T*> items;
        items.swap(m_items);
        for (T* item : items)
            item->release();
    }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    T* at(std::size_t i) const { return i < m_items.size() ? m_items[i] : nullptr; }
    // Unlike at, this does not check the index.
    T* operator[](std::size_t i) const { return m_items[i]; }
    T* back() const { return m_items.empty() ? nullptr : m_items.back(); }
    typename std::vector<T*>::const_iterator begin() const { return m_items.begin(); }
    typename std::vector<T*>::const_iterator end() const { return m_items.end(); }
    void reserve(std::size_t n) { m_items.reserve(n); }

private:
    std::vector<T*> m_items;
};

} // namespace engine
