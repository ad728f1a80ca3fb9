#pragma once
// Starting the threads the jobs run on.
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace orvik {

/// A new thread running `body`. A thread that cannot be started stops the program with
/// "failed to spawn thread": a job that cannot run cannot report either.
template <class Body>
std::thread spawn_or_die(Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (...) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace orvik
