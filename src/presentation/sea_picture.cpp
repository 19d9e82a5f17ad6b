#include "presentation/sea_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>

// The GPU program, src/ui/shaders/sea.frag, runs the same function; keep
// the two in step.
namespace presentation {

namespace {

constexpr float palette[20][3] = {
    {0.0f, 0.02f, 0.05f}, {0.0f, 0.04f, 0.08f}, {0.0f, 0.06f, 0.12f}, {0.0f, 0.08f, 0.18f}, {0.0f, 0.1f, 0.24f},
    {0.0f, 0.14f, 0.32f}, {0.0f, 0.2f, 0.4f},   {0.0f, 0.24f, 0.48f}, {0.0f, 0.3f, 0.55f},  {0.05f, 0.35f, 0.6f},
    {0.08f, 0.4f, 0.65f}, {0.1f, 0.45f, 0.7f},  {0.15f, 0.5f, 0.75f}, {0.2f, 0.58f, 0.8f},  {0.25f, 0.65f, 0.85f},
    {0.3f, 0.72f, 0.9f},  {0.4f, 0.78f, 0.92f}, {0.5f, 0.85f, 0.95f}, {0.7f, 0.9f, 0.97f},  {0.85f, 0.95f, 1.0f},
};

// std::floor, without the library call the baseline instruction set needs:
// the noise takes a dozen floors a point at every vertex of every frame.
float floorOf(float x) {
  // From 2^23 on (and for what is not a number) a float is its own floor.
  if (!(std::abs(x) < 8388608.0f)) return x;
  const auto truncated = float(static_cast<int>(x));
  return truncated > x ? truncated - 1 : truncated;
}
float mod289(float x) { return x - floorOf(x * (1.0f / 289.0f)) * 289.0f; }
float permute(float x) { return mod289(((x * 34.0f) + 1.0f) * x); }
float fract(float x) { return x - floorOf(x); }
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// What the noise derives from a corner's lattice numbers, which are whole
// numbers of a small range: looked up rather than computed at every point,
// made with the same arithmetic, so that the values are the GPU program's.
struct Gradient {
  float a0, h, scale;
};
Gradient gradientOf(float permuted) {
  const float x = 2.0f * fract(permuted * 0.024390243902439f) - 1.0f;
  const float h = std::abs(x) - 0.5f;
  const float a0 = x - floorOf(x + 0.5f);
  return {a0, h, 1.792843f - 0.853734f * (a0 * a0 + h * h)};
}

struct Lattice {
  // permute() of each whole number its two steps meet: mod289() leaves
  // 0 … 289 (289 where the division rounds down), a step adds up to one,
  // and the second adds the first's result to another such number.
  static constexpr int permutedRange = 2 * 290, gradientRange = 290;
  std::array<float, permutedRange> permuted{};
  std::array<Gradient, gradientRange> gradient{};
  Lattice() {
    for (int i = 0; i < permutedRange; ++i) permuted[std::size_t(i)] = permute(float(i));
    for (int i = 0; i < gradientRange; ++i) gradient[std::size_t(i)] = gradientOf(float(i));
  }
  // A number outside the tables (a clock far along, or not a number) is
  // computed.
  float permutedOf(float x) const { return x >= 0 && x < permutedRange ? permuted[std::size_t(x)] : permute(x); }
  Gradient gradientAt(float p) const { return p >= 0 && p < gradientRange ? gradient[std::size_t(p)] : gradientOf(p); }
};

const Lattice& lattice() {
  static const Lattice table;
  return table;
}

float fbm(float x, float y, int octaves) {
  float value = 0, amplitude = 0.5f, frequency = 1;
  for (int i = 0; i < octaves; ++i) {
    value += amplitude * seaNoise2d(x * frequency, y * frequency);
    frequency *= 2;
    amplitude *= 0.5f;
  }
  return value;
}

}  // namespace

float seaNoise2d(float vx, float vy) {
  const float cx = 0.211324865405187f, cy = 0.366025403784439f, cz = -0.577350269189626f;
  const float skew = (vx + vy) * cy;
  float ix = floorOf(vx + skew), iy = floorOf(vy + skew);
  const float unskew = (ix + iy) * cx;
  const float x0x = vx - ix + unskew, x0y = vy - iy + unskew;
  const float i1x = x0x > x0y ? 1.0f : 0.0f, i1y = x0x > x0y ? 0.0f : 1.0f;
  const float x1x = x0x + cx - i1x, x1y = x0y + cx - i1y;
  const float x2x = x0x + cz, x2y = x0y + cz;
  // The lattice numbers of the three corners, as the GPU program's
  // permute(permute(iy + …) + ix + …), looked up.
  const auto& table = lattice();
  ix = mod289(ix);
  iy = mod289(iy);
  const float p[3] = {table.permutedOf(table.permutedOf(iy) + ix),
                      table.permutedOf(table.permutedOf(iy + i1y) + ix + i1x),
                      table.permutedOf(table.permutedOf(iy + 1.0f) + ix + 1.0f)};
  const float cornerX[3] = {x0x, x1x, x2x}, cornerY[3] = {x0y, x1y, x2y};
  float sum = 0;
  for (int k = 0; k < 3; ++k) {
    float m = std::max(0.5f - (cornerX[k] * cornerX[k] + cornerY[k] * cornerY[k]), 0.0f);
    m = m * m;
    m = m * m;
    const auto g = table.gradientAt(p[k]);
    m *= g.scale;
    sum += m * (g.a0 * cornerX[k] + g.h * cornerY[k]);
  }
  return 130.0f * sum;
}

namespace {

// The swell's amplitude: one value for the whole frame.
float waveAmplitude(const SeaUniforms& s) { return 0.2f + 0.15f * seaNoise2d(s.time * 0.25f, 27.7f); }

float fieldAt(const SeaUniforms& s, float waveAmp, float u, float v) {
  const float aspect = s.width / std::max(s.height, 1.0f);
  float px = (u * 2 - 1) * aspect * s.zoom;
  float py = (v * 2 - 1) * s.zoom;
  const float big = s.time;
  const float t = big * 0.25f;
  const float oldX = px;
  px += waveAmp * std::sin(py * 4 + t);
  py += waveAmp * std::sin(oldX * 4 - t);
  const float r = std::sqrt(px * px + py * py);
  float angle = std::atan2(py, px);
  const float swirl = 1.2f * (1 - smoothstep(0, 1, r));
  angle += swirl * std::sin(big + r * 5);
  px = std::cos(angle) * r;
  py = std::sin(angle) * r;
  float n = fbm(px, py, s.octaves);
  n += 0.2f * std::sin(t + n * 3);
  return std::clamp(0.5f * (n + 1), 0.0f, 1.0f);
}

}  // namespace

float seaField(const SeaUniforms& s, float u, float v) { return fieldAt(s, waveAmplitude(s), u, v); }

SeaPixel seaColour(float field, float brightness, float opacity) {
  const float idx = field * 19;
  const int lo = static_cast<int>(floorOf(idx));
  const int hi = std::min(lo + 1, 19);
  const float f = fract(idx);
  float rgb[3];
  for (int c = 0; c < 3; ++c) {
    const float mixed = palette[lo][c] + (palette[hi][c] - palette[lo][c]) * f;
    rgb[c] = std::clamp(mixed * brightness, 0.0f, 1.0f);
  }
  const float alpha = smoothstep(0.02f, 0.14f, field) * opacity;
  return {rgb[0] * alpha, rgb[1] * alpha, rgb[2] * alpha, alpha};
}

SeaPixel seaPixel(const SeaUniforms& s, float u, float v) {
  return seaColour(seaField(s, u, v), s.brightness, s.opacity);
}

SeaImageSize seaImageSize(double width, double height) {
  const auto texels = [](double pixels) {
    return std::max(1, int(std::lround(std::isfinite(pixels) ? std::min(pixels, 1e5) / seaTexelPixels : 1)));
  };
  return {texels(width), texels(height)};
}

void seaImage(const SeaUniforms& uniforms, SeaImageSize size, std::array<float, 3> backing, std::uint32_t* pixels) {
  const auto byte = [](float c) { return std::uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255)); };
  const float waveAmp = waveAmplitude(uniforms);
  for (int j = 0; j < size.height; ++j)
    for (int i = 0; i < size.width; ++i) {
      const float u = (float(i) + 0.5f) / float(size.width), v = (float(j) + 0.5f) / float(size.height);
      const auto p = seaColour(fieldAt(uniforms, waveAmp, u, v), uniforms.brightness, uniforms.opacity);
      const float under = 1 - p.a;
      *pixels++ = 0xff000000u | byte(p.r + backing[0] * under) << 16 | byte(p.g + backing[1] * under) << 8 |
                  byte(p.b + backing[2] * under);
    }
}

}  // namespace presentation
