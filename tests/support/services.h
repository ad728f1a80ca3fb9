#pragma once
// Canned answers of the Microsoft, Xbox Live and Minecraft services for sign-in tests.
#include <string>

#include <httplib.h>

#include "install/endpoints.h"
#include "support/support.h"

namespace orvik::test {

/// One canned answer: a status and a JSON body. A truncated answer announces more bytes than
/// the body has and drops the connection after the body, so what arrived is complete JSON
/// that must still not be used.
struct CannedAnswer {
  int status = 200;
  std::string body;
  bool truncate = false;
};

void respond(const CannedAnswer& answer, httplib::Response& res);

/// The endpoints with every sign-in service on `server`, each under its own prefix ("/live",
/// "/xbl", "/xsts", "/mc") so that a request sent to the wrong base shows.
Endpoints service_endpoints(const MirrorServer& server);

}  // namespace orvik::test
