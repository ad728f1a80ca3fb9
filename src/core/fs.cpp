#include "core/fs.h"

#include <vector>

#include "core/text.h"
#include "platform/files.h"

namespace orvik {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

Result<std::string> read_file(const fs::path& p) {
  auto in = platform::InputFile::open(p);
  if (!in) return fail(in.error());
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

namespace {
fs::path sibling_temp(const fs::path& dest) {
  fs::path t = dest;
  t += ".tmp";
  return t;
}

Status commit(const fs::path& temp, const fs::path& dest) {
  std::error_code ec;
  fs::rename(temp, dest, ec);
  if (ec) {
    fs::remove(temp, ec);
    return fail(os_error(ec));
  }
  return {};
}
}  // namespace

Status write_file_atomic(const fs::path& dest, std::string_view data, bool owner_only) {
  const fs::path temp = sibling_temp(dest);
  auto out = platform::OutputFile::create(temp, owner_only);
  if (!out) return fail(out.error());
  Status st = out->write(data);
  if (st) st = out->sync();
  if (st) st = out->close();
  if (!st) {
    std::error_code ec;
    fs::remove(temp, ec);
    return st;
  }
  return commit(temp, dest);
}

Status copy_file_atomic(const fs::path& src, const fs::path& dest) {
  auto in = platform::InputFile::open(src);
  if (!in) return fail(in.error());
  const fs::path temp = sibling_temp(dest);
  auto out = platform::OutputFile::create(temp);
  if (!out) return fail(out.error());
  char buf[8192];
  Status st;
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    if (!n) {
      st = fail(n.error());
      break;
    }
    if (*n == 0) break;
    st = out->write(std::string_view(buf, *n));
    if (!st) break;
  }
  if (st) st = out->sync();
  if (st) st = out->close();
  if (!st) {
    std::error_code ec;
    fs::remove(temp, ec);
    return st;
  }
  return commit(temp, dest);
}

fs::path download_temp_path(const fs::path& dest) {
  fs::path t = dest;
  if (dest.filename().has_extension()) t.replace_extension(".download");
  else t += ".download";
  return t;
}

std::optional<fs::path> safe_join(const fs::path& base, std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return std::nullopt;
  if (rel.front() == '/' || rel.front() == '\\') return std::nullopt;
  if (rel.size() >= 2 && rel[1] == ':' &&
      ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z')))
    return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      std::string_view part = rel.substr(start, i - start);
      start = i + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return std::nullopt;
        parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
  }
  if (parts.empty()) return std::nullopt;
  fs::path out = base;
  for (auto part : parts) out /= utf8_path(part);
  return out;
}

}  // namespace orvik
