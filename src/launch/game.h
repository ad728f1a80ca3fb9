#pragma once
// The game's command line and process.
#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/events.h"
#include "core/target.h"
#include "install/version.h"
#include "launch/identity.h"

namespace orvik {

/// Starts the game detached with its output in logs/latest-launch.log and returns its
/// process id once it has lived three seconds.
Result<std::uint32_t> start_game(const ResolvedVersion& version, const PlayerIdentity& identity,
                                 const LauncherConfig& config, const TargetPlatform& target, const EventSender& events);

}  // namespace orvik
