// The answers of the sign-in services: read as each record, a failure never quotes a value
// (tokens travel in them) and stays short.
#include "auth/device_code.h"
#include "auth/xbox.h"
#include "support.h"

using namespace orvik;

namespace {

template <class T>
void read_as(std::string_view text) {
  const auto message_of = [](std::string_view t) {
    auto r = json::read_text<T>(t);
    return r ? std::string() : r.error().full_text();
  };
  if (auto r = json::read_text<T>(text); !r) fuzz::expect_bounded_message(r.error().full_text(), text, message_of);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<TokenResponse>(text);
  read_as<DeviceCodeResponse>(text);
  read_as<XboxTokenResponse>(text);
  read_as<MinecraftLoginResponse>(text);
  read_as<MinecraftProfile>(text);
  return 0;
}
