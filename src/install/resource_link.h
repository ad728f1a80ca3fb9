#pragma once
// The data directory's resourcepacks folder as an alias of the regular game directory's.
#include "core/error.h"
#include "core/events.h"

namespace orvik {

Status link_resource_packs(const EventSender& events);

}  // namespace orvik
