#pragma once
// Renewal of a stored Microsoft session before a launch.
#include <optional>

#include "auth/clock.h"
#include "core/config.h"
#include "core/context.h"
#include "base/error.h"

namespace orvik {

/// Renews `config.account` when it expires within 300 seconds. On renewal, replaces the
/// account in `config`, sends AccountUpdated and returns the new account; otherwise nothing.
Result<std::optional<Account>> refresh_microsoft_session(LauncherConfig& config, const JobContext& ctx,
                                                         const Clock& clock);

}  // namespace orvik
