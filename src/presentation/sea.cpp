/*
 * Derives the sea's noise layers, shader time and frame rate from its parameters and the machine.
 */
#include "presentation/sea.hpp"

#include <unistd.h>

#include "presentation/decoration.hpp"

namespace presentation {

int seaOctaveCount(long activeProcessors) { return activeProcessors < 6 ? 4 : 7; }

int seaOctaveCount() {
  // Asked once per process; a failing sysconf returns -1, which gives 4 layers.
  static const int count = seaOctaveCount(::sysconf(_SC_NPROCESSORS_ONLN));
  return count;
}

double seaShaderTime(const SeaParams& params, double elapsed) {
  // Motion starts from the still picture: at elapsed 0 both branches give stillTime.
  const double t = params.still ? params.stillTime : elapsed + params.stillTime;
  return t * params.speed;
}

double seaFrameRate(const SeaParams& params, bool softwareRendering) {
  if (params.still || params.paused) return 0;
  const double rate = params.lowPower ? 15 : 30;
  // Multiplying first keeps this in doubles: 15 gives half of softwareDecorationRate.
  return softwareRendering ? rate * softwareDecorationRate / 30 : rate;
}

}  // namespace presentation
