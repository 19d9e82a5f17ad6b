#pragma once
// The sea's picture: the per-pixel function its GPU program runs, in 32-bit
// floats, and the small picture of it a software rasteriser scales up
// instead of running the noise at every pixel.
#include <array>
#include <cstdint>
#include <span>

namespace presentation {

float seaNoise2d(float x, float y);

struct SeaPixel {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

struct SeaUniforms {
  float width = 1, height = 1;  // pixels, for the field's proportions
  float time = 0;
  float zoom = 0.3f;
  float brightness = 1;
  float opacity = 1;
  int octaves = 7;
};

// The colour at (u, v) of the sea, (0, 0) top-left, y downwards.
SeaPixel seaPixel(const SeaUniforms& uniforms, float u, float v);
// The field value before colouring: 0 … 1.
float seaField(const SeaUniforms& uniforms, float u, float v);
SeaPixel seaColour(float field, float brightness, float opacity);

// The pixels of the sea one texel of the picture a software rasteriser
// draws it from spans, each way: the processor computes the sea at that
// share of its pixels and the rasteriser scales it up smoothly, straight
// into the window. The field changes little over that span (its finest
// layer of noise spans about twenty pixels of a window-sized sea), so the
// scaled picture is nearly the per-pixel one (bench/sea_bench measures how
// nearly).
inline constexpr double seaTexelPixels = 8;

struct SeaImageSize {
  int width = 1, height = 1;
  bool operator==(const SeaImageSize&) const = default;
};
// The texels for a sea of `width` × `height` pixels: one for about every
// `seaTexelPixels` each way, at least one.
SeaImageSize seaImageSize(double width, double height);

// The noise layers a picture computes of the sea's `octaves`: at most six.
// The seventh's features span under three texels, which the scaled picture
// smooths over: it would change the scaled picture by less than its
// texels already differ from the per-pixel sea.
inline constexpr int seaPictureOctaveLimit = 6;
int seaPictureOctaves(int octaves);

// The sea's colour at each texel's centre, of `seaPictureOctaves()` of its
// layers, over the opaque `backing` (red, green, blue, 0 … 1), under `veil`
// if given (a premultiplied colour that varies across the sea only, one
// for each column of texels, as the signed-out screens' legibility fade),
// row by row from the top left, as 0xffRRGGBB, into `pixels` (`size.width`
// × `size.height`): opaque, the rasteriser draws it without reading what
// lies beneath, and draws no veil of its own over the whole of it.
void seaImage(const SeaUniforms& uniforms, SeaImageSize size, std::array<float, 3> backing, std::uint32_t* pixels,
              std::span<const SeaPixel> veil = {});

}  // namespace presentation
