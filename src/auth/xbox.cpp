#include "auth/xbox.h"

#include <limits>

#include "base/text.h"

namespace orvik {

namespace {

// The three failure texts of one request of the chain.
struct StepMessages {
  const char* not_answered;
  const char* refused;
  const char* unreadable;
};

constexpr StepMessages kXboxLive{"failed to authenticate with Xbox Live", "Xbox Live authentication failed",
                                 "failed to parse Xbox Live response"};
constexpr StepMessages kXsts{
    "failed to authorize with XSTS",
    "XSTS authorization failed. Xbox privacy settings or account age may block Minecraft login.",
    "failed to parse XSTS response"};
constexpr StepMessages kMinecraftLogin{"failed to login to Minecraft services",
                                       "Minecraft services rejected the Xbox token",
                                       "failed to parse Minecraft login response"};
constexpr StepMessages kOwnership{"failed to check Minecraft ownership", "Minecraft ownership check failed", ""};
constexpr StepMessages kProfile{
    "failed to request Minecraft profile",
    "Minecraft profile was not available. This account may not own Minecraft Java Edition.",
    "failed to parse Minecraft profile"};

// An answer that arrived with a status below 400, or the step's failure. The refusal body
// a service sends is never read.
Result<const HttpResponse*> accepted(const Result<HttpResponse>& response, const std::string& url,
                                     const StepMessages& step) {
  if (!response) return fail(step.not_answered, response.error());
  if (response->refused()) return fail(step.refused, status_error(response->status, url));
  return &*response;
}

template <class T>
Result<T> read_answer(const Result<HttpResponse>& response, const std::string& url, const StepMessages& step) {
  auto answer = accepted(response, url, step);
  if (!answer) return fail(answer.error());
  if ((*answer)->body_error) return fail(step.unreadable, *(*answer)->body_error);
  auto parsed = json::read_text<T>((*answer)->body);
  if (!parsed) return fail(step.unreadable, parsed.error());
  return parsed;
}

// A JSON POST to a service; its answer may not lead anywhere else.
HttpRequest service_post(const std::string& url, const json::Value& body) {
  HttpRequest r = json_request(url, json::dump_compact(body));
  r.headers = {{"Accept", "application/json"}};
  r.redirects = Redirects::SameOrigin;
  return r;
}

// A GET carrying the Minecraft access token.
HttpRequest service_get(const std::string& url, const std::string& token) {
  HttpRequest r;
  r.url = url;
  r.headers = {{"authorization", "Bearer " + token}};
  r.redirects = Redirects::SameOrigin;
  return r;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Result<Account> complete_xbox_sign_in(WebClient& client, const JobContext& ctx, const std::string& ms_access_token,
                                      const std::string& ms_refresh_token, const Clock& clock) {
  const Endpoints& endpoints = ctx.endpoints;
  // 1. Xbox Live user authentication with the Microsoft token as the ticket, as it is.
  const std::string xbox_url = endpoint_url(endpoints.xbox_auth, kXboxAuthenticatePath);
  json::Value xbox_body = {
      {"Properties", {{"AuthMethod", "RPS"}, {"SiteName", kXboxAuthHost}, {"RpsTicket", ms_access_token}}},
      {"RelyingParty", kXboxRelyingParty},
      {"TokenType", "JWT"},
  };
  auto xbox = read_answer<XboxTokenResponse>(client.send(service_post(xbox_url, xbox_body)), xbox_url, kXboxLive);
  if (!xbox) return fail(xbox.error());

  // 2. The user hash comes from the first claim only.
  if (xbox->DisplayClaims.xui.empty()) return fail("Xbox user hash was missing");
  const std::string user_hash = xbox->DisplayClaims.xui.front().uhs;

  // 3. XSTS authorization for the Minecraft services.
  const std::string xsts_url = endpoint_url(endpoints.xsts, kXstsAuthorizePath);
  json::Value xsts_body = {
      {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::Value::array({xbox->Token})}}},
      {"RelyingParty", kXstsRelyingParty},
      {"TokenType", "JWT"},
  };
  auto xsts = read_answer<XboxTokenResponse>(client.send(service_post(xsts_url, xsts_body)), xsts_url, kXsts);
  if (!xsts) return fail(xsts.error());

  // 4. Minecraft services login.
  const std::string login_url = endpoint_url(endpoints.minecraft_services, kMinecraftLoginPath);
  json::Value login_body = {{"identityToken", fmt("XBL3.0 x={};{}", user_hash, xsts->Token)}};
  auto login =
      read_answer<MinecraftLoginResponse>(client.send(service_post(login_url, login_body)), login_url, kMinecraftLogin);
  if (!login) return fail(login.error());

  // 5. Ownership: any answer below 400 passes; its body is not looked at.
  const std::string entitlements_url = endpoint_url(endpoints.minecraft_services, kMinecraftEntitlementsPath);
  if (auto owned = accepted(client.send(service_get(entitlements_url, login->access_token)), entitlements_url, kOwnership);
      !owned)
    return fail(owned.error());

  // 6. The profile names the player.
  const std::string profile_url = endpoint_url(endpoints.minecraft_services, kMinecraftProfilePath);
  auto profile =
      read_answer<MinecraftProfile>(client.send(service_get(profile_url, login->access_token)), profile_url, kProfile);
  if (!profile) return fail(profile.error());

  ctx.events.log(fmt("Logged in as {}.", profile->name));

  // The account counts as expired one minute before the Minecraft token really ends.
  const std::uint64_t validity = login->expires_in > 60 ? login->expires_in - 60 : 0;
  return Account{
      .username = profile->name,
      .uuid = profile->id,
      .access_token = login->access_token,
      .refresh_token = ms_refresh_token,
      .expires_at = saturating_add(clock.now_seconds(), validity),
  };
}

}  // namespace orvik
