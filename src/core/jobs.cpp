#include "core/jobs.h"

#include "auth/clock.h"
#include "auth/refresh.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/target.h"
#include "install/endpoints.h"
#include "install/http.h"
#include "install/install.h"
#include "install/java_runtime.h"
#include "install/resource_link.h"
#include "launch/game.h"
#include "launch/identity.h"
#include "core/text.h"

namespace orvik {

namespace {

Status create_data_dir() {
  if (auto st = create_dirs(launcher_data_dir()); !st) return fail("failed to create .orvikclient", st.error());
  return {};
}

Result<WebClient> job_client() {
  auto client = build_web_client();
  if (!client) return fail("failed to build HTTP client", client.error());
  return client;
}

}  // namespace

Status prepare_only(const LauncherConfig& config, const EventSender& events) {
  if (auto st = create_data_dir(); !st) return st;
  if (auto st = link_resource_packs(events); !st) return st;
  auto client = job_client();
  if (!client) return fail(client.error());
  const Endpoints endpoints = Endpoints::from_environment();
  const TargetPlatform& target = host_target();
  if (auto version = install_game(*client, endpoints, target, events); !version) return fail(version.error());
  if (config.use_bundled_java) {
    if (auto java = install_java_runtime(*client, endpoints, target, events); !java) return fail(java.error());
  }
  return {};
}

Result<std::optional<Account>> prepare_and_launch(LauncherConfig& config, const EventSender& events) {
  if (auto st = create_data_dir(); !st) return fail(st.error());
  if (auto st = link_resource_packs(events); !st) return fail(st.error());
  const Endpoints endpoints = Endpoints::from_environment();
  auto renewed = refresh_microsoft_session(config, events, endpoints, Clock::system());
  if (!renewed) return fail(renewed.error());
  auto client = job_client();
  if (!client) return fail(client.error());
  const TargetPlatform& target = host_target();
  auto version = install_game(*client, endpoints, target, events);
  if (!version) return fail(version.error());
  if (config.use_bundled_java) {
    auto java = install_java_runtime(*client, endpoints, target, events);
    if (!java) return fail(java.error());
    config.java_path = path_text(*java);
  }
  const PlayerIdentity identity = player_identity(config);
  auto pid = start_game(*version, identity, config, target, events);
  if (!pid) return fail(pid.error());
  events.send(event::LaunchStarted{*pid});
  return *renewed;
}

void launch_job(LauncherConfig config, EventSender events) {
  auto result = prepare_and_launch(config, events);
  if (!result) {
    events.send(event::Failed{result.error().full_text()});
    return;
  }
  if (*result) events.send(event::AccountUpdated{**result});
  events.send(event::Finished{"Launch started."});
}

void headless_job(EventSender events, bool launch) {
  LauncherConfig config = load_config();
  if (launch) {
    if (auto result = prepare_and_launch(config, events); !result) events.send(event::Failed{result.error().full_text()});
    return;
  }
  if (auto st = prepare_only(config, events); !st) {
    events.send(event::Failed{st.error().full_text()});
    return;
  }
  events.send(event::Finished{"Prepare complete."});
}

}  // namespace orvik
