#include "auth/refresh.h"

#include <limits>

#include "auth/device_code.h"
#include "auth/xbox.h"
#include "base/text.h"
#include "platform/http.h"

namespace orvik {

namespace {

// Renew when the stored expiry lies this close ahead, or has passed.
constexpr std::uint64_t kRenewalMarginSeconds = 300;

}  // namespace

Result<std::optional<Account>> refresh_microsoft_session(LauncherConfig& config, const JobContext& ctx,
                                                         const Clock& clock) {
  const EventSender& events = ctx.events;
  if (!config.account) return std::optional<Account>();
  const Account& stored = *config.account;

  const std::uint64_t now = clock.now_seconds();
  const std::uint64_t limit = now > std::numeric_limits<std::uint64_t>::max() - kRenewalMarginSeconds
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + kRenewalMarginSeconds;
  if (stored.expires_at > limit) return std::optional<Account>();

  events.log("Refreshing Microsoft session...");

  auto built = build_web_client(ctx.http);
  if (!built) return fail("failed to build HTTP client", built.error());
  WebClient& client = *built;

  // A refusal arrives with an error status and a JSON body naming the error, so the status
  // is not looked at.
  const std::string token_url = endpoint_url(ctx.endpoints.login, kTokenPath);
  auto response = client.send(token_service_request(token_url, {
                                                                   {"client_id", config.microsoft_client_id},
                                                                   {"grant_type", "refresh_token"},
                                                                   {"refresh_token", stored.refresh_token},
                                                                   {"scope", kMicrosoftScope},
                                                               }));
  if (!response) return fail("failed to refresh Microsoft token", response.error());
  if (response->body_error) return fail("failed to parse refreshed Microsoft token", *response->body_error);
  auto token = json::read_text<TokenResponse>(response->body);
  if (!token) return fail("failed to parse refreshed Microsoft token", token.error());

  if (token->error)
    return fail(fmt("Microsoft token refresh failed: {} {}", *token->error, token->error_description.value_or("")));
  if (!token->access_token) return fail("refreshed Microsoft access token was missing");
  const std::string refresh_token = token->refresh_token ? *token->refresh_token : stored.refresh_token;

  auto renewed = complete_xbox_sign_in(client, ctx, *token->access_token, refresh_token, clock);
  if (!renewed) return fail(renewed.error());

  // An account with the very same expiry brings nothing new: the stored one stays.
  if (renewed->expires_at == stored.expires_at) return std::optional<Account>();
  config.account = *renewed;
  events.send(event::AccountUpdated{*renewed});
  return std::optional<Account>(std::move(*renewed));
}

}  // namespace orvik
