#include "install/install.h"

#include "core/text.h"
#include "install/assets.h"
#include "install/download.h"
#include "install/libraries.h"

namespace orvik {

Result<ResolvedVersion> install_game(WebClient& client, const JobContext& ctx) {
  Connections connections(client, ctx);
  return install_game(connections, ctx);
}

Result<ResolvedVersion> install_game(Connections& connections, const JobContext& ctx) {
  WebClient& client = connections.own();
  auto version = resolve_version(client, ctx);
  if (!version) return fail(version.error());

  if (!version->client.url) return fail("client jar url was missing");
  const auto jar_dir = ctx.places.data_dir / "versions" / utf8_path(version->jar);
  Download jar{*version->client.url, jar_dir / utf8_path(version->jar + ".jar"), version->client.sha1,
               "Minecraft client jar"};
  if (auto st = download_file(client, ctx, jar); !st) return fail(st.error());

  if (auto st = install_libraries(connections, ctx, version->libraries); !st) return fail(st.error());
  if (auto st = install_assets(connections, ctx, *version); !st) return fail(st.error());
  return version;
}

}  // namespace orvik
