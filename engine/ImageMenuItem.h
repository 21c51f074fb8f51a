#pragma once

#include "engine/Node.h"

#include <functional>
#include <string>

namespace engine {

class Sprite;

// A button made of a normal and a selected image; the callback gets the item.
class ImageMenuItem : public Node {
public:
    using Callback = std::function<void(Ref* sender)>;
    static ImageMenuItem* create(const std::string& normalImage, const std::string& selectedImage,
                                 const Callback& callback);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void activate();
    Rect rect() const; // in the parent's space

protected:
    ImageMenuItem() = default;
    bool initWithImages(const std::string& normalImage, const std::string& selectedImage,
                        const Callback& callback);

private:
    Sprite* m_normal = nullptr;
    Sprite* m_selected_ = nullptr;
    Callback m_callback;
    bool m_selected = false;
};

// A window-sized node, placed by its lower-left corner, holding menu items. It
// claims a touch that begins on a visible item and calls back when it ends there.
class Menu : public Node {
public:
    static Menu* create(ImageMenuItem* item);
    bool initWithItem(ImageMenuItem* item);

protected:
    Menu() = default;
    void onEnter() override;
    ImageMenuItem* itemForTouch(const Vec2& worldPoint) const;

private:
    ImageMenuItem* m_trackedItem = nullptr;
    bool m_listenerAdded = false;
};

} // namespace engine
