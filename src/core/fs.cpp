#include "core/fs.h"

#include <vector>

#include "base/text.h"

namespace orvik {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

Result<std::string> read_file(const fs::path& p, std::size_t limit) {
  auto in = platform::InputFile::open(p);
  if (!in) return fail(in.error());
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (*n > limit - data.size()) return fail(fmt("the file is larger than {}", size_text(limit)));
    data.append(buf, *n);
  }
  return data;
}

Result<std::string> read_file_tail(const fs::path& p, std::size_t bytes) {
  auto in = platform::InputFile::open(p);
  if (!in) return fail(in.error());
  auto size = in->size();
  if (!size) return fail(size.error());
  if (*size > bytes) {
    if (auto st = in->seek(*size - bytes); !st) return fail(st.error());
  }
  std::string data;
  char buf[8192];
  while (data.size() < bytes) {
    auto n = in->read(buf, std::min(sizeof buf, bytes - data.size()));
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

// The components of `p` below `root`; fails when `p` is not below (or at) it.
Result<std::vector<fs::path>> components_below(const fs::path& root, const fs::path& p) {
  const fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
  std::vector<fs::path> parts;
  for (const fs::path& part : rel) {
    if (part == "..") return fail(fmt("{} is outside {}", p, root));
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  if (parts.empty()) return fail(fmt("{} is not below {}", p, root));
  return parts;
}

Result<platform::Folder> walk(platform::Folder folder, const std::vector<fs::path>& parts, std::size_t count,
                              bool create) {
  for (std::size_t i = 0; i < count; ++i) {
    auto next = folder.child(parts[i], create);
    if (!next) {
      if (folder.kind(parts[i]) == platform::EntryKind::Link)
        return fail(fmt("{} is a link; nothing is written through it", folder.path() / parts[i]));
      return fail(next.error());
    }
    folder = std::move(*next);
  }
  return folder;
}

}  // namespace

namespace {

// The root itself, made when missing: it is where the user keeps things, so links on the way
// to it are followed.
Result<platform::Folder> open_root(const fs::path& root, bool create) {
  if (create) {
    if (auto st = create_dirs(root); !st) return fail(st.error());
  }
  return platform::Folder::open(root);
}

}  // namespace

Result<platform::Folder> open_below(const fs::path& root, const fs::path& dir, bool create) {
  auto top = open_root(root, create);
  if (!top) return fail(top.error());
  if (dir.lexically_normal() == root.lexically_normal()) return top;
  auto parts = components_below(root, dir);
  if (!parts) return fail(parts.error());
  return walk(std::move(*top), *parts, parts->size(), create);
}

Status create_dirs_below(const fs::path& root, const fs::path& dir) {
  auto folder = open_below(root, dir, true);
  if (!folder) return fail(folder.error());
  return {};
}

// ---- PendingFile

PendingFile::PendingFile(platform::Folder folder, fs::path dest_name, fs::path temp_name, platform::OutputFile file,
                         CommitOptions options)
    : folder_(std::move(folder)),
      dest_name_(std::move(dest_name)),
      temp_name_(std::move(temp_name)),
      file_(std::move(file)),
      options_(options) {}

PendingFile::PendingFile(PendingFile&& o) noexcept
    : folder_(std::move(o.folder_)),
      dest_name_(std::move(o.dest_name_)),
      temp_name_(std::move(o.temp_name_)),
      file_(std::move(o.file_)),
      options_(o.options_),
      live_(o.live_) {
  o.live_ = false;
  o.file_.reset();
}

PendingFile::~PendingFile() { discard(); }

Result<PendingFile> PendingFile::begin(const fs::path& root, const fs::path& dest, const fs::path& temp_name,
                                       CommitOptions options) {
  auto parts = components_below(root, dest);
  if (!parts) return fail(parts.error());
  auto top = open_root(root, true);
  if (!top) return fail(top.error());
  auto folder = walk(std::move(*top), *parts, parts->size() - 1, true);
  if (!folder) return fail(folder.error());
  // What an earlier run left under the temporary name goes first; the new file is then made
  // exclusively, so it is never a link or anyone else's file.
  if (folder->kind(temp_name) != platform::EntryKind::None) (void)folder->remove(temp_name);
  auto file = folder->create_file(temp_name, options.owner_only);
  if (!file) return fail(file.error());
  return PendingFile(std::move(*folder), parts->back(), temp_name, std::move(*file), options);
}

fs::path PendingFile::temp_path() const { return folder_.path() / temp_name_; }

platform::EntryKind PendingFile::destination_kind() const { return folder_.kind(dest_name_); }

Status PendingFile::write(std::string_view data) {
  if (!file_) return fail("the file is already closed");
  return file_->write(data);
}

Status PendingFile::finish() {
  if (!file_) return {};
  Status st;
  if (options_.durable) st = file_->sync();
  if (st && options_.executable) st = file_->make_executable();
  Status closed = file_->close();
  file_.reset();
  if (!st) return st;
  return closed;
}

Status PendingFile::commit() {
  if (!live_) return fail("the file is already committed");
  Status st = finish();
  if (st) st = folder_.rename(temp_name_, dest_name_, options_.replace);
  if (!st) {
    discard();
    return st;
  }
  live_ = false;
  return {};
}

void PendingFile::discard() {
  file_.reset();
  if (!live_) return;
  live_ = false;
  (void)folder_.remove(temp_name_);
}

fs::path temp_name_for(const fs::path& dest) {
  fs::path name = dest.filename();
  name += ".tmp";
  return name;
}

Status commit_file(const fs::path& root, const fs::path& dest, std::string_view data, CommitOptions options) {
  auto file = PendingFile::begin(root, dest, temp_name_for(dest), options);
  if (!file) return fail(file.error());
  if (auto st = file->write(data); !st) return st;
  return file->commit();
}

Status commit_copy(const fs::path& root, const fs::path& src, const fs::path& dest, CommitOptions options) {
  auto in = platform::InputFile::open(src);
  if (!in) return fail(in.error());
  auto file = PendingFile::begin(root, dest, temp_name_for(dest), options);
  if (!file) return fail(file.error());
  char buf[8192];
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto st = file->write(std::string_view(buf, *n)); !st) return st;
  }
  return file->commit();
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

bool resolves_within(const fs::path& root, const fs::path& p) {
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const fs::path real = fs::weakly_canonical(p, ec);
  if (ec) return false;
  auto q = real.begin();
  for (const auto& part : real_root) {
    if (part.empty()) continue;  // a trailing separator of the root
    if (q == real.end() || *q != part) return false;
    ++q;
  }
  return true;
}

}  // namespace orvik
