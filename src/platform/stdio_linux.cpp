#include "platform/stdio.h"

namespace orvik::platform {

// Output is never translated here.
void use_plain_standard_output() {}

}  // namespace orvik::platform
