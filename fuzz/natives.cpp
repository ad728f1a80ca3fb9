// A natives jar of any content: extraction writes only into the natives folder, and a broken
// archive is a failure, never a crash.
#include "core/fs.h"
#include "install/natives.h"
#include "support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Scratch scratch;
  const std::filesystem::path jar = scratch.root() / "input";
  if (!commit_file(scratch.root(), jar, std::string_view(reinterpret_cast<const char*>(data), size)))
    fuzz::fault("cannot write the input");
  const JobContext ctx = scratch.context(linux_target());
  static const Library with_defaults = [] {
    Library lib;
    lib.name = "fuzz:natives:1";
    return lib;
  }();
  static const Library excluding_nothing = [] {
    Library lib;
    lib.name = "fuzz:natives:1";
    lib.extract = ExtractRule{};
    return lib;
  }();
  (void)extract_natives(ctx, jar, with_defaults);
  (void)extract_natives(ctx, jar, excluding_nothing);
  scratch.expect_nothing_outside(natives_dir(ctx.places.data_dir));
  return 0;
}
