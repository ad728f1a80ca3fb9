// The settings file: whatever is read, saving it and reading it back gives the same settings,
// and nothing is written but the data folder and the token key.
#include "core/config.h"
#include "core/fs.h"
#include "support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::Scratch scratch;
  const Places& places = scratch.places();
  const TargetPlatform& target = linux_target();

  if (auto parsed = parse_config(text, places); !parsed)
    fuzz::expect_bounded_message(parsed.error().full_text(), text, [&places](std::string_view t) {
      auto again = parse_config(t, places);
      return again ? std::string() : again.error().full_text();
    });

  if (!commit_file(places.data_dir, places.data_dir / kConfigFileName, text)) fuzz::fault("cannot write the input");
  const LauncherConfig first = load_config(places, target);
  if (!save_config(first, places)) fuzz::fault("saving what was loaded failed");
  const LauncherConfig second = load_config(places, target);
  if (!(first == second)) fuzz::fault("settings changed across a save");
  auto again = serialize_config(second, places);
  if (!again || !parse_config(*again, places) || !(*parse_config(*again, places) == second))
    fuzz::fault("the written text does not read back");
  scratch.expect_nothing_outside(scratch.root() / "home");
  return 0;
}
