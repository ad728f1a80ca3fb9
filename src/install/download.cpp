#include "install/download.h"

#include "core/digest.h"
#include "core/fs.h"
#include "core/text.h"
#include "platform/files.h"

namespace orvik {

namespace fs = std::filesystem;

Result<std::string> file_sha1(const fs::path& path) {
  auto in = platform::InputFile::open(path);
  if (!in) return fail(fmt("failed to open {}", path), in.error());
  Sha1 digest;
  char buf[8192];
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::string_view(buf, *n));
  }
  return digest.hex();
}

Status verify_sha1(std::string_view bytes, std::string_view expected) {
  const std::string actual = sha1_hex(bytes);
  if (actual != expected) return fail(fmt("expected {}, got {}", expected, actual));
  return {};
}

Status download_file(WebClient& client, const Download& d, const EventSender& events) {
  if (entry_exists(d.destination)) {
    if (!d.sha1) return {};
    if (auto actual = file_sha1(d.destination); actual && *actual == *d.sha1) return {};
  }
  if (auto st = create_dirs(d.destination.parent_path()); !st) return st;
  events.log(fmt("Downloading {}...", d.label));

  const fs::path temp = download_temp_path(d.destination);
  std::optional<platform::OutputFile> out;
  Sha1 digest;
  auto streamed = client.get_stream(
      d.url,
      [&](long status) -> Status {
        if (status < 200 || status >= 300)
          return fail(fmt("download request failed: {}", d.url), status_error(status, d.url));
        auto file = platform::OutputFile::create(temp);
        if (!file) return fail(fmt("failed to create {}", temp), file.error());
        out.emplace(std::move(*file));
        return {};
      },
      [&](std::string_view piece) -> Status {
        digest.update(piece);
        return out->write(piece);
      });
  if (!streamed) {
    switch (streamed.error().stage) {
      case StreamFailure::Stage::NoResponse: return fail(fmt("failed to download {}", d.url), streamed.error().error);
      case StreamFailure::Stage::Status: return fail(streamed.error().error);
      case StreamFailure::Stage::Body: return fail("failed to write downloaded file", streamed.error().error);
    }
  }
  Status written = (d.durable || !d.sha1) ? out->sync() : Status{};
  if (written) written = out->close();
  out.reset();
  if (!written) return fail("failed to write downloaded file", written.error());

  if (d.sha1) {
    const std::string actual = digest.hex();
    if (actual != *d.sha1) {
      std::error_code ec;
      fs::remove(temp, ec);
      return fail(fmt("sha1 mismatch for {}: expected {}, got {}", d.label, *d.sha1, actual));
    }
  }
  std::error_code ec;
  // rename() replaces a file or link in one step; a folder in the way is not removed.
  if (fs::is_directory(fs::symlink_status(d.destination, ec))) {
    std::error_code dir_error = std::make_error_code(std::errc::is_a_directory);
    fs::remove(temp, ec);
    return fail(fmt("failed to replace {}", d.destination), os_error(dir_error));
  }
  fs::rename(temp, d.destination, ec);
  if (ec) return fail(fmt("failed to move {}", d.destination), os_error(ec));
  return {};
}

}  // namespace orvik
