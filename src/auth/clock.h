#pragma once
// Time for the sign-in flows, replaceable in tests.
#include <chrono>
#include <cstdint>
#include <functional>

namespace orvik {

/// Wall-clock seconds since 1970 (0 for a clock set before 1970) and a way to sleep.
struct Clock {
  std::function<std::uint64_t()> now_seconds;
  std::function<void(std::chrono::milliseconds)> sleep;

  /// The real clock and real sleeps.
  static Clock system();
};

}  // namespace orvik
