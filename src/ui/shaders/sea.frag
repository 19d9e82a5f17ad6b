#version 440
// The sea: a swirled fractal simplex-noise field mapped onto a deep-blue
// palette, premultiplied. presentation/sea_picture.cpp holds the same
// function on the CPU; keep the two in step.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 seaSize;
    float seaTime;
    float seaZoom;
    float seaBrightness;
    float seaOpacity;
    int seaOctaves;
    // Rounds the sea's corners by this many of its pixels; 0: square.
    float seaCornerRadius;
};

const vec3 palette[20] = vec3[20](
    vec3(0.0, 0.02, 0.05), vec3(0.0, 0.04, 0.08), vec3(0.0, 0.06, 0.12), vec3(0.0, 0.08, 0.18),
    vec3(0.0, 0.1, 0.24), vec3(0.0, 0.14, 0.32), vec3(0.0, 0.2, 0.4), vec3(0.0, 0.24, 0.48),
    vec3(0.0, 0.3, 0.55), vec3(0.05, 0.35, 0.6), vec3(0.08, 0.4, 0.65), vec3(0.1, 0.45, 0.7),
    vec3(0.15, 0.5, 0.75), vec3(0.2, 0.58, 0.8), vec3(0.25, 0.65, 0.85), vec3(0.3, 0.72, 0.9),
    vec3(0.4, 0.78, 0.92), vec3(0.5, 0.85, 0.95), vec3(0.7, 0.9, 0.97), vec3(0.85, 0.95, 1.0));

vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec2 mod289(vec2 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec3 permute(vec3 x) { return mod289(((x * 34.0) + 1.0) * x); }

float noise2d(vec2 v) {
    const vec4 C = vec4(0.211324865405187, 0.366025403784439, -0.577350269189626, 0.024390243902439);
    vec2 i = floor(v + dot(v, C.yy));
    vec2 x0 = v - i + dot(i, C.xx);
    vec2 i1 = (x0.x > x0.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
    vec4 x12 = x0.xyxy + C.xxzz;
    x12.xy -= i1;
    i = mod289(i);
    vec3 p = permute(permute(i.y + vec3(0.0, i1.y, 1.0)) + i.x + vec3(0.0, i1.x, 1.0));
    vec3 m = max(0.5 - vec3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), 0.0);
    m = m * m;
    m = m * m;
    vec3 x = 2.0 * fract(p * C.www) - 1.0;
    vec3 h = abs(x) - 0.5;
    vec3 ox = floor(x + 0.5);
    vec3 a0 = x - ox;
    m *= 1.792843 - 0.853734 * (a0 * a0 + h * h);
    vec3 g;
    g.x = a0.x * x0.x + h.x * x0.y;
    g.yz = a0.yz * x12.xz + h.yz * x12.yw;
    return 130.0 * dot(m, g);
}

float fbm(vec2 st, int octaves) {
    float value = 0.0;
    float amplitude = 0.5;
    float frequency = 1.0;
    for (int i = 0; i < octaves; ++i) {
        value += amplitude * noise2d(st * frequency);
        frequency *= 2.0;
        amplitude *= 0.5;
    }
    return value;
}

void main() {
    float aspect = seaSize.x / max(seaSize.y, 1.0);
    vec2 p = qt_TexCoord0 * 2.0 - 1.0;
    p = vec2(p.x * aspect, p.y) * seaZoom;
    float t = seaTime * 0.25;
    float waveAmp = 0.2 + 0.15 * noise2d(vec2(t, 27.7));
    float oldX = p.x;
    p.x += waveAmp * sin(p.y * 4.0 + t);
    p.y += waveAmp * sin(oldX * 4.0 - t);
    // The swirl turns the point about the centre, by less near the rim.
    float r = length(p);
    float swirl = 1.2 * (1.0 - smoothstep(0.0, 1.0, r));
    float turn = swirl * sin(seaTime + r * 5.0);
    p = mat2(cos(turn), sin(turn), -sin(turn), cos(turn)) * p;
    float n = fbm(p, seaOctaves);
    n += 0.2 * sin(t + n * 3.0);
    float v = clamp(0.5 * (n + 1.0), 0.0, 1.0);
    float idx = v * 19.0;
    int lo = int(floor(idx));
    int hi = min(lo + 1, 19);
    vec3 colour = clamp(mix(palette[lo], palette[hi], fract(idx)) * seaBrightness, 0.0, 1.0);
    float alpha = smoothstep(0.02, 0.14, v) * seaOpacity;
    if (seaCornerRadius > 0.0) {
        // Outside the rounded corners the sea fades out over one pixel, so
        // a card needs no mask layer, which would draw each frame twice.
        vec2 q = abs(qt_TexCoord0 * seaSize - 0.5 * seaSize) - (0.5 * seaSize - seaCornerRadius);
        float outside = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - seaCornerRadius;
        alpha *= clamp(0.5 - outside, 0.0, 1.0);
    }
    fragColor = vec4(colour * alpha, alpha) * qt_Opacity;
}
