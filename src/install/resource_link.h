#pragma once
// The data directory's resourcepacks folder as an alias of the regular game directory's.
#include <filesystem>
#include <functional>

#include "core/context.h"
#include "base/error.h"

namespace orvik {

/// How the alias is made, in order of preference: the system's directory symbolic link, then
/// (Windows) its junction. Tests replace them to see which ran and with what.
struct LinkMakers {
  using Maker = std::function<Status(const std::filesystem::path& link, const std::filesystem::path& target)>;
  Maker symlink;
  Maker junction;
  /// The system's own.
  static LinkMakers system();
};

/// Makes resourcepacks in the data directory an alias of the standard game directory's: a
/// symbolic link, else a junction, else a plain folder; anything already there stays.
Status link_resource_packs(const JobContext& ctx, const LinkMakers& makers = LinkMakers::system());

}  // namespace orvik
