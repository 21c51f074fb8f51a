// Compiling and linking one GL program, and the table of its uniforms.
#include "engine/GLProgram.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// GL info logs span lines; the engine log wants one.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text.empty() ? std::string("no log") : text;
}

// Returns a shader that the caller must delete, or 0 with the reason in `log`; a shader that fails
// to compile is deleted here first.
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
        // GL may report a length of 0, so at least one byte is kept. The log is written with its
        // terminator, and cutting at the first zero byte drops that along with unused space.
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

// Floats one uniform takes in a program state's value array. A result of 0 makes build() leave the
// uniform out of the table, so findUniform() gives -1 for it.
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

} // namespace

// Also runs again on a live object after the context was lost, so the old id is dropped without
// being deleted. On failure the id stays 0, which the renderer and buildBatched() test, while the
// uniform table and value count keep their former contents.
bool GLProgram::build(std::string& log) {
    m_id = 0;
    m_projectionLocation = -1;
    // A freshly linked program holds none of the values uploaded before, so the stamp must not
    // match any state's.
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
    // Attribute bindings take effect only at the next link, so all of them, the batched variant's
    // included, have to come before glLinkProgram.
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
    // glUniform1i in the loop below writes to the program in use, so this one has to be current
    // first.
    glUseProgram(id);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        GLsizei length = 0;
        glGetActiveUniform(id, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size,
                           &type, name.data());
        std::string uniformName(name.data(), static_cast<size_t>(length));
        // GL reports an array by its first element, so "u_weights[0]" is looked up as "u_weights".
        if (uniformName.size() > 3 && uniformName.compare(uniformName.size() - 3, 3, "[0]") == 0)
            uniformName.resize(uniformName.size() - 3);
        GLint location = glGetUniformLocation(id, uniformName.c_str());
        // The renderer uploads the projection itself, so it gets no slot in the value table and
        // does not stop a batched variant from counting as free of uniforms.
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
        // Arrays are left out even when their element type is a float kind: the table describes
        // single values only.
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
    // Offsets are packed without padding, in floats: a float "u_alpha" and a vec4 "u_tint" get
    // offsets 0 and 1, and the value count is 5.
    int offset = 0;
    for (UniformInfo& u : uniforms) {
        u.offset = offset;
        offset += u.floats;
    }
    m_uniforms = std::move(uniforms);
    m_valueCount = offset;
    return true;
}

// The result indexes uniforms() and is not a GL location; a null name counts as not found.
int GLProgram::findUniform(const char* name) const {
    if (!name)
        return -1;
    for (size_t i = 0; i < m_uniforms.size(); ++i)
        if (std::strcmp(m_uniforms[i].name.c_str(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace engine
