#pragma once
// The data directory's resourcepacks folder as an alias of the regular game directory's.
#include "core/context.h"
#include "core/error.h"

namespace orvik {

Status link_resource_packs(const JobContext& ctx);

}  // namespace orvik
