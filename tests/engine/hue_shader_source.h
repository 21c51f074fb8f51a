#pragma once

// A fragment stage of the shape the game's hue sprite uses: colour through a mat3,
// alpha scaled once more. The engine's tests and benchmarks draw with it without
// depending on the game.
inline const char* const kHueFrag = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform mat3 u_hue;
uniform float u_alpha;
void main() {
    vec4 pixColor = v_fragmentColor * texture2D(u_texture, v_texCoord);
    vec3 rgbColor = u_hue * pixColor.rgb;
    gl_FragColor = vec4(rgbColor, pixColor.a * u_alpha);
}
)";
