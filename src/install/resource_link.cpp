#include "install/resource_link.h"

namespace orvik {
Status link_resource_packs(const EventSender&) { return {}; }
}  // namespace orvik
