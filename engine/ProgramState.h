#pragma once

#include "engine/Ref.h"

namespace engine {

class ShaderProgram;

// The uniform values of one node's use of a program. Setting a name the program
// lacks does nothing.
class ProgramState : public Ref {
public:
    // Autoreleased; null for a null program.
    static ProgramState* create(ShaderProgram* program);
    ShaderProgram* getProgram() const { return m_program; }
    void setUniformFloat(const char* name, float value);
    // Nine floats in column order.
    void setUniformMat3(const char* name, const float values[9]);
    bool hasUniform(const char* name) const;
    // The same by a uniform's index, for a caller that sets it every frame: found once
    // with uniformIndex (-1: none), it stays valid for this state's life.
    int uniformIndex(const char* name) const;
    void setUniformFloat(int index, float value);
    void setUniformMat3(int index, const float values[9]);

    // Engine-internal: the values and the linked program they belong to.
    struct Impl;
    Impl* impl() const { return m_impl; }

protected:
    explicit ProgramState(ShaderProgram* program);
    ~ProgramState() override;

private:
    ShaderProgram* m_program = nullptr;
    Impl* m_impl = nullptr;
    friend class Node; // a node makes its own state when given a program
};

} // namespace engine
