#pragma once

#include "engine/Ref.h"

#include <string>

namespace engine {

// A GL program made from vertex and fragment sources. Programs of identical
// sources share one linked GL program.
class ShaderProgram : public Ref {
public:
    // Autoreleased, or null with the compile or link log written to the log.
    static ShaderProgram* create(const char* vertexSource, const char* fragmentSource);

    // The built-in vertex stage: a_position (already transformed), a_texCoord, a_color;
    // multiplies by u_projection and passes v_fragmentColor and v_texCoord on.
    static const char* const kPositionTextureColorNoMvpVert;
    // The standard sprite fragment stage: v_fragmentColor × texture2D(u_texture, v_texCoord).
    static const char* const kPositionTextureColorFrag;

    // Opaque handle of the shared GL program (0 before it is linked).
    unsigned getGLProgram() const;
    const std::string& getFragmentSource() const;

    // Engine-internal: the shared linked program.
    struct Impl;
    Impl* impl() const { return m_impl; }

protected:
    ShaderProgram() = default;
    ~ShaderProgram() override;

private:
    Impl* m_impl = nullptr;
};

// Shared programs by name; the cache holds a reference on each.
class ShaderProgramCache {
public:
    static ShaderProgramCache* getInstance();
    void addProgram(ShaderProgram* program, const std::string& key);
    ShaderProgram* getProgram(const std::string& key) const;
    void removeAll();

private:
    ShaderProgramCache() = default;
};

} // namespace engine
