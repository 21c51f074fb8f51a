#pragma once

// Engine-internal: the linked GL program behind ShaderProgram and ProgramState.

#include "engine/ProgramState.h"
#include "engine/ShaderProgram.h"

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// Fixed attribute slots, bound before linking so every program agrees. A batched
// variant's attributes follow from kAttribFirstBatched on.
enum VertexAttrib : GLuint {
    kAttribPosition = 0,
    kAttribColor = 1,
    kAttribTexCoord = 2,
    kAttribFirstBatched = 3
};

struct UniformInfo {
    std::string name;
    GLenum type = 0;
    GLint location = -1;
    int offset = 0; // into a program state's value array
    int floats = 0;
};

// A uniform that a batched variant takes as a vertex attribute instead: `columns`
// attribute slots from `location` on, `rows` floats each, read from the program state's
// values at `offset`.
struct BatchedAttrib {
    GLuint location = 0;
    int columns = 1;
    int rows = 1;
    int offset = 0;
};

// One linked GL program, shared by every ShaderProgram made from the same two sources.
class GLProgram : public std::enable_shared_from_this<GLProgram> {
public:
    ~GLProgram();
    // The shared program for these sources, compiled and linked on first use;
    // null with `log` set when compiling or linking fails.
    static std::shared_ptr<GLProgram> obtain(const char* vertexSource, const char* fragmentSource,
                                             std::string& log);
    // Links every live program again (the GL context was lost and made anew).
    static void reloadAll();
    static size_t liveCount();

    // Index into uniforms, or -1.
    int findUniform(const char* name) const;

    const std::string& vertexSource() const { return m_vertexSource; }
    const std::string& fragmentSource() const { return m_fragmentSource; }
    GLuint id() const { return m_id; }
    GLint projectionLocation() const { return m_projectionLocation; }
    const std::vector<UniformInfo>& uniforms() const { return m_uniforms; }
    int valueCount() const { return m_valueCount; }
    // The variant of this program that reads every uniform value from vertex attributes,
    // so that sprites whose values differ still draw in one call; null when these sources
    // do not allow one (a uniform of another kind, or one the vertex stage uses).
    const GLProgram* batched() const { return m_batched.get(); }
    // Where the batched variant reads each of this program's uniforms (in values order).
    const std::vector<BatchedAttrib>& batchedAttribs() const { return m_batchedAttribs; }
    // Stamp of the uniform values the GL program holds now; 0 when unknown.
    uint64_t appliedStamp = 0;

private:
    GLProgram() = default;
    bool build(std::string& log);
    // Derives and links the batched variant from this program's sources and uniform table.
    void buildBatched();

    std::string m_key;
    std::string m_vertexSource;
    std::string m_fragmentSource;
    GLuint m_id = 0;
    GLint m_projectionLocation = -1;
    std::vector<UniformInfo> m_uniforms; // by name; samplers and u_projection are the renderer's
    int m_valueCount = 0;
    // Extra attribute names bound before linking (a batched variant's).
    std::vector<std::pair<std::string, GLuint>> m_extraAttribs;
    std::unique_ptr<GLProgram> m_batched;
    std::vector<BatchedAttrib> m_batchedAttribs;
};

struct ShaderProgram::Impl {
    std::shared_ptr<GLProgram> program;
};

struct ProgramState::Impl {
    std::shared_ptr<GLProgram> program;
    std::vector<float> values;
    // Changes with every new value; equal stamps mean equal values.
    uint64_t stamp = 0;
    // The uniform slots found for the last few name pointers: callers set the same few
    // names every frame.
    static constexpr int kRememberedNames = 4;
    const char* rememberedNames[kRememberedNames] = {};
    int rememberedSlots[kRememberedNames] = {};
    int nextRemembered = 0;
};

// Uploads a state's values into its GL program (which must be in use), unless it holds them already.
void applyProgramState(const ProgramState::Impl& state);
// True when both states would draw alike: the same GL program and the same uniform values.
bool sameUniforms(const ProgramState::Impl& a, const ProgramState::Impl& b);
uint64_t nextUniformStamp();

} // namespace engine
