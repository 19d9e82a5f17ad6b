#pragma once
// The machine's low power mode: on while the owner (or, where nobody chose
// a power profile, the battery) asks programs to spend less energy. The
// window's animations follow it.
#include <functional>

#include "app/object_will_change.hpp"

namespace app {

class LowPowerMode {
 public:
  virtual ~LowPowerMode() = default;
  // The value last known; false until the first reading.
  virtual bool isOn() const = 0;
  // `changed` runs with each new value, on the watcher's own thread, until
  // the token goes.
  [[nodiscard]] virtual ScopedToken observe(std::function<void(bool)> changed) = 0;
};

}  // namespace app
