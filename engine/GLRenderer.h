#pragma once

#include "engine/Renderer.h"

#include <vector>

namespace engine {

class GLProgram;
class Node;
class ShaderProgram;

// The OpenGL ES 2 renderer: clears to black, projects design units (origin bottom
// left) onto the view's viewport, blends premultiplied alpha, and draws the quads
// the nodes submit, merging neighbours that share program, texture and uniform values.
class GLRenderer : public Renderer {
public:
    // Needs a current GL context for drawing, not for construction.
    GLRenderer();
    ~GLRenderer() override;

    // The running scene through the runtime's view.
    void render(Scene* scene) override;
    // Any tree, with an explicit viewport (frame pixels, origin bottom left) and design size.
    void renderTree(Node* root, const Rect& viewport, const Size& designSize);
    void submitQuad(const Quad& quad, Texture* texture, ProgramState* state) override;

    // Off: each run of equal uniform values draws on its own, through the program itself
    // (tests compare both ways).
    void setMerging(bool merging) { m_merging = merging; }
    bool isMerging() const { return m_merging; }

    // GL draw calls issued by the last render (benchmarks, tests).
    int getLastDrawCalls() const { return m_lastDrawCalls; }
    int getLastQuadCount() const { return m_lastQuads; }

    // Makes every engine GL resource again on the current context: programs,
    // textures and the renderers' buffers. The surface glue calls it when the GL
    // surface was made anew after the context was lost.
    static void reloadGLResources();
    // Gives the runtime the process's GL renderer, unless it has one, and has the
    // surface glue reload GL resources when the surface is made again. Surfaces
    // call it once their context is current.
    static void install();

private:
    struct Batch {
        const GLProgram* program;
        const GLProgram* batched; // null: draws through program with state's uniforms
        unsigned texture;
        ProgramState* state;
        size_t firstByte; // into m_data
        int stride;
        int quadCount;
    };
    void flush();
    void ensureBuffers(int quads);
    void drawBatch(const Batch& batch);
    ProgramState* defaultState();

    // Vertices of every batch, each batch in its own layout: the quad vertex, then
    // for batched ones the state's uniform values.
    std::vector<unsigned char> m_data;
    std::vector<Batch> m_batches;
    unsigned m_currentProgram = 0;
    unsigned m_currentTexture = 0;
    bool m_merging = true;
    float m_projection[16] = {};
    unsigned m_vertexBuffer = 0;
    unsigned m_indexBuffer = 0;
    int m_indexQuads = 0;
    ProgramState* m_defaultState = nullptr;
    bool m_defaultFailed = false;
    int m_lastDrawCalls = 0;
    int m_lastQuads = 0;
};

} // namespace engine
