#pragma once

#include "engine/Node.h"

#include <functional>
#include <string>

namespace engine {

class Sprite;
class TouchListener;

// A button made of a normal and a selected image; the callback gets the item.
// Content size is the normal image's; anchor point (0.5, 0.5).
class ImageMenuItem : public Node {
public:
    using Callback = std::function<void(Ref* sender)>;
    // Null (one log line) when either image cannot load.
    static ImageMenuItem* create(const std::string& normalImage, const std::string& selectedImage,
                                 const Callback& callback);
    // Shows the selected image while held.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // Calls the callback with this item.
    void activate();
    Rect rect() const; // in the parent's space
    // True when the world point lies on the item (rotation and scale included).
    bool containsWorldPoint(const Vec2& worldPoint) const;

protected:
    ImageMenuItem() = default;
    ~ImageMenuItem() override = default;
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
    // A null item gives an empty menu.
    static Menu* create(ImageMenuItem* item);
    bool initWithItem(ImageMenuItem* item);

protected:
    Menu() = default;
    ~Menu() override;
    void onEnter() override;
    void cleanup() override;
    ImageMenuItem* itemForTouch(const Vec2& worldPoint) const;

private:
    void track(ImageMenuItem* item);
    bool isShown() const;

    ImageMenuItem* m_trackedItem = nullptr; // retained while a touch holds it
    bool m_listenerAdded = false;
};

} // namespace engine
