// The batched variant of a program: the same drawing, with every uniform value
// read from vertex attributes instead, so that sprites whose values differ still
// draw in one call. Derived by rewriting the program's shader text.
#include "engine/GLProgram.h"
#include "engine/Log.h"

#include <cctype>
#include <cstring>
#include <regex>

namespace engine {

namespace {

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

// Stands for the declarations of the per-sprite values until the shading language is chosen.
const char* const kPerSprite = "engine_per_sprite";

std::string replaceWord(const std::string& text, const char* word, const char* with) {
    return std::regex_replace(text, std::regex(std::string("\\b") + word + "\\b"), with);
}

// GLSL ES 3.00 passes the per-sprite values flat: a software rasteriser interpolates
// every varying at every pixel, and these are the same at all four corners of a sprite,
// so their interpolated values are the very ones passed flat. The rest of the text is
// carried over word for word (ES 1.00 words to their 3.00 names).
bool toFlatEs3(std::string& vertex, std::string& fragment) {
    const char* language = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    if (!language || !std::strstr(language, "GLSL ES 3") || vertex.find("#version") != std::string::npos ||
        fragment.find("#version") != std::string::npos || vertex.find("__") != std::string::npos ||
        fragment.find("__") != std::string::npos)
        return false;
    std::string v = replaceWord(replaceWord(vertex, "attribute", "in"), "varying", "out");
    v = replaceWord(v, kPerSprite, "flat out");
    std::string f = replaceWord(fragment, "varying", "in");
    f = replaceWord(f, kPerSprite, "flat in");
    f = replaceWord(replaceWord(f, "texture2D", "texture"), "textureCube", "texture");
    f = replaceWord(f, "gl_FragColor", "engine_fragColor");
    vertex = "#version 300 es\n" + v;
    fragment = "#version 300 es\nout highp vec4 engine_fragColor;\n" + f;
    return true;
}

} // namespace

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
        fragment =
            match.prefix().str() + kPerSprite + match[1].str() + " " + type + " " + u.name + ";" + rest;
        const std::string attribute = "a_batched_" + u.name;
        attributes += "attribute " + std::string(type) + " " + attribute + ";\n" + kPerSprite + " " + type +
                      " " + u.name + ";\n";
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

    std::string flatVertex = vertex, flatFragment = fragment;
    const bool flat = toFlatEs3(flatVertex, flatFragment);
    vertex = replaceWord(vertex, kPerSprite, "varying");
    fragment = replaceWord(fragment, kPerSprite, "varying");

    std::unique_ptr<GLProgram> batched(new GLProgram());
    batched->m_extraAttribs = std::move(names);
    std::string log;
    bool built = false;
    if (flat) {
        batched->m_vertexSource = std::move(flatVertex);
        batched->m_fragmentSource = std::move(flatFragment);
        built = batched->build(log) && batched->m_uniforms.empty();
        if (!built)
            platformLog(LOG_DEBUG, "ShaderProgram", "no flat batched variant: %s",
                        log.empty() ? "uniforms left" : log.c_str());
        log.clear();
    }
    if (!built) {
        batched->m_vertexSource = std::move(vertex);
        batched->m_fragmentSource = std::move(fragment);
        built = batched->build(log) && batched->m_uniforms.empty();
    }
    if (!built) {
        // Too many varyings for this GL, say; these sprites then draw one call each.
        platformLog(LOG_DEBUG, "ShaderProgram", "no batched variant: %s",
                    log.empty() ? "uniforms left" : log.c_str());
        return;
    }
    m_batched = std::move(batched);
    m_batchedAttribs = std::move(attribs);
}

} // namespace engine
