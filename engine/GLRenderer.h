#pragma once

// How the renderer batches.
//
// Every quad of a frame goes into one vertex buffer in the order the nodes submit
// it, and is drawn in that order: batching never reorders. A quad joins the quad
// before it when both use the same GL program and the same GL texture and, for a
// program that has no batched variant, the same uniform values (the same program
// state, or an equal one). Anything else starts a new batch: another texture,
// another program, or other uniform values in a program without a variant.
// What differs from quad to quad travels in the vertices: position (already
// transformed), premultiplied colour, texture coordinates, and, for a program
// with a batched variant, every uniform value of its state. The batched variant is
// derived from the program's shader text (GLProgramBatching.cpp): each float,
// vector or matrix uniform that only the fragment stage reads becomes a vertex
// attribute handed on to the fragment stage (flat where the GL speaks GLSL ES 3);
// a program whose uniforms do not allow that draws one call per run of equal values. Small images
// (TextureAtlas: up to 256 pixels a side) share atlas pages 1024 pixels wide (as tall as their shelves need,
// up to 1024), so sprites of different images still share a texture; a larger
// image has a texture of its own and breaks the batch. One draw call covers at most 16384 quads (16-bit
// indices); a longer batch is drawn in pieces.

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
