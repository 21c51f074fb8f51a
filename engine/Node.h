#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

#include <cstdint>
#include <vector>

namespace engine {

class Renderer;
class ShaderProgram;
class ProgramState;

// A node of the scene graph. Parents retain their children; children are drawn
// (and see touches) by z-order, then by order of addition.
class Node : public Ref {
public:
    static Node* create();
    virtual bool init();

    // Tree.
    virtual void addChild(Node* child);
    virtual void addChild(Node* child, int localZOrder);
    // Removes and releases the child; with cleanup its frame update and listeners stop too.
    virtual void removeChild(Node* child, bool cleanup = true);
    void removeFromParent(bool cleanup = true);
    // The children in drawing order (z-order, then order of addition).
    const std::vector<Node*>& getChildren() const { return m_children; }
    Node* getParent() const { return m_parent; }
    int getLocalZOrder() const { return m_localZOrder; }
    // The children in drawing order (z-order, then order of addition).
    std::vector<Node*> sortedChildren() const;

    // Geometry.
    void setPosition(const Vec2& position);
    void setPosition(float x, float y);
    const Vec2& getPosition() const { return m_position; }
    void setPositionX(float x);
    void setPositionY(float y);
    float getPositionX() const { return m_position.x; }
    float getPositionY() const { return m_position.y; }
    void setAnchorPoint(const Vec2& anchor);
    const Vec2& getAnchorPoint() const { return m_anchorPoint; }
    virtual void setContentSize(const Size& size);
    const Size& getContentSize() const { return m_contentSize; }
    void setScale(float scale);
    void setScaleX(float scale);
    void setScaleY(float scale);
    float getScale() const { return m_scaleX; }
    float getScaleX() const { return m_scaleX; }
    float getScaleY() const { return m_scaleY; }
    // Degrees, positive clockwise.
    void setRotation(float degrees);
    float getRotation() const { return m_rotation; }
    void setIgnoreAnchorPointForPosition(bool ignore);
    bool isIgnoreAnchorPointForPosition() const { return m_ignoreAnchorPointForPosition; }

    // Transforms.
    AffineTransform getNodeToParentTransform() const;
    AffineTransform getNodeToWorldTransform() const;
    AffineTransform getWorldToNodeTransform() const;
    Vec2 convertToNodeSpace(const Vec2& worldPoint) const;
    Vec2 convertToWorldSpace(const Vec2& nodePoint) const;

    // Look.
    virtual void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    // Own opacity 0..255; the displayed opacity is own × parent's displayed / 255.
    virtual void setOpacity(uint8_t opacity);
    uint8_t getOpacity() const { return m_opacity; }
    uint8_t getDisplayedOpacity() const { return m_displayedOpacity; }
    virtual void setColor(const Color3B& color);
    const Color3B& getColor() const { return m_color; }
    const Color3B& getDisplayedColor() const { return m_displayedColor; }
    // Recomputes the displayed opacity from the parent's and passes it on to the children.
    void updateDisplayedOpacity(uint8_t parentOpacity);
    void updateDisplayedColor(const Color3B& parentColor);

    // Shader program: setting one gives the node a program state of its own.
    void setProgram(ShaderProgram* program);
    ShaderProgram* getProgram() const;
    ProgramState* getProgramState() const { return m_programState; }

    // Frame update at the default priority, called every frame before drawing.
    void scheduleUpdate();
    void unscheduleUpdate();
    bool isUpdateScheduled() const { return m_updateScheduled; }
    virtual void update(float delta);

    // Running state: a node runs while it is part of the running scene.
    bool isRunning() const { return m_running; }
    virtual void onEnter();
    virtual void onExit();
    // Stops the frame update and the listeners of this node and of all its children.
    virtual void cleanup();

    // Drawing: visit skips invisible nodes, applies the node's transform, then draws
    // children with z < 0, the node itself, and the remaining children.
    virtual void visit(Renderer* renderer, const AffineTransform& parentTransform);
    virtual void draw(Renderer* renderer, const AffineTransform& transform);

protected:
    Node();
    ~Node() override;
    // Hook for nodes that draw: called whenever the displayed colour or opacity changes.
    virtual void updateColor() {}

private:
    std::vector<Node*> m_children;
    Node* m_parent = nullptr;
    int m_localZOrder = 0;
    uint32_t m_orderOfArrival = 0;

    Vec2 m_position;
    Vec2 m_anchorPoint;
    Size m_contentSize;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    float m_rotation = 0.0f;
    bool m_ignoreAnchorPointForPosition = false;

    bool m_visible = true;
    uint8_t m_opacity = 255;
    uint8_t m_displayedOpacity = 255;
    Color3B m_color;
    Color3B m_displayedColor;

    ProgramState* m_programState = nullptr;
    bool m_updateScheduled = false;
    bool m_running = false;
};

} // namespace engine
