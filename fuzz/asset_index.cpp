// The asset index: every object and copy the installation would place lands inside the data
// folder, whatever the names and hashes say.
#include "core/fs.h"
#include "install/assets.h"
#include "support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = json::read_text<AssetIndexJson>(text);
  if (!index) {
    fuzz::expect_bounded_message(index.error().full_text(), text, [](std::string_view t) {
      auto again = json::read_text<AssetIndexJson>(t);
      return again ? std::string() : again.error().full_text();
    });
    return 0;
  }
  // Thousands of objects make an input slow without finding more.
  if (index->objects.size() > 64) return 0;
  fuzz::Scratch scratch;
  const JobContext ctx = scratch.context(linux_target());
  // Each object "arrives" with content matching nothing in particular; the copies are made
  // from whatever was placed.
  const FetchFile fetch = [&](const Download& d) {
    return commit_file(ctx.places.data_dir, d.destination, "object " + d.url);
  };
  Transfers transfers(ctx, fetch);
  (void)place_assets(ctx, *index, transfers);
  scratch.expect_nothing_outside(ctx.places.data_dir);
  return 0;
}
