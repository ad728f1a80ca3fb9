#include "install/assets.h"

namespace orvik {
Status install_assets(WebClient&, const ResolvedVersion&, const std::string&, const EventSender&) { return {}; }
}  // namespace orvik
