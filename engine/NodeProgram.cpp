#include "engine/Node.h"
#include "engine/ProgramState.h"
#include "engine/ShaderProgram.h"

namespace engine {

void Node::setProgram(ShaderProgram* program) {
    // A state of its own, so this node's uniform values never leak into another's.
    ProgramState* state = program ? new ProgramState(program) : nullptr;
    ProgramState* old = m_programState;
    m_programState = state;
    if (old)
        old->release();
}

ShaderProgram* Node::getProgram() const {
    return m_programState ? m_programState->getProgram() : nullptr;
}

} // namespace engine
