#pragma once
// From a Microsoft access token to a Minecraft account: Xbox Live user authentication, XSTS
// authorization, the Minecraft services login, the ownership check and the profile.
#include <cstdint>
#include <string>
#include <vector>

#include "auth/clock.h"
#include "core/config.h"
#include "core/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/http.h"

namespace orvik {

inline constexpr const char* kXboxAuthenticatePath = "/user/authenticate";
inline constexpr const char* kXstsAuthorizePath = "/xsts/authorize";
inline constexpr const char* kMinecraftLoginPath = "/authentication/login_with_xbox";
inline constexpr const char* kMinecraftEntitlementsPath = "/entitlements/mcstore";
inline constexpr const char* kMinecraftProfilePath = "/minecraft/profile";

struct XboxUserInfo {
  std::string uhs;
};

struct XboxDisplayClaims {
  std::vector<XboxUserInfo> xui;
};

/// The answer of the Xbox Live and the XSTS requests.
struct XboxTokenResponse {
  std::string Token;
  XboxDisplayClaims DisplayClaims;
};

struct MinecraftLoginResponse {
  std::string access_token;
  std::uint64_t expires_in = 0;
};

struct MinecraftProfile {
  std::string id;
  std::string name;
};

/// Runs the five requests in order and builds the account: the profile's name and id, the
/// Minecraft access token, `ms_refresh_token`, and an expiry 60 seconds before the Minecraft
/// token's end. Sends "Logged in as {}." once every request has succeeded.
/// Every request stays with its service: a redirect to another site is refused.
Result<Account> complete_xbox_sign_in(WebClient& client, const JobContext& ctx, const std::string& ms_access_token,
                                      const std::string& ms_refresh_token, const Clock& clock);

}  // namespace orvik

namespace orvik::json {
template <>
struct Record<XboxUserInfo> {
  static constexpr std::string_view name = "XboxUserInfo";
  static void fields(Fields& f, XboxUserInfo& u) { f.required("uhs", u.uhs); }
};
template <>
struct Record<XboxDisplayClaims> {
  static constexpr std::string_view name = "XboxDisplayClaims";
  static void fields(Fields& f, XboxDisplayClaims& c) { f.required("xui", c.xui); }
};
template <>
struct Record<XboxTokenResponse> {
  static constexpr std::string_view name = "XboxTokenResponse";
  static void fields(Fields& f, XboxTokenResponse& r) {
    f.required("Token", r.Token);
    f.required("DisplayClaims", r.DisplayClaims);
  }
};
template <>
struct Record<MinecraftLoginResponse> {
  static constexpr std::string_view name = "MinecraftLoginResponse";
  static void fields(Fields& f, MinecraftLoginResponse& r) {
    f.required("access_token", r.access_token);
    f.required("expires_in", r.expires_in);
  }
};
template <>
struct Record<MinecraftProfile> {
  static constexpr std::string_view name = "MinecraftProfile";
  static void fields(Fields& f, MinecraftProfile& p) {
    f.required("id", p.id);
    f.required("name", p.name);
  }
};
}  // namespace orvik::json
