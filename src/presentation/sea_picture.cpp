#include "presentation/sea_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

// The GPU program, src/ui/shaders/sea.frag, runs the same function; keep
// the two in step.
//
// The picture is computed four texels at a time, in the compiler's vector
// types at the baseline instruction set's width: that set has no gather,
// so the noise computes its lattice numbers rather than looking them up,
// with the GPU program's arithmetic. One point (the reference, the tests'
// per-pixel sea) is the same code with every lane alike, so a texel is
// exactly the sea at its centre.
namespace presentation {

namespace {

constexpr int lanes = 4;
using Floats = float __attribute__((vector_size(lanes * sizeof(float))));
using Mask = std::int32_t __attribute__((vector_size(lanes * sizeof(std::int32_t))));

// Never a call, so that the lanes stay in registers through the noise.
#define SEA_LANES [[gnu::always_inline]] inline

SEA_LANES Floats splat(float x) { return Floats{} + x; }

// std::floor without the library call the baseline instruction set needs,
// for what an int holds.
SEA_LANES Floats truncated(Floats x) { return __builtin_convertvector(__builtin_convertvector(x, Mask), Floats); }
SEA_LANES Floats floorOf(Floats x) {
  const Floats t = truncated(x);
  return t > x ? t - 1.0f : t;
}
SEA_LANES Floats absOf(Floats x) { return x < 0.0f ? -x : x; }
SEA_LANES Floats atLeast(Floats x, float low) { return x < low ? splat(low) : x; }
SEA_LANES Floats clampOf(Floats x, float low, float high) { return x > high ? splat(high) : atLeast(x, low); }
SEA_LANES Floats mod289(Floats x) { return x - floorOf(x * (1.0f / 289.0f)) * 289.0f; }
// Of what is at least 0, where the floor is the truncation.
SEA_LANES Floats fractOfPositive(Floats x) { return x - truncated(x); }
SEA_LANES Floats permuteOfPositive(Floats x) {
  const Floats y = ((x * 34.0f) + 1.0f) * x;
  return y - truncated(y * (1.0f / 289.0f)) * 289.0f;
}
SEA_LANES Floats smoothstep(float e0, float e1, Floats x) {
  const Floats t = clampOf((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The sine and cosine of x together, to about a unit of a float's last
// place over the range the sea's arguments take (a few thousand): the
// argument brought within an eighth of a turn in three exact steps, then
// the two short polynomials.
SEA_LANES void sinCos(Floats x, Floats& sine, Floats& cosine) {
  const Mask negative = x < 0.0f;
  Floats a = absOf(x);
  // Beyond what an int holds (and for what is not a number), 0.
  a = a < 1e9f ? a : splat(0);
  Mask octant = __builtin_convertvector(a * 1.27323954473516f, Mask);
  octant = (octant + 1) & ~1;
  const Floats y = __builtin_convertvector(octant, Floats);
  a = ((a - y * 0.78515625f) - y * 2.4187564849853515625e-4f) - y * 3.77489497744594108e-8f;
  const Floats z = a * a;
  const Floats s = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * a + a;
  const Floats c =
      ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z - 0.5f * z + 1.0f;
  const Mask swapped = (octant & 2) != 0;
  const Floats sv = swapped ? c : s, cv = swapped ? s : c;
  sine = (((octant & 4) != 0) ^ negative) ? -sv : sv;
  cosine = (((octant + 2) & 4) != 0) ? -cv : cv;
}
SEA_LANES Floats sinOf(Floats x) {
  Floats s, c;
  sinCos(x, s, c);
  return s;
}

// Far from the origin (and for what is not a number), where a float has
// no fraction left to give the noise, the noise is the origin's; within
// that every number it takes is an int's.
SEA_LANES Floats noise(Floats vx, Floats vy) {
  const float cx = 0.211324865405187f, cy = 0.366025403784439f, cz = -0.577350269189626f;
  const float far = 1e6f;
  vx = absOf(vx) < far ? vx : splat(0);
  vy = absOf(vy) < far ? vy : splat(0);
  const Floats skew = (vx + vy) * cy;
  Floats ix = floorOf(vx + skew), iy = floorOf(vy + skew);
  const Floats unskew = (ix + iy) * cx;
  const Floats x0x = vx - ix + unskew, x0y = vy - iy + unskew;
  const Mask lower = x0x > x0y;
  const Floats i1x = lower ? splat(1) : splat(0), i1y = lower ? splat(0) : splat(1);
  const Floats cornerX[3] = {x0x, x0x + cx - i1x, x0x + cz}, cornerY[3] = {x0y, x0y + cx - i1y, x0y + cz};
  // The lattice numbers of the three corners, the GPU program's
  // permute(permute(iy + …) + ix + …); the middle corner's row is the
  // first's or the last's.
  ix = mod289(ix);
  iy = mod289(iy);
  const Floats row0 = permuteOfPositive(iy), row1 = permuteOfPositive(iy + 1.0f);
  const Floats p[3] = {permuteOfPositive(row0 + ix), permuteOfPositive((lower ? row0 : row1) + ix + i1x),
                       permuteOfPositive(row1 + ix + 1.0f)};
  Floats sum = splat(0);
  for (int k = 0; k < 3; ++k) {
    Floats m = atLeast(0.5f - (cornerX[k] * cornerX[k] + cornerY[k] * cornerY[k]), 0.0f);
    m = m * m;
    m = m * m;
    const Floats x = 2.0f * fractOfPositive(p[k] * 0.024390243902439f) - 1.0f;
    const Floats h = absOf(x) - 0.5f;
    const Floats a0 = x - floorOf(x + 0.5f);
    m *= 1.792843f - 0.853734f * (a0 * a0 + h * h);
    sum += m * (a0 * cornerX[k] + h * cornerY[k]);
  }
  return 130.0f * sum;
}

SEA_LANES Floats fbm(Floats x, Floats y, int octaves) {
  Floats value = splat(0);
  float amplitude = 0.5f, frequency = 1;
  for (int i = 0; i < octaves; ++i) {
    value += amplitude * noise(x * frequency, y * frequency);
    frequency *= 2;
    amplitude *= 0.5f;
  }
  return value;
}

// What one frame's points share.
struct Frame {
  SeaUniforms s;
  float aspect, t, waveAmp;
  explicit Frame(const SeaUniforms& uniforms)
      : s(uniforms),
        aspect(uniforms.width / std::max(uniforms.height, 1.0f)),
        t(uniforms.time * 0.25f),
        // The swell's amplitude: one value for the whole frame.
        waveAmp(0.2f + 0.15f * noise(splat(t), splat(27.7f))[0]) {}
  // A point's place before the swell, from its share of the width and the
  // height; each moves the other by a sine of its own, which a row or a
  // column of texels shares.
  float x(float u) const { return (u * 2 - 1) * aspect * s.zoom; }
  float y(float v) const { return (v * 2 - 1) * s.zoom; }
  float swellX(float y) const { return std::sin(y * 4 + t); }
  float swellY(float x) const { return std::sin(x * 4 - t); }

  // The field at each lane's point, 0 … 1.
  SEA_LANES Floats field(Floats px, Floats py, Floats swellX, Floats swellY) const {
    px += waveAmp * swellX;
    py += waveAmp * swellY;
    const Floats squared = px * px + py * py;
    Floats r;
    for (int l = 0; l < lanes; ++l) r[l] = std::sqrt(squared[l]);
    // The swirl turns the point about the centre, by less near the rim.
    const Floats swirl = 1.2f * (1.0f - smoothstep(0, 1, r));
    Floats sine, cosine;
    sinCos(swirl * sinOf(s.time + r * 5), sine, cosine);
    Floats n = fbm(px * cosine - py * sine, px * sine + py * cosine, s.octaves);
    n += 0.2f * sinOf(t + n * 3);
    return clampOf(0.5f * (n + 1), 0.0f, 1.0f);
  }
  float fieldAt(float u, float v) const {
    const float px = x(u), py = y(v);
    return field(splat(px), splat(py), splat(swellX(py)), splat(swellY(px)))[0];
  }
};

constexpr float palette[20][3] = {
    {0.0f, 0.02f, 0.05f}, {0.0f, 0.04f, 0.08f}, {0.0f, 0.06f, 0.12f}, {0.0f, 0.08f, 0.18f}, {0.0f, 0.1f, 0.24f},
    {0.0f, 0.14f, 0.32f}, {0.0f, 0.2f, 0.4f},   {0.0f, 0.24f, 0.48f}, {0.0f, 0.3f, 0.55f},  {0.05f, 0.35f, 0.6f},
    {0.08f, 0.4f, 0.65f}, {0.1f, 0.45f, 0.7f},  {0.15f, 0.5f, 0.75f}, {0.2f, 0.58f, 0.8f},  {0.25f, 0.65f, 0.85f},
    {0.3f, 0.72f, 0.9f},  {0.4f, 0.78f, 0.92f}, {0.5f, 0.85f, 0.95f}, {0.7f, 0.9f, 0.97f},  {0.85f, 0.95f, 1.0f},
};

// Premultiplied red, green, blue and alpha of each lane's field value.
struct Colours {
  Floats rgb[3], a;
};
SEA_LANES Colours colours(Floats field, float brightness, float opacity) {
  // Within the palette whatever the field (a NaN takes its first entry).
  const Floats idx = clampOf(field > 0.0f ? field : splat(0), 0.0f, 1.0f) * 19.0f;
  const Floats lo = truncated(idx), f = idx - lo;
  Floats from[3], to[3];
  for (int l = 0; l < lanes; ++l) {
    const int i = int(lo[l]), next = std::min(i + 1, 19);
    for (int c = 0; c < 3; ++c) {
      from[c][l] = palette[i][c];
      to[c][l] = palette[next][c];
    }
  }
  Colours out;
  out.a = smoothstep(0.02f, 0.14f, field) * opacity;
  for (int c = 0; c < 3; ++c) out.rgb[c] = clampOf((from[c] + (to[c] - from[c]) * f) * brightness, 0.0f, 1.0f) * out.a;
  return out;
}

}  // namespace

float seaNoise2d(float x, float y) { return noise(splat(x), splat(y))[0]; }

float seaField(const SeaUniforms& s, float u, float v) { return Frame(s).fieldAt(u, v); }

SeaPixel seaColour(float field, float brightness, float opacity) {
  const auto c = colours(splat(field), brightness, opacity);
  return {c.rgb[0][0], c.rgb[1][0], c.rgb[2][0], c.a[0]};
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

int seaPictureOctaves(int octaves) { return std::min(octaves, seaPictureOctaveLimit); }

void seaImage(const SeaUniforms& uniforms, SeaImageSize size, std::array<float, 3> backing, std::uint32_t* pixels,
              std::span<const SeaPixel> veil) {
  auto pictured = uniforms;
  pictured.octaves = seaPictureOctaves(uniforms.octaves);
  const Frame frame(pictured);
  // What each group of columns shares: the place and swell of each, and
  // the veil over it (none: clear).
  struct Columns {
    Floats x = splat(0), swell = splat(0), veil[3] = {splat(0), splat(0), splat(0)}, clear = splat(1);
  };
  const bool veiled = veil.size() == std::size_t(size.width);
  std::vector<Columns> columns(std::size_t((size.width + lanes - 1) / lanes));
  for (int i = 0; i < size.width; ++i) {
    auto& group = columns[std::size_t(i / lanes)];
    const int l = i % lanes;
    group.x[l] = frame.x((float(i) + 0.5f) / float(size.width));
    group.swell[l] = frame.swellY(group.x[l]);
    if (!veiled) continue;
    const auto& v = veil[std::size_t(i)];
    group.veil[0][l] = v.r;
    group.veil[1][l] = v.g;
    group.veil[2][l] = v.b;
    group.clear[l] = 1 - v.a;
  }
  for (int j = 0; j < size.height; ++j) {
    const float y = frame.y((float(j) + 0.5f) / float(size.height));
    const Floats row = splat(y), rowSwell = splat(frame.swellX(y));
    int column = 0;
    for (const auto& group : columns) {
      const auto c =
          colours(frame.field(group.x, row, rowSwell, group.swell), uniforms.brightness, uniforms.opacity);
      // Over the backing, under the veil, to the nearest of 255 steps
      // (halves up, as std::lround).
      Mask bytes[3];
      for (int k = 0; k < 3; ++k) {
        Floats colour = c.rgb[k] + backing[std::size_t(k)] * (1.0f - c.a);
        if (veiled) colour = group.veil[k] + colour * group.clear;
        const Floats scaled = clampOf(colour, 0.0f, 1.0f) * 255.0f;
        const Floats whole = truncated(scaled);
        bytes[k] = __builtin_convertvector(scaled - whole >= 0.5f ? whole + 1.0f : whole, Mask);
      }
      const Mask argb = (Mask{} + std::int32_t(0xff000000u)) | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
      for (int l = 0; l < lanes && column < size.width; ++l, ++column) *pixels++ = std::uint32_t(argb[l]);
    }
  }
}

}  // namespace presentation
