#include "engine/ShaderProgram.h"

#include "engine/GLProgram.h"
#include "engine/Log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <unordered_map>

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

// GL info logs span lines; the engine log wants one.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text.empty() ? std::string("no log") : text;
}

GLuint compile(GLenum kind, const std::string& source, std::string& log) {
    GLuint shader = glCreateShader(kind);
    if (shader == 0) {
        log = "cannot create a shader (no GL context?)";
        return 0;
    }
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string info(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetShaderInfoLog(shader, length, nullptr, info.data());
        info.resize(std::strlen(info.c_str()));
        log = std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") +
              " stage does not compile: " + oneLine(info);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

int floatCount(GLenum type) {
    switch (type) {
    case GL_FLOAT:
        return 1;
    case GL_FLOAT_VEC2:
        return 2;
    case GL_FLOAT_VEC3:
        return 3;
    case GL_FLOAT_VEC4:
    case GL_FLOAT_MAT2:
        return 4;
    case GL_FLOAT_MAT3:
        return 9;
    case GL_FLOAT_MAT4:
        return 16;
    default:
        return 0; // samplers, ints and bools keep GL's own values
    }
}

const char* glslType(GLenum type) {
    switch (type) {
    case GL_FLOAT:
        return "float";
    case GL_FLOAT_VEC2:
        return "vec2";
    case GL_FLOAT_VEC3:
        return "vec3";
    case GL_FLOAT_VEC4:
        return "vec4";
    case GL_FLOAT_MAT2:
        return "mat2";
    case GL_FLOAT_MAT3:
        return "mat3";
    case GL_FLOAT_MAT4:
        return "mat4";
    default:
        return nullptr;
    }
}

int columnCount(GLenum type) {
    switch (type) {
    case GL_FLOAT_MAT2:
        return 2;
    case GL_FLOAT_MAT3:
        return 3;
    case GL_FLOAT_MAT4:
        return 4;
    default:
        return 1;
    }
}

// Leading #version and #extension lines must stay first.
size_t afterDirectives(const std::string& source) {
    size_t at = 0;
    for (;;) {
        size_t start = source.find_first_not_of(" \t\r\n", at);
        if (start == std::string::npos ||
            (source.compare(start, 8, "#version") != 0 && source.compare(start, 10, "#extension") != 0))
            return at;
        size_t end = source.find('\n', start);
        at = end == std::string::npos ? source.size() : end + 1;
    }
}

bool containsWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        const bool before = at > 0 && isName(text[at - 1]);
        const bool after = at + word.size() < text.size() && isName(text[at + word.size()]);
        if (!before && !after)
            return true;
    }
    return false;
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

bool GLProgram::build(std::string& log) {
    m_id = 0;
    m_projectionLocation = -1;
    appliedStamp = 0;
    GLuint vs = compile(GL_VERTEX_SHADER, m_vertexSource, log);
    if (vs == 0)
        return false;
    GLuint fs = compile(GL_FRAGMENT_SHADER, m_fragmentSource, log);
    if (fs == 0) {
        glDeleteShader(vs);
        return false;
    }
    GLuint id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glBindAttribLocation(id, kAttribPosition, "a_position");
    glBindAttribLocation(id, kAttribColor, "a_color");
    glBindAttribLocation(id, kAttribTexCoord, "a_texCoord");
    for (const auto& extra : m_extraAttribs)
        glBindAttribLocation(id, extra.second, extra.first.c_str());
    glLinkProgram(id);
    // The program keeps what it needs; the shader objects can go now.
    glDetachShader(id, vs);
    glDetachShader(id, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
        std::string info(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(id, length, nullptr, info.data());
        info.resize(std::strlen(info.c_str()));
        log = "program does not link: " + oneLine(info);
        glDeleteProgram(id);
        return false;
    }
    m_id = id;

    // The uniform table, by name, so that every build of these sources has the same layout.
    std::vector<UniformInfo> uniforms;
    GLint count = 0, maxLength = 0;
    glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(id, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::vector<char> name(static_cast<size_t>(std::max(maxLength, 1)) + 1);
    glUseProgram(id);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        glGetActiveUniform(id, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size,
                           &type, name.data());
        std::string uniformName(name.data(), static_cast<size_t>(length));
        if (uniformName.size() > 3 && uniformName.compare(uniformName.size() - 3, 3, "[0]") == 0)
            uniformName.resize(uniformName.size() - 3);
        GLint location = glGetUniformLocation(id, uniformName.c_str());
        if (uniformName == "u_projection") {
            m_projectionLocation = location;
            continue;
        }
        if (type == GL_SAMPLER_2D || type == GL_SAMPLER_CUBE) {
            // Sprites draw with one texture, on unit 0.
            glUniform1i(location, 0);
            continue;
        }
        int floats = floatCount(type);
        if (floats == 0 || size != 1)
            continue;
        UniformInfo info;
        info.name = uniformName;
        info.type = type;
        info.location = location;
        info.floats = floats;
        uniforms.push_back(info);
    }
    // Not the previous program: it may have been flagged for deletion and be gone now.
    glUseProgram(0);
    std::sort(uniforms.begin(), uniforms.end(),
              [](const UniformInfo& a, const UniformInfo& b) { return a.name < b.name; });
    int offset = 0;
    for (UniformInfo& u : uniforms) {
        u.offset = offset;
        offset += u.floats;
    }
    m_uniforms = std::move(uniforms);
    m_valueCount = offset;
    return true;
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

void GLProgram::buildBatched() {
    m_batched.reset();
    m_batchedAttribs.clear();
    if (m_id == 0 || m_uniforms.empty())
        return; // nothing differs between sprites, so the program itself merges
    GLint maxAttribs = 8;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxAttribs);

    // The vertex stage passes each value on, under the uniform's own name, to a fragment
    // stage that declares it varying instead; main is renamed and called first.
    std::string attributes = "\n#undef main\n";
    std::string copies;
    std::string fragment = m_fragmentSource;
    std::vector<std::pair<std::string, GLuint>> names;
    std::vector<BatchedAttrib> attribs;
    GLuint location = kAttribFirstBatched;
    for (const UniformInfo& u : m_uniforms) {
        const char* type = glslType(u.type);
        if (!type || containsWord(m_vertexSource, u.name))
            return;
        const std::regex declaration("\\buniform(\\s+(?:lowp|mediump|highp))?\\s+" + std::string(type) +
                                     "\\s+" + u.name + "\\s*;");
        std::smatch match;
        if (!std::regex_search(fragment, match, declaration))
            return; // declared in a way this does not follow (a list, an array)
        std::string rest = match.suffix().str();
        if (std::regex_search(rest, declaration))
            return;
        fragment = match.prefix().str() + "varying" + match[1].str() + " " + type + " " + u.name + ";" + rest;
        const std::string attribute = "a_batched_" + u.name;
        attributes +=
            "attribute " + std::string(type) + " " + attribute + ";\nvarying " + type + " " + u.name + ";\n";
        copies += "    " + u.name + " = " + attribute + ";\n";
        names.emplace_back(attribute, location);
        BatchedAttrib a;
        a.location = location;
        a.columns = columnCount(u.type);
        a.rows = u.floats / a.columns;
        a.offset = u.offset;
        attribs.push_back(a);
        location += static_cast<GLuint>(a.columns);
    }
    if (static_cast<GLint>(location) > maxAttribs)
        return;
    std::string vertex = m_vertexSource;
    vertex.insert(afterDirectives(vertex), "#define main engine_unbatchedMain\n");
    vertex += attributes + "void main() {\n    engine_unbatchedMain();\n" + copies + "}\n";

    std::unique_ptr<GLProgram> batched(new GLProgram());
    batched->m_vertexSource = std::move(vertex);
    batched->m_fragmentSource = std::move(fragment);
    batched->m_extraAttribs = std::move(names);
    std::string log;
    if (!batched->build(log) || !batched->m_uniforms.empty()) {
        // Too many varyings for this GL, say; these sprites then draw one call each.
        platformLog(LOG_DEBUG, "ShaderProgram", "no batched variant: %s",
                    log.empty() ? "uniforms left" : log.c_str());
        return;
    }
    m_batched = std::move(batched);
    m_batchedAttribs = std::move(attribs);
}

size_t GLProgram::liveCount() {
    return registry().size();
}

int GLProgram::findUniform(const char* name) const {
    if (!name)
        return -1;
    for (size_t i = 0; i < m_uniforms.size(); ++i)
        if (std::strcmp(m_uniforms[i].name.c_str(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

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

const std::string& ShaderProgram::getVertexSource() const {
    return m_impl->program->vertexSource();
}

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
    std::map<std::string, ShaderProgram*> old;
    old.swap(programs);
    for (auto& entry : old)
        entry.second->release();
}

} // namespace engine
