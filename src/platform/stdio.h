#pragma once
// The launcher's own standard streams.

namespace orvik::platform {

/// Makes standard output write bytes as they are: a line ends with a line feed alone (Windows
/// would otherwise turn each into CR LF).
void use_plain_standard_output();

}  // namespace orvik::platform
