/*
 * Stores a state's uniform values in one flat float array, laid out by the offsets of the linked
 * program, and uploads them when the program does not hold them yet. A changed value takes a new
 * stamp from a shared counter, and the program remembers the stamp it was last given, so a
 * matching stamp spares the upload. Setters by name find the index through a small cache and then
 * go through the setters by index, which check range and type.
 */
#include "engine/ProgramState.h"

#include "engine/GLProgram.h"

#include <cstring>

namespace engine {

namespace {
// Raised before it is handed out, so the first stamp is 1. It is a plain counter, so stamps must
// be taken on one thread.
uint64_t g_uniformStamp = 0;
// Index into the program's uniforms, or -1. A remembered pointer is still checked against
// the name, since a caller may reuse its buffer for another name.
int slotFor(ProgramState::Impl& impl, const char* name) {
    if (!name)
        return -1;
    const std::vector<UniformInfo>& uniforms = impl.program->uniforms();
    // Remembered pointers are compared but never read through. The search goes on after a name
    // mismatch, since a reused buffer can leave the same pointer in two entries with different
    // slots.
    for (int k = 0; k < ProgramState::Impl::kRememberedNames; ++k)
        if (impl.rememberedNames[k] == name) {
            const int slot = impl.rememberedSlots[k];
            if (static_cast<size_t>(slot) < uniforms.size() &&
                std::strcmp(uniforms[static_cast<size_t>(slot)].name.c_str(), name) == 0)
                return slot;
        }
    const int slot = impl.program->findUniform(name);
    // Only names that were found are remembered, each replacing the oldest entry in turn; an
    // unknown name is searched for again on every call.
    if (slot >= 0) {
        impl.rememberedNames[impl.nextRemembered] = name;
        impl.rememberedSlots[impl.nextRemembered] = slot;
        impl.nextRemembered = (impl.nextRemembered + 1) % ProgramState::Impl::kRememberedNames;
    }
    return slot;
}
} // namespace

uint64_t nextUniformStamp() {
    return ++g_uniformStamp;
}

ProgramState* ProgramState::create(ShaderProgram* program) {
    if (!program)
        return nullptr;
    ProgramState* state = new ProgramState(program);
    state->autorelease();
    return state;
}

ProgramState::ProgramState(ShaderProgram* program) : m_program(program) {
    // The program must not be null. The reference is held until the destructor has deleted the
    // values that point into it.
    m_program->retain();
    m_impl = new Impl();
    m_impl->program = m_program->impl()->program;
    // Unset uniforms read as zero, as in a freshly linked program.
    m_impl->values.assign(static_cast<size_t>(m_impl->program->valueCount()), 0.0f);
    // A fresh stamp makes even an untouched state upload its zeros over what another state left in
    // the program.
    m_impl->stamp = nextUniformStamp();
}

ProgramState::~ProgramState() {
    delete m_impl;
    m_program->release();
}

void ProgramState::setUniformFloat(const char* name, float value) {
    setUniformFloat(slotFor(*m_impl, name), value);
}

void ProgramState::setUniformMat3(const char* name, const float values[9]) {
    setUniformMat3(slotFor(*m_impl, name), values);
}

int ProgramState::uniformIndex(const char* name) const {
    return m_impl->program->findUniform(name);
}

void ProgramState::setUniformFloat(int index, float value) {
    const std::vector<UniformInfo>& uniforms = m_impl->program->uniforms();
    // An unknown name arrives here as -1 and is dropped, as is a uniform of another type.
    if (index < 0 || static_cast<size_t>(index) >= uniforms.size() ||
        uniforms[static_cast<size_t>(index)].type != GL_FLOAT)
        return;
    float& slot = m_impl->values[static_cast<size_t>(uniforms[static_cast<size_t>(index)].offset)];
    // An equal value keeps the stamp and so avoids an upload. Compared as floats, -0.0 over 0.0 is
    // no change, while NaN counts as a change every time.
    if (slot != value) {
        slot = value;
        m_impl->stamp = nextUniformStamp();
    }
}

void ProgramState::setUniformMat3(int index, const float values[9]) {
    const std::vector<UniformInfo>& uniforms = m_impl->program->uniforms();
    if (!values || index < 0 || static_cast<size_t>(index) >= uniforms.size() ||
        uniforms[static_cast<size_t>(index)].type != GL_FLOAT_MAT3)
        return;
    float* slot = &m_impl->values[static_cast<size_t>(uniforms[static_cast<size_t>(index)].offset)];
    // Bit by bit, as the GL program would see them: the 36 bytes as four 8-byte words
    // and one of 4.
    uint64_t now[4], before[4];
    uint32_t nowLast, beforeLast;
    // Copied with memcpy because a float array need not be aligned for 8-byte reads, and reading
    // it through a uint64_t pointer would break the aliasing rules.
    std::memcpy(now, values, sizeof now);
    std::memcpy(before, slot, sizeof before);
    std::memcpy(&nowLast, values + 8, sizeof nowLast);
    std::memcpy(&beforeLast, slot + 8, sizeof beforeLast);
    // The result is zero only if all 36 bytes match. Unlike the float setter, this sees -0.0 and
    // 0.0 as different and an identical NaN as unchanged.
    const uint64_t differ = (now[0] ^ before[0]) | (now[1] ^ before[1]) | (now[2] ^ before[2]) |
                            (now[3] ^ before[3]) | (nowLast ^ beforeLast);
    if (differ != 0) {
        std::memcpy(slot, values, 9 * sizeof(float));
        m_impl->stamp = nextUniformStamp();
    }
}

bool ProgramState::hasUniform(const char* name) const {
    return m_impl->program->findUniform(name) >= 0;
}

void applyProgramState(const ProgramState::Impl& state) {
    // The glUniform calls write to the program that is current in GL, so the caller must have made
    // this one current. After any change the whole set is sent, not just the changed uniform.
    GLProgram& program = *state.program;
    if (program.appliedStamp == state.stamp)
        return;
    const float* values = state.values.data();
    for (const UniformInfo& u : program.uniforms()) {
        const float* v = values + u.offset;
        switch (u.type) {
        case GL_FLOAT:
            glUniform1f(u.location, v[0]);
            break;
        case GL_FLOAT_VEC2:
            glUniform2fv(u.location, 1, v);
            break;
        case GL_FLOAT_VEC3:
            glUniform3fv(u.location, 1, v);
            break;
        case GL_FLOAT_VEC4:
            glUniform4fv(u.location, 1, v);
            break;
        case GL_FLOAT_MAT2:
            glUniformMatrix2fv(u.location, 1, GL_FALSE, v);
            break;
        case GL_FLOAT_MAT3:
            glUniformMatrix3fv(u.location, 1, GL_FALSE, v);
            break;
        case GL_FLOAT_MAT4:
            glUniformMatrix4fv(u.location, 1, GL_FALSE, v);
            break;
        // Types not listed above, samplers among them, keep the value they have in GL.
        default:
            break;
        }
    }
    program.appliedStamp = state.stamp;
}

bool sameUniforms(const ProgramState::Impl& a, const ProgramState::Impl& b) {
    if (a.program != b.program)
        return false;
    if (a.stamp == b.stamp)
        return true;
    // Different stamps do not prove different values: two states that were both set to 0.5 have
    // their own stamps, so the bytes decide.
    return a.values.size() == b.values.size() &&
           std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(float)) == 0;
}

} // namespace engine
