// Program entry: the window, or one of the two command-line modes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "core/events.h"
#include "app/jobs.h"
#include "app/threads.h"
#include "platform/process.h"
#include "platform/stdio.h"
#ifdef ORVIK_HAS_WINDOW
#include "app/window_app.h"
#include "ui/window.h"
#endif

namespace {

using namespace orvik;

bool has_arg(int argc, char** argv, std::string_view wanted) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == wanted) return true;
  return false;
}

// Main thread of the command-line modes: prints each event as it arrives.
int headless(bool launch) {
  platform::use_plain_standard_output();
  auto [sender, receiver] = make_event_channel();
  std::thread worker =
      spawn_or_die([sender = std::move(sender), launch]() mutable { headless_job(std::move(sender), launch); });

  int status = 0;
  try {
    bool output_ok = true;
    // The game as held since its start: it is ended through that hold, never looked up again
    // by its number, which could by then belong to another program.
    std::shared_ptr<platform::ChildProcess> game;
    while (auto ev = receiver.recv()) {
      if (output_ok) {
        const std::string line = event_line(*ev) + "\n";
        // A reader that went away must not stop the job; later lines are dropped.
        output_ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
      }
      if (auto* started = std::get_if<event::LaunchStarted>(&*ev)) game = std::move(started->process);
      if (std::holds_alternative<event::Finished>(*ev) || std::holds_alternative<event::Failed>(*ev)) break;
    }
    if (launch && game) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      (void)game->end_tree();
    }
  } catch (...) {
    const std::string text = "Error: " + unexpected_failure_text(std::current_exception()) + "\n";
    std::fputs(text.c_str(), stderr);
    status = 1;
  }
  receiver.reset();
  // The job has nothing left to do after its last event; waiting for its thread lets it finish
  // its own clean-up before the process's exit-time clean-up runs.
  worker.join();
  return status;
}

int run(int argc, char** argv) {
  if (has_arg(argc, argv, "--launch-test")) return headless(true);
  if (has_arg(argc, argv, "--prepare-only")) return headless(false);
#ifdef ORVIK_HAS_WINDOW
  return ui::run_window(make_window_app);
#else
  std::fputs("Error: this build has no window; use --prepare-only or --launch-test\n", stderr);
  return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // The main thread's own boundary: the window loop and the printing of events. Anything
  // thrown there is said on standard error and the program ends with a failure status.
  try {
    return run(argc, argv);
  } catch (...) {
    const std::string text = "Error: " + unexpected_failure_text(std::current_exception()) + "\n";
    std::fputs(text.c_str(), stderr);
    return 1;
  }
}
