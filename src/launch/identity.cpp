#include "launch/identity.h"

#include "platform/digest.h"
#include "base/text.h"

namespace orvik {

namespace {
constexpr std::size_t kMaxOfflineName = 16;

bool allowed_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

std::string clean_offline_name(std::string_view text) {
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so walking bytes drops
  // non-ASCII characters whole.
  std::string name;
  for (char c : text) {
    if (name.size() == kMaxOfflineName) break;
    if (allowed_in_name(c)) name += c;
  }
  if (name.empty()) return "Player";
  return name;
}

std::string offline_uuid(std::string_view cleaned_name) {
  std::string bytes = md5_bytes("OfflinePlayer:" + std::string(cleaned_name));
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x30);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  return hex_lower(bytes);
}

PlayerIdentity player_identity(const LauncherConfig& config) {
  if (config.account) {
    const Account& a = *config.account;
    return PlayerIdentity{a.username, a.uuid, a.access_token, "msa", "{}"};
  }
  std::string name = clean_offline_name(config.offline_name);
  std::string uuid = offline_uuid(name);
  return PlayerIdentity{std::move(name), std::move(uuid), "0", "legacy", "{}"};
}

}  // namespace orvik
