#pragma once
// The whole game installation, in order.
#include "core/error.h"
#include "core/events.h"
#include "core/target.h"
#include "install/endpoints.h"
#include "install/http.h"
#include "install/version.h"

namespace orvik {

/// Resolves the version, then fetches the client jar, the libraries with their natives and
/// the assets. Safe to run any number of times.
Result<ResolvedVersion> install_game(WebClient& client, const Endpoints& endpoints, const TargetPlatform& target,
                                     const EventSender& events);

}  // namespace orvik
