#pragma once

// 3×3 colour matrices, [row][column], stored row after row.
using ColorMatrix = float[3][3];

// Each overwrites all nine elements with a rotation of sine s and cosine c.
void xRotateMat(float mat[3][3], float s, float c);
void yRotateMat(float mat[3][3], float s, float c);
void zRotateMat(float mat[3][3], float s, float c);
// c = b · a; c may be a or b.
void matrixMult(float a[3][3], float b[3][3], float c[3][3]);
// A turn of `hue` radians about the grey axis.
void hueMatrix(float mat[3][3], float hue);
void premultiplyAlpha(float mat[3][3], float alpha);
