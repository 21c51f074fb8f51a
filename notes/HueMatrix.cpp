#include "notes/HueMatrix.h"

#include <cmath>
#include <cstring>

void xRotateMat(float mat[3][3], float s, float c) {
    mat[0][0] = 1.0f;
    mat[0][1] = 0.0f;
    mat[0][2] = 0.0f;
    mat[1][0] = 0.0f;
    mat[1][1] = c;
    mat[1][2] = s;
    mat[2][0] = 0.0f;
    mat[2][1] = -s;
    mat[2][2] = c;
}

void yRotateMat(float mat[3][3], float s, float c) {
    mat[0][0] = c;
    mat[0][1] = 0.0f;
    mat[0][2] = -s;
    mat[1][0] = 0.0f;
    mat[1][1] = 1.0f;
    mat[1][2] = 0.0f;
    mat[2][0] = s;
    mat[2][1] = 0.0f;
    mat[2][2] = c;
}

void zRotateMat(float mat[3][3], float s, float c) {
    mat[0][0] = c;
    mat[0][1] = s;
    mat[0][2] = 0.0f;
    mat[1][0] = -s;
    mat[1][1] = c;
    mat[1][2] = 0.0f;
    mat[2][0] = 0.0f;
    mat[2][1] = 0.0f;
    mat[2][2] = 1.0f;
}

namespace {
// c = b · a, each element summed left to right; inline, so that hueMatrix's products
// keep their operands in registers.
inline void multiply(const float a[3][3], const float b[3][3], float c[3][3]) {
    float t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = b[i][0] * a[0][j] + b[i][1] * a[1][j] + b[i][2] * a[2][j];
    std::memcpy(c, t, sizeof t);
}
} // namespace

void matrixMult(float a[3][3], float b[3][3], float c[3][3]) {
    multiply(a, b, c);
}

namespace {

// The factors that do not depend on the hue, each built once by the same fills and
// products as on every call before, so the results stay bit for bit the same.
struct FixedFactors {
    float start[3][3]; // X(1/√2, 1/√2) · Y(-1/√3, √(2/3))
    float yBack[3][3];
    float xBack[3][3];
    FixedFactors() {
        float t[3][3];
        xRotateMat(start, 0.70710677f, 0.70710677f);
        yRotateMat(t, -0.57735026f, 0.8164966f);
        multiply(t, start, start);
        yRotateMat(yBack, 0.57735026f, 0.8164966f);
        xRotateMat(xBack, -0.70710677f, 0.70710677f);
    }
};
} // namespace

void hueMatrix(float mat[3][3], float hue) {
    static const FixedFactors s_fixed;
    // Turn the grey axis onto z, rotate about it, turn it back.
    double h = hue;
    const float s = static_cast<float>(std::sin(h));
    const float c = static_cast<float>(std::cos(h));
    // zRotateMat's fill, written here so that the product reads it from registers.
    const float z[3][3] = {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
    multiply(z, s_fixed.start, mat);
    multiply(s_fixed.yBack, mat, mat);
    multiply(s_fixed.xBack, mat, mat);
}

void premultiplyAlpha(float mat[3][3], float alpha) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            mat[i][j] *= alpha;
}
