#include "platform/stdio.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace orvik::platform {

void use_plain_standard_output() { (void)::_setmode(::_fileno(stdout), _O_BINARY); }

}  // namespace orvik::platform
