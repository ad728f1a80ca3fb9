#include "install/install.h"

#include "core/paths.h"
#include "core/text.h"
#include "install/assets.h"
#include "install/download.h"
#include "install/libraries.h"

namespace orvik {

Result<ResolvedVersion> install_game(WebClient& client, const Endpoints& endpoints, const TargetPlatform& target,
                                     const EventSender& events) {
  auto version = resolve_version(client, endpoints, events);
  if (!version) return fail(version.error());

  if (!version->client.url) return fail("client jar url was missing");
  const auto jar_dir = launcher_data_dir() / "versions" / utf8_path(version->jar);
  Download jar{*version->client.url, jar_dir / utf8_path(version->jar + ".jar"), version->client.sha1,
               "Minecraft client jar"};
  if (auto st = download_file(client, jar, events); !st) return fail(st.error());

  if (auto st = install_libraries(client, version->libraries, endpoints.libraries, target, events); !st)
    return fail(st.error());
  if (auto st = install_assets(client, *version, endpoints.resources, events); !st) return fail(st.error());
  return version;
}

}  // namespace orvik
