#include "auth/clock.h"

#include <thread>

namespace orvik {

Clock Clock::system() {
  return Clock{
      .now_seconds =
          [] {
            const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
            return seconds > 0 ? static_cast<std::uint64_t>(seconds) : std::uint64_t{0};
          },
      .sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
  };
}

}  // namespace orvik
