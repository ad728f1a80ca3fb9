// The download mirror of the launcher demo (scripts/demo.sh): the 1.8.9 installation in the
// real documents' shapes with synthetic content (support/real_shapes.h), served on loopback,
// with a small stand-in for the game in place of the launchwrapper library.
//
// Usage: orvik_demo_mirror DIR LAUNCH_CLASS
//   DIR           where the client document and the launcher's variables ("env") are written
//   LAUNCH_CLASS  the compiled stand-in, net/minecraft/launchwrapper/Launch.class
// It serves until it is told to stop (SIGINT, SIGTERM).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "support/mirror.h"
#include "support/real_shapes.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::test;

int serve(const fs::path& dir, const fs::path& launch_class) {
  const std::string standin = read_text(launch_class);
  if (standin.empty()) {
    std::fprintf(stderr, "demo mirror: cannot read %s\n", launch_class.c_str());
    return 1;
  }
  // The stop signals are waited for, not handled: blocked before the server's threads start.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Mirror mirror;
  const RealShapes shapes = serve_real_shapes(mirror, ORVIK_DEMO_MOJANG_DATA);
  // The game's main class is in the launchwrapper library, which the client document asks for
  // without a digest.
  mirror.put(kLaunchwrapperPath, zip_bytes({{"net/minecraft/launchwrapper/Launch.class", standin}}));

  const fs::path document = dir / "OrvikClient.json";
  write_text(document, shapes.client_document);
  std::string env;
  for (const std::string& e : real_shapes_env(mirror, document)) env += e + "\n";
  // Written last and whole: the script waits for this file.
  write_text(dir / "env.part", env);
  fs::rename(dir / "env.part", dir / "env");
  std::printf("demo mirror on %s: %zu asset objects (%llu bytes), %llu library bytes\n", mirror.base().c_str(),
              shapes.asset_objects, static_cast<unsigned long long>(shapes.asset_bytes),
              static_cast<unsigned long long>(shapes.library_bytes));
  std::fflush(stdout);

  // Serve until told to stop.
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR LAUNCH_CLASS\n", argv[0]);
    return 2;
  }
  try {
    return serve(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo mirror: %s\n", e.what());
    return 1;
  }
}
