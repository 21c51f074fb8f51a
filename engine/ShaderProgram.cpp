/*
 * Wraps linked GL programs in reference-counted objects and keeps named ones in a process-wide
 * map. create() asks GLProgram::obtain for the linked program and holds it through a shared
 * pointer in Impl, so several objects can stand on one GL program. The cache owns one reference
 * per entry, while getProgram() lends its pointer without adding one.
 */
#include "engine/ShaderProgram.h"

#include "engine/GLProgram.h"
#include "engine/Log.h"

#include <map>

namespace engine {

const char* const ShaderProgram::kPositionTextureColorNoMvpVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
uniform mat4 u_projection;
#ifdef GL_ES
varying lowp vec4 v_fragmentColor;
varying mediump vec2 v_texCoord;
#else
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
#endif
void main() {
    gl_Position = u_projection * a_position;
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

// Colour and texel are multiplied as they come, so premultiplied inputs give a premultiplied
// result: (0.5, 0.5, 0.5, 0.5) times (0.5, 0, 0, 0.5) is (0.25, 0, 0, 0.25).
const char* const ShaderProgram::kPositionTextureColorFrag = R"(
#ifdef GL_ES
precision lowp float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
void main() {
    gl_FragColor = v_fragmentColor * texture2D(u_texture, v_texCoord);
}
)";

ShaderProgram* ShaderProgram::create(const char* vertexSource, const char* fragmentSource) {
    if (!vertexSource || !fragmentSource) {
        platformLog(LOG_ERROR, "ShaderProgram", "no source for a program");
        return nullptr;
    }
    std::string log;
    std::shared_ptr<GLProgram> linked = GLProgram::obtain(vertexSource, fragmentSource, log);
    if (!linked) {
        platformLog(LOG_ERROR, "ShaderProgram", "%s", log.c_str());
        return nullptr;
    }
    ShaderProgram* program = new ShaderProgram();
    program->m_impl = new Impl{std::move(linked)};
    program->autorelease();
    return program;
}

ShaderProgram::~ShaderProgram() {
    delete m_impl;
}

unsigned ShaderProgram::getGLProgram() const {
    return m_impl ? m_impl->program->id() : 0;
}

// Valid only on a program that came from create(), which sets m_impl.
const std::string& ShaderProgram::getFragmentSource() const {
    return m_impl->program->fragmentSource();
}

ShaderProgramCache* ShaderProgramCache::getInstance() {
    // Never destroyed: exit handlers must not tear down what the engine thread may still use.
    static ShaderProgramCache* s_cache = new ShaderProgramCache();
    return s_cache;
}

namespace {
std::map<std::string, ShaderProgram*>& cachedPrograms() {
    static auto* s_programs = new std::map<std::string, ShaderProgram*>();
    return *s_programs;
}
} // namespace

void ShaderProgramCache::addProgram(ShaderProgram* program, const std::string& key) {
    if (!program)
        return;
    // Retained before the old entry is released: adding a program again under its own key could
    // otherwise destroy it while the map still points at it.
    program->retain();
    auto& programs = cachedPrograms();
    auto it = programs.find(key);
    if (it != programs.end()) {
        it->second->release();
        it->second = program;
    } else {
        programs.emplace(key, program);
    }
}

ShaderProgram* ShaderProgramCache::getProgram(const std::string& key) const {
    auto& programs = cachedPrograms();
    auto it = programs.find(key);
    return it == programs.end() ? nullptr : it->second;
}

void ShaderProgramCache::removeAll() {
    auto& programs = cachedPrograms();
    // The shared map is emptied before the releases, so code that runs from a destructor finds no
    // entry for a dying program.
    std::map<std::string, ShaderProgram*> old;
    old.swap(programs);
    for (auto& entry : old)
        entry.second->release();
}

} // namespace engine
