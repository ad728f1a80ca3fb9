#include "core/endpoints.h"

#include "platform/folders.h"

namespace orvik {

Endpoints Endpoints::defaults() {
  return Endpoints{
      .login = "https://login.live.com",
      .xbox_auth = "https://user.auth.xboxlive.com",
      .xsts = "https://xsts.auth.xboxlive.com",
      .minecraft_services = "https://api.minecraftservices.com",
      .launcher_meta = "https://piston-meta.mojang.com",
      .libraries = "https://libraries.minecraft.net/",
      .resources = "https://resources.download.minecraft.net/",
  };
}

Endpoints Endpoints::from_environment() {
  Endpoints e = defaults();
  auto take = [](const char* var, std::string& slot) {
    if (auto v = platform::env_var(var); v && !v->empty()) slot = *v;
  };
  take("ORVIK_LOGIN_URL", e.login);
  take("ORVIK_XBOX_AUTH_URL", e.xbox_auth);
  take("ORVIK_XSTS_URL", e.xsts);
  take("ORVIK_MINECRAFT_SERVICES_URL", e.minecraft_services);
  take("ORVIK_LAUNCHER_META_URL", e.launcher_meta);
  take("ORVIK_LIBRARIES_URL", e.libraries);
  take("ORVIK_RESOURCES_URL", e.resources);
  return e;
}

std::string endpoint_url(const std::string& base, const std::string& path) {
  // Request paths begin with "/"; a base given with a trailing "/" must not double it.
  if (!base.empty() && base.back() == '/' && !path.empty() && path.front() == '/') return base + path.substr(1);
  return base + path;
}

}  // namespace orvik
