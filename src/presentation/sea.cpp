#include "presentation/sea.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "presentation/decoration.hpp"

namespace presentation {

namespace {

constexpr float palette[20][3] = {
    {0.0f, 0.02f, 0.05f}, {0.0f, 0.04f, 0.08f}, {0.0f, 0.06f, 0.12f}, {0.0f, 0.08f, 0.18f}, {0.0f, 0.1f, 0.24f},
    {0.0f, 0.14f, 0.32f}, {0.0f, 0.2f, 0.4f},   {0.0f, 0.24f, 0.48f}, {0.0f, 0.3f, 0.55f},  {0.05f, 0.35f, 0.6f},
    {0.08f, 0.4f, 0.65f}, {0.1f, 0.45f, 0.7f},  {0.15f, 0.5f, 0.75f}, {0.2f, 0.58f, 0.8f},  {0.25f, 0.65f, 0.85f},
    {0.3f, 0.72f, 0.9f},  {0.4f, 0.78f, 0.92f}, {0.5f, 0.85f, 0.95f}, {0.7f, 0.9f, 0.97f},  {0.85f, 0.95f, 1.0f},
};

float mod289(float x) { return x - std::floor(x * (1.0f / 289.0f)) * 289.0f; }
float permute(float x) { return mod289(((x * 34.0f) + 1.0f) * x); }
float fract(float x) { return x - std::floor(x); }
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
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

int seaOctaveCount(long activeProcessors) { return activeProcessors < 6 ? 4 : 7; }

int seaOctaveCount() {
  static const int count = seaOctaveCount(::sysconf(_SC_NPROCESSORS_ONLN));
  return count;
}

double seaShaderTime(const SeaParams& params, double elapsed) {
  const double t = params.still ? params.stillTime : elapsed + params.stillTime;
  return t * params.speed;
}

double seaFrameRate(const SeaParams& params, bool softwareRendering) {
  if (params.still || params.paused) return 0;
  const double rate = params.lowPower ? 15 : 30;
  return softwareRendering ? rate * softwareDecorationRate / 30 : rate;
}

std::array<int, 2> seaDrawPixels(double width, double height, bool softwareRendering) {
  const double scale = softwareRendering ? softwareSeaScale : 1;
  const auto side = [scale](double pixels) {
    return std::max(1, int(std::lround(std::isfinite(pixels) ? pixels * scale : 1)));
  };
  return {side(width), side(height)};
}

float seaNoise2d(float vx, float vy) {
  const float cx = 0.211324865405187f, cy = 0.366025403784439f, cz = -0.577350269189626f, cw = 0.024390243902439f;
  const float skew = (vx + vy) * cy;
  float ix = std::floor(vx + skew), iy = std::floor(vy + skew);
  const float unskew = (ix + iy) * cx;
  const float x0x = vx - ix + unskew, x0y = vy - iy + unskew;
  const float i1x = x0x > x0y ? 1.0f : 0.0f, i1y = x0x > x0y ? 0.0f : 1.0f;
  const float x1x = x0x + cx - i1x, x1y = x0y + cx - i1y;
  const float x2x = x0x + cz, x2y = x0y + cz;
  ix = mod289(ix);
  iy = mod289(iy);
  const float p[3] = {permute(permute(iy + 0.0f) + ix + 0.0f), permute(permute(iy + i1y) + ix + i1x),
                      permute(permute(iy + 1.0f) + ix + 1.0f)};
  float m[3] = {std::max(0.5f - (x0x * x0x + x0y * x0y), 0.0f), std::max(0.5f - (x1x * x1x + x1y * x1y), 0.0f),
                std::max(0.5f - (x2x * x2x + x2y * x2y), 0.0f)};
  const float cornerX[3] = {x0x, x1x, x2x}, cornerY[3] = {x0y, x1y, x2y};
  float sum = 0;
  for (int k = 0; k < 3; ++k) {
    m[k] = m[k] * m[k];
    m[k] = m[k] * m[k];
    const float x = 2.0f * fract(p[k] * cw) - 1.0f;
    const float h = std::abs(x) - 0.5f;
    const float ox = std::floor(x + 0.5f);
    const float a0 = x - ox;
    m[k] *= 1.792843f - 0.853734f * (a0 * a0 + h * h);
    sum += m[k] * (a0 * cornerX[k] + h * cornerY[k]);
  }
  return 130.0f * sum;
}

float seaField(const SeaUniforms& s, float u, float v) {
  const float aspect = s.width / std::max(s.height, 1.0f);
  float px = (u * 2 - 1) * aspect * s.zoom;
  float py = (v * 2 - 1) * s.zoom;
  const float big = s.time;
  const float t = big * 0.25f;
  const float waveAmp = 0.2f + 0.15f * seaNoise2d(t, 27.7f);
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

SeaPixel seaColour(float field, float brightness, float opacity) {
  const float idx = field * 19;
  const int lo = static_cast<int>(std::floor(idx));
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

}  // namespace presentation
