/*
 * Draws a node tree as textured quads in as few GL calls as the drawing order allows. renderTree()
 * sets the GL state and projection, then visits the tree; submitQuad() only appends vertex bytes
 * to one shared array and extends or opens a batch. flush() then uploads the whole array once and
 * drawBatch() issues the calls, so nothing reaches GL before the visit ends. GL buffers are made
 * on demand and forgotten when the context is lost. Everything that touches GL needs a current
 * context.
 */
#include "engine/GLRenderer.h"

#include "engine/GLProgram.h"
#include "engine/Log.h"
#include "engine/Node.h"
#include "engine/ProgramState.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/ShaderProgram.h"
#include "engine/Texture.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace engine {

namespace {
// 16-bit indices reach 65536 vertices: the vertex pointers move on every this many quads.
constexpr int kChunkQuads = 16384;

// Lists every renderer alive so that a lost context can be handled for all of them. The vector is
// never destroyed, so it stays usable during static destruction.
std::vector<GLRenderer*>& liveRenderers() {
    static auto* s_renderers = new std::vector<GLRenderer*>();
    return *s_renderers;
}
} // namespace

GLRenderer::GLRenderer() {
    liveRenderers().push_back(this);
}

GLRenderer::~GLRenderer() {
    auto& live = liveRenderers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (m_vertexBuffer != 0)
        glDeleteBuffers(1, &m_vertexBuffer);
    if (m_indexBuffer != 0)
        glDeleteBuffers(1, &m_indexBuffer);
    if (m_defaultState)
        m_defaultState->release();
}

void GLRenderer::reloadGLResources() {
    GLProgram::reloadAll();
    Texture::reloadAll();
    for (GLRenderer* renderer : liveRenderers()) {
        // The old buffer names died with the old context.
        renderer->m_vertexBuffer = 0;
        renderer->m_indexBuffer = 0;
        // Without this ensureBuffers() would think the new, empty index buffer already held enough
        // quads and skip filling it.
        renderer->m_indexQuads = 0;
    }
}

// A renderer that the runtime already has is kept; the hook is set either way and covers all live
// renderers.
void GLRenderer::install() {
    // One renderer for the process; the runtime only points at it.
    static GLRenderer* s_renderer = new GLRenderer();
    Runtime* runtime = Runtime::getInstance();
    if (!runtime->getRenderer())
        runtime->setRenderer(s_renderer);
    surface::setSurfaceRecreatedHook(&GLRenderer::reloadGLResources);
}

// Built on first use and retained for the renderer's lifetime. Failure is remembered, so creation
// is not tried again each frame; this then returns null and submitQuad() drops quads that bring no
// state of their own.
ProgramState* GLRenderer::defaultState() {
    if (!m_defaultState && !m_defaultFailed) {
        ShaderProgram* program = ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert,
                                                       ShaderProgram::kPositionTextureColorFrag);
        m_defaultState = ProgramState::create(program);
        if (m_defaultState)
            m_defaultState->retain();
        else
            m_defaultFailed = true; // logged once by ShaderProgram
    }
    return m_defaultState;
}

// Pairs the view's viewport, in pixels, with its design size, in the units nodes are placed in;
// the projection does the scaling between them.
void GLRenderer::render(Scene* scene) {
    Rect viewport;
    Size design;
    View* view = Runtime::getInstance()->getView();
    if (view) {
        viewport = view->getViewport();
        design = view->getDesignResolutionSize();
    }
    if (design.width <= 0 || design.height <= 0 || viewport.size.width <= 0 || viewport.size.height <= 0) {
        // No view yet: the whole current viewport, one unit a pixel.
        GLint vp[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, vp);
        viewport = Rect(static_cast<float>(vp[0]), static_cast<float>(vp[1]), static_cast<float>(vp[2]),
                        static_cast<float>(vp[3]));
        design = viewport.size;
    }
    renderTree(scene, viewport, design);
}

void GLRenderer::renderTree(Node* root, const Rect& viewport, const Size& designSize) {
    // The scissor test also clips glClear, so it has to be off before the clear for the whole
    // surface to turn black.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Nothing tests depth or stencil: only colour needs clearing.
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(static_cast<GLint>(viewport.origin.x), static_cast<GLint>(viewport.origin.y),
               static_cast<GLsizei>(viewport.size.width), static_cast<GLsizei>(viewport.size.height));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // This blend expects colours already multiplied by alpha: half-opaque red, stored as (0.5, 0,
    // 0, 0.5), over white gives (1, 0.5, 0.5).
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    // Column-major orthographic matrix with the origin at bottom left. With a width of 960, x = 0
    // maps to -1, 480 to 0 and 960 to 1. The fallback of 1 avoids a division by zero when a caller
    // passes an empty size.
    const float w = designSize.width > 0 ? designSize.width : 1.0f;
    const float h = designSize.height > 0 ? designSize.height : 1.0f;
    std::fill(std::begin(m_projection), std::end(m_projection), 0.0f);
    m_projection[0] = 2.0f / w;
    m_projection[5] = 2.0f / h;
    m_projection[10] = -1.0f;
    m_projection[12] = -1.0f;
    m_projection[13] = -1.0f;
    m_projection[15] = 1.0f;

    m_data.clear();
    m_batches.clear();
    m_lastQuads = 0;
    if (root)
        root->visit(this, AffineTransform::identity());
    flush();
}

// Queues one quad and draws nothing yet. A quad is silently dropped when its texture is missing or
// has GL name 0, when no state can be had, or when its program is not linked.
void GLRenderer::submitQuad(const Quad& quad, Texture* texture, ProgramState* state) {
    if (!texture)
        return;
    const unsigned name = texture->getName();
    if (name == 0)
        return;
    if (!state)
        state = defaultState();
    if (!state)
        return;
    const ProgramState::Impl& values = *state->impl();
    const GLProgram* program = values.program.get();
    if (program->id() == 0)
        return;
    // With a batched variant, each vertex carries a copy of the uniform values after its
    // QuadVertex; a program with 5 value floats makes the stride 20 bytes longer.
    const GLProgram* batched = m_merging ? program->batched() : nullptr;
    const int extra = batched ? program->valueCount() : 0;
    const int stride = static_cast<int>(sizeof(QuadVertex)) + extra * static_cast<int>(sizeof(float));

    bool joined = false;
    // Only the last batch may grow: joining an earlier one would draw this quad beneath quads
    // submitted in between. Batched quads may differ in uniform values, since these travel in the
    // vertices; otherwise the values must match. Equal program and variant also imply equal
    // stride, which drawBatch() relies on.
    if (!m_batches.empty()) {
        Batch& last = m_batches.back();
        if (last.program == program && last.batched == batched && last.texture == name &&
            (batched || last.state == state || sameUniforms(*last.state->impl(), values))) {
            ++last.quadCount;
            joined = true;
        }
    }
    // m_data.size() is taken before the quad is appended, so it is the byte where the batch
    // starts. Batches have different strides, hence bytes and not a vertex number.
    if (!joined)
        m_batches.push_back(Batch{program, batched, name, state, m_data.size(), stride, 1});

    const size_t at = m_data.size();
    m_data.resize(at + static_cast<size_t>(stride) * 4);
    // Taken after the resize, which may move the array.
    unsigned char* out = m_data.data() + at;
    for (const QuadVertex& corner : quad.corners) {
        std::memcpy(out, &corner, sizeof(QuadVertex));
        if (extra > 0)
            std::memcpy(out + sizeof(QuadVertex), values.values.data(),
                        static_cast<size_t>(extra) * sizeof(float));
        out += stride;
    }
    ++m_lastQuads;
}

// Callers must pass at most kChunkQuads, because the index buffer never holds more.
void GLRenderer::ensureBuffers(int quads) {
    if (m_vertexBuffer == 0)
        glGenBuffers(1, &m_vertexBuffer);
    if (m_indexBuffer == 0)
        glGenBuffers(1, &m_indexBuffer);
    if (quads <= m_indexQuads)
        return;
    // Grows by doubling, from 256 up to the chunk limit, to avoid refilling for every small
    // increase: a first request for 10 quads gives 256, and a later one for 300 gives 512.
    int n = std::max(quads, std::min(kChunkQuads, std::max(256, m_indexQuads * 2)));
    n = std::min(n, kChunkQuads);
    std::vector<GLushort> indices(static_cast<size_t>(n) * 6);
    for (int q = 0; q < n; ++q) {
        // The last quad of a full chunk, 16383, has base 65532, so its fourth corner is 65535, the
        // highest 16-bit index.
        GLushort base = static_cast<GLushort>(q * 4);
        GLushort* i = &indices[static_cast<size_t>(q) * 6];
        // Two triangles, 0-1-2 and 2-1-3, share the edge between corners 1 and 2, so a quad's
        // corners must be stored in zigzag order and not around its outline.
        i[0] = base;
        i[1] = static_cast<GLushort>(base + 1);
        i[2] = static_cast<GLushort>(base + 2);
        i[3] = static_cast<GLushort>(base + 2);
        i[4] = static_cast<GLushort>(base + 1);
        i[5] = static_cast<GLushort>(base + 3);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLushort)),
                 indices.data(), GL_STATIC_DRAW);
    m_indexQuads = n;
}

// Draws the queued batches in submission order and empties the queue. Vectors keep their capacity
// when cleared, so later frames can reuse the memory.
void GLRenderer::flush() {
    m_lastDrawCalls = 0;
    if (m_batches.empty())
        return;
    int largest = 0;
    for (const Batch& b : m_batches)
        largest = std::max(largest, b.quadCount);
    // Every draw starts at index 0, so the indices need to cover only the largest single piece,
    // not the sum of all batches.
    ensureBuffers(std::min(largest, kChunkQuads));

    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_data.size()), m_data.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glEnableVertexAttribArray(kAttribPosition);
    glEnableVertexAttribArray(kAttribColor);
    glEnableVertexAttribArray(kAttribTexCoord);
    glActiveTexture(GL_TEXTURE0);

    // Other code may have bound something since the last flush. No queued batch has program or
    // texture 0, so the first one binds both.
    m_currentProgram = 0;
    m_currentTexture = 0;
    for (const Batch& batch : m_batches)
        drawBatch(batch);
    glDisableVertexAttribArray(kAttribPosition);
    glDisableVertexAttribArray(kAttribColor);
    glDisableVertexAttribArray(kAttribTexCoord);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    m_data.clear();
    m_batches.clear();
}

void GLRenderer::drawBatch(const Batch& batch) {
    const GLProgram& program = batch.batched ? *batch.batched : *batch.program;
    if (program.id() != m_currentProgram) {
        glUseProgram(program.id());
        if (program.projectionLocation() >= 0)
            glUniformMatrix4fv(program.projectionLocation(), 1, GL_FALSE, m_projection);
        m_currentProgram = program.id();
    }
    // Has to follow glUseProgram, as the upload goes to the program in use. The batched variant
    // has no such uniforms and reads its values from the vertices.
    if (!batch.batched)
        applyProgramState(*batch.state->impl());
    if (batch.texture != m_currentTexture) {
        m_currentTexture = batch.texture;
        glBindTexture(GL_TEXTURE_2D, m_currentTexture);
    }
    // The attribute layout is kept by the original program, not by its variant.
    const std::vector<BatchedAttrib>* extras = batch.batched ? &batch.program->batchedAttribs() : nullptr;
    if (extras)
        for (const BatchedAttrib& a : *extras)
            for (int c = 0; c < a.columns; ++c)
                glEnableVertexAttribArray(a.location + static_cast<GLuint>(c));

    const GLsizei stride = batch.stride;
    int first = 0;
    while (first < batch.quadCount) {
        // Each piece starts its vertices at index 0, so 16-bit indices reach every quad.
        const int n = std::min(batch.quadCount - first, kChunkQuads);
        // A batch of 20000 quads takes two draws, of 16384 and 3616 quads; the second has its
        // pointers moved on by 65536 vertices.
        const size_t base = batch.firstByte + static_cast<size_t>(first) * 4 * static_cast<size_t>(stride);
        glVertexAttribPointer(kAttribPosition, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(base + offsetof(QuadVertex, x)));
        // Normalised, so colour bytes 0 to 255 reach the shader as 0 to 1.
        glVertexAttribPointer(kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              reinterpret_cast<const void*>(base + offsetof(QuadVertex, color)));
        glVertexAttribPointer(kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(base + offsetof(QuadVertex, u)));
        if (extras)
            for (const BatchedAttrib& a : *extras)
                for (int c = 0; c < a.columns; ++c) {
                    // A matrix takes one attribute slot per column: column 2 of a mat3 starts 6
                    // floats after the matrix's own offset.
                    const size_t offset = base + sizeof(QuadVertex) +
                                          static_cast<size_t>(a.offset + c * a.rows) * sizeof(float);
                    glVertexAttribPointer(a.location + static_cast<GLuint>(c), a.rows, GL_FLOAT, GL_FALSE,
                                          stride, reinterpret_cast<const void*>(offset));
                }
        glDrawElements(GL_TRIANGLES, n * 6, GL_UNSIGNED_SHORT, nullptr);
        ++m_lastDrawCalls;
        first += n;
    }
    // These slots belong to this batch alone. Left enabled, they would make later draws fetch from
    // pointers laid out for another stride.
    if (extras)
        for (const BatchedAttrib& a : *extras)
            for (int c = 0; c < a.columns; ++c)
                glDisableVertexAttribArray(a.location + static_cast<GLuint>(c));
}

} // namespace engine
