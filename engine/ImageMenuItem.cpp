/*
 * Turns touches into button presses. A menu binds one touch listener when it enters the scene,
 * finds the item under a new touch, and tracks that item until the touch ends or is cancelled. The
 * item only switches between its two sprites and runs its callback; the menu decides when.
 * Tracking holds a reference, which the end of the touch, the menu's clean-up or its destructor
 * gives back.
 */
#include "engine/ImageMenuItem.h"

#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/Runtime.h"
#include "engine/Sprite.h"

namespace engine {

ImageMenuItem* ImageMenuItem::create(const std::string& normalImage, const std::string& selectedImage,
                                     const Callback& callback) {
    ImageMenuItem* item = new ImageMenuItem();
    if (!item->initWithImages(normalImage, selectedImage, callback)) {
        delete item;
        return nullptr;
    }
    // From here the autorelease pool owns the creation reference; a caller that keeps the item
    // must retain it or add it to a parent.
    item->autorelease();
    return item;
}

bool ImageMenuItem::initWithImages(const std::string& normalImage, const std::string& selectedImage,
                                   const Callback& callback) {
    if (!Node::init())
        return false;
    // Each sprite logs its own failure.
    Sprite* normal = Sprite::create(normalImage);
    // The second image is not tried once the first has failed, which keeps the failure to one log
    // line.
    Sprite* selected = normal ? Sprite::create(selectedImage) : nullptr;
    if (!normal || !selected)
        return false;
    m_callback = callback;
    setAnchorPoint(Vec2(0.5f, 0.5f));
    setContentSize(normal->getContentSize());
    // Plain pointers without a reference of their own: they are good as long as the sprites remain
    // children of this item.
    m_normal = normal;
    m_selected_ = selected;
    for (Sprite* s : {normal, selected}) {
        // Both centred on the item; the children hold the references.
        s->setPosition(getContentSize().width * 0.5f, getContentSize().height * 0.5f);
        addChild(s);
    }
    setSelected(false);
    return true;
}

// Exactly one of the two sprites shows after this call. The null checks cover an item whose
// sprites have not been set.
void ImageMenuItem::setSelected(bool selected) {
    m_selected = selected;
    if (m_normal)
        m_normal->setVisible(!selected);
    if (m_selected_)
        m_selected_->setVisible(selected);
}

void ImageMenuItem::activate() {
    if (m_callback)
        m_callback(this);
}

// Uses position, size and anchor only, so rotation and scale do not count. An item of 100 x 40 at
// (200, 100) with anchor (0.5, 0.5) gives the rectangle (150, 80, 100, 40).
Rect ImageMenuItem::rect() const {
    const Size& size = getContentSize();
    const Vec2& anchor = getAnchorPoint();
    return Rect(getPositionX() - size.width * anchor.x, getPositionY() - size.height * anchor.y, size.width,
                size.height);
}

// Moving the point into the item's own space lets an upright rectangle from (0, 0) serve for a
// turned or scaled item.
bool ImageMenuItem::containsWorldPoint(const Vec2& worldPoint) const {
    const Vec2 p = convertToNodeSpace(worldPoint);
    const Size& size = getContentSize();
    return Rect(0, 0, size.width, size.height).containsPoint(p);
}

Menu* Menu::create(ImageMenuItem* item) {
    Menu* menu = new Menu();
    if (!menu->initWithItem(item)) {
        delete menu;
        return nullptr;
    }
    menu->autorelease();
    return menu;
}

bool Menu::initWithItem(ImageMenuItem* item) {
    if (!Node::init())
        return false;
    setIgnoreAnchorPointForPosition(true);
    setAnchorPoint(Vec2(0.5f, 0.5f));
    setContentSize(Runtime::getInstance()->getWinSize());
    if (item)
        addChild(item);
    return true;
}

Menu::~Menu() {
    if (m_trackedItem)
        m_trackedItem->release();
}

// Retains the new item before releasing the old one, so tracking the same item again cannot
// destroy it in between. Null ends the tracking.
void Menu::track(ImageMenuItem* item) {
    if (item)
        item->retain();
    if (m_trackedItem)
        m_trackedItem->release();
    m_trackedItem = item;
}

// One hidden ancestor hides the whole menu, so the walk goes up to the root.
bool Menu::isShown() const {
    for (const Node* n = this; n; n = n->getParent())
        if (!n->isVisible())
            return false;
    return true;
}

void Menu::onEnter() {
    Node::onEnter();
    // A menu can enter again without a clean-up in between; its listener is then still bound, and
    // a second one would handle each touch twice.
    if (m_listenerAdded)
        return;
    TouchListener* listener = TouchListener::create();
    listener->setSwallowTouches(true);
    listener->onTouchBegan = [this](Touch* touch, Event*) {
        // One touch at a time: while an item is tracked, a second finger is refused here.
        if (m_trackedItem || !isShown())
            return false;
        ImageMenuItem* item = itemForTouch(touch->getLocation());
        if (!item)
            return false; // not ours: the nodes below get it
        track(item);
        item->setSelected(true);
        return true;
    };
    listener->onTouchMoved = [this](Touch* touch, Event*) {
        // Sliding off the item shows it normal and sliding back shows it selected again; another
        // item under the finger is never picked up.
        if (m_trackedItem)
            m_trackedItem->setSelected(itemForTouch(touch->getLocation()) == m_trackedItem);
    };
    listener->onTouchEnded = [this](Touch* touch, Event*) {
        ImageMenuItem* item = m_trackedItem;
        if (!item)
            return;
        item->retain(); // the callback may take the menu down
        // Tracking ends before the callback runs, so the menu holds no item by then and could take
        // a new touch.
        track(nullptr);
        item->setSelected(false);
        // The release counts only on the item the touch began on, and only if the menu is still
        // shown.
        if (isShown() && itemForTouch(touch->getLocation()) == item)
            item->activate();
        // Uses the local pointer, not a member, since the menu may be gone after the callback.
        item->release();
    };
    listener->onTouchCancelled = [this](Touch*, Event*) {
        if (m_trackedItem) {
            m_trackedItem->setSelected(false);
            track(nullptr);
        }
    };
    Runtime::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(listener, this);
    m_listenerAdded = true;
}

void Menu::cleanup() {
    // Clean-up ends the listener's binding; a later onEnter binds a new one.
    Node::cleanup();
    m_listenerAdded = false;
    // A touch still held at this point is dropped without a callback, and its item goes back to
    // the normal image.
    if (m_trackedItem) {
        m_trackedItem->setSelected(false);
        track(nullptr);
    }
}

// Walks the sorted children backwards and looks at direct children only; other kinds of node are
// skipped. Hidden ancestors are not checked here, which is why the touch handlers ask isShown
// first.
ImageMenuItem* Menu::itemForTouch(const Vec2& worldPoint) const {
    const std::vector<Node*> children = sortedChildren();
    // Top-most first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        ImageMenuItem* item = dynamic_cast<ImageMenuItem*>(*it);
        if (item && item->isVisible() && item->containsWorldPoint(worldPoint))
            return item;
    }
    return nullptr;
}

} // namespace engine
