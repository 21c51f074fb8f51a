#pragma once

#include "engine/Ref.h"

namespace engine {

class ShaderProgram;

// The uniform values of one node's use of a program. Setting a name the program
// lacks does nothing.
class ProgramState : public Ref {
public:
    static ProgramState* create(ShaderProgram* program);
    ShaderProgram* getProgram() const { return m_program; }
    void setUniformFloat(const char* name, float value);
    // Nine floats in column order.
    void setUniformMat3(const char* name, const float values[9]);
    bool hasUniform(const char* name) const;

protected:
    explicit ProgramState(ShaderProgram* program);
    ~ProgramState() override;

private:
    struct Impl;
    ShaderProgram* m_program = nullptr;
    Impl* m_impl = nullptr;
    friend class Renderer;
};

} // namespace engine
