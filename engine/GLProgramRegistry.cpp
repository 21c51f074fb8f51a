// The live GL programs, shared by their sources and linked again when the GL
// context was lost and made anew.
#include "engine/GLProgram.h"
#include "engine/Log.h"

#include <cstring>
#include <unordered_map>

namespace engine {

namespace {

// Live linked programs by their two sources; a program leaves when its last user goes.
std::unordered_map<std::string, GLProgram*>& registry() {
    static auto* s_programs = new std::unordered_map<std::string, GLProgram*>();
    return *s_programs;
}

std::string registryKey(const char* vs, const char* fs) {
    const size_t vl = std::strlen(vs);
    std::string key;
    key.reserve(vl + std::strlen(fs) + 24);
    key += std::to_string(vl);
    key += ':';
    key += vs;
    key += fs;
    return key;
}

} // namespace

GLProgram::~GLProgram() {
    registry().erase(m_key);
    if (m_id != 0)
        glDeleteProgram(m_id);
}

std::shared_ptr<GLProgram> GLProgram::obtain(const char* vertexSource, const char* fragmentSource,
                                             std::string& log) {
    std::string key = registryKey(vertexSource, fragmentSource);
    auto it = registry().find(key);
    if (it != registry().end())
        return it->second->shared_from_this();
    std::shared_ptr<GLProgram> program(new GLProgram());
    program->m_vertexSource = vertexSource;
    program->m_fragmentSource = fragmentSource;
    if (!program->build(log))
        return nullptr; // not registered yet, so its destructor erases nothing
    program->m_key = std::move(key);
    registry().emplace(program->m_key, program.get());
    program->buildBatched();
    return program;
}

void GLProgram::reloadAll() {
    for (auto& entry : registry()) {
        GLProgram* program = entry.second;
        std::vector<UniformInfo> before = program->m_uniforms;
        std::string log;
        if (!program->build(log)) {
            platformLog(LOG_ERROR, "ShaderProgram", "cannot rebuild a program: %s", log.c_str());
            program->m_uniforms = before;
            for (UniformInfo& u : program->m_uniforms)
                u.location = -1;
        }
        program->buildBatched();
    }
}

size_t GLProgram::liveCount() {
    return registry().size();
}

} // namespace engine
