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

void matrixMult(float a[3][3], float b[3][3], float c[3][3]) {
    float t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t[i][j] = b[i][0] * a[0][j] + b[i][1] * a[1][j] + b[i][2] * a[2][j];
    std::memcpy(c, t, sizeof t);
}

void hueMatrix(float mat[3][3], float hue) {
    float t[3][3];
    // Turn the grey axis onto z, rotate about it, turn it back.
    xRotateMat(mat, 0.70710677f, 0.70710677f);
    yRotateMat(t, -0.57735026f, 0.8164966f);
    matrixMult(t, mat, mat);
    double h = hue;
    zRotateMat(t, static_cast<float>(std::sin(h)), static_cast<float>(std::cos(h)));
    matrixMult(t, mat, mat);
    yRotateMat(t, 0.57735026f, 0.8164966f);
    matrixMult(t, mat, mat);
    xRotateMat(t, -0.70710677f, 0.70710677f);
    matrixMult(t, mat, mat);
}

void premultiplyAlpha(float mat[3][3], float alpha) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            mat[i][j] *= alpha;
}
