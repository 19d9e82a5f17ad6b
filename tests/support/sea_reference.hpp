#pragma once
// The per-pixel function the sea's GPU program runs, in 32-bit floats, so
// that tests can check what the shader draws.
namespace testsupport {

float seaNoise2d(float x, float y);

struct SeaPixel {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

struct SeaUniforms {
  float width = 1, height = 1;  // drawable pixels
  float time = 0;
  float zoom = 0.3f;
  float brightness = 1;
  float opacity = 1;
  int octaves = 7;
};

// The colour at texture coordinate (u, v), (0, 0) top-left, y downwards.
SeaPixel seaPixel(const SeaUniforms& uniforms, float u, float v);
// The field value before colouring: 0 … 1.
float seaField(const SeaUniforms& uniforms, float u, float v);
SeaPixel seaColour(float field, float brightness, float opacity);

}  // namespace testsupport
