#pragma once
// Observation of the host's objects: an object announces that it is about to
// change, and a token ends a subscription or a platform observer when dropped.
// Host thread only.
#include <functional>
#include <memory>
#include <vector>

namespace app {

// Whatever keeps an observer or a held resource alive; releasing it ends that.
struct Token {
  virtual ~Token() = default;
};
using ScopedToken = std::unique_ptr<Token>;

class ObjectWillChange {
 public:
  ObjectWillChange() = default;
  ObjectWillChange(const ObjectWillChange&) = delete;
  ObjectWillChange& operator=(const ObjectWillChange&) = delete;

  [[nodiscard]] ScopedToken subscribe(std::function<void()> handler) {
    auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
    slots_.push_back(slot);
    return std::make_unique<Subscription>(slot);
  }

  // Called before the value changes.
  void announce() {
    std::erase_if(slots_, [](const auto& slot) { return !slot->active; });
    auto slots = slots_;  // a handler may subscribe or cancel meanwhile
    for (const auto& slot : slots)
      if (slot->active) slot->handler();
  }

 private:
  struct Slot {
    std::function<void()> handler;
    bool active;
  };
  struct Subscription final : Token {
    explicit Subscription(std::weak_ptr<Slot> s) : slot(std::move(s)) {}
    ~Subscription() override {
      if (auto s = slot.lock()) s->active = false;
    }
    std::weak_ptr<Slot> slot;
  };
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace app
