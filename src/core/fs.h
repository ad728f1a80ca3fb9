#pragma once
// How files reach the disk and come back from it.
//
// Every file the launcher writes goes below a root folder (the launcher data directory, or the
// folder of the token key) through `PendingFile`: a temporary file beside the destination,
// created exclusively, then renamed over the destination in one step. The folders on the way
// from the root are opened one by one without following links, so a link planted anywhere
// below the root (by a hostile document, an archive, or by hand) can never carry a write out
// of it. A temporary file that is not committed is removed, whatever went wrong.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace orvik {

/// Whether anything (file, folder, link, even a dangling one) exists at `p`; links not followed.
bool entry_exists(const std::filesystem::path& p);

/// The most a whole-file read takes unless told otherwise.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{64} << 20;

/// The whole regular file as bytes, at most `limit` of them; fails with the operating
/// system's message alone, "not a regular file", or "the file is larger than {}".
Result<std::string> read_file(const std::filesystem::path& p, std::size_t limit = kDefaultReadLimit);

/// The last `bytes` bytes of a regular file (all of it when it is shorter).
Result<std::string> read_file_tail(const std::filesystem::path& p, std::size_t bytes);

/// Creates `dir` and its missing parents, following links (for the roots themselves); fails
/// with the operating system's message alone.
Status create_dirs(const std::filesystem::path& dir);

/// Opens the folder `dir`, which is `root` or lies below it, creating what is missing when
/// `create` is set. Every folder below `root` is opened without following a link.
Result<platform::Folder> open_below(const std::filesystem::path& root, const std::filesystem::path& dir, bool create);

/// Creates `dir` below `root` and its missing parents, none of them through a link.
Status create_dirs_below(const std::filesystem::path& root, const std::filesystem::path& dir);

struct CommitOptions {
  /// Flush the content to the disk before it is put in place (for files that are trusted,
  /// unchecked, once present).
  bool durable = false;
  /// Keep other users out (mode 0600 where the system has modes).
  bool owner_only = false;
  /// Mark the file executable before it appears.
  bool executable = false;
  /// Replace what is at the destination; when false, an existing destination is kept and the
  /// commit fails.
  bool replace = true;
};

/// A file on its way to `dest` below `root`: written into a temporary file in the same folder,
/// then renamed into place by `commit`. Dropped without a commit, the temporary file is
/// removed.
class PendingFile {
 public:
  /// Creates the destination's missing folders below `root`, and the temporary file
  /// `temp_name` beside the destination (a stale one of that name is removed first).
  /// Fails with the operating system's message alone (a link on the way is named).
  static Result<PendingFile> begin(const std::filesystem::path& root, const std::filesystem::path& dest,
                                   const std::filesystem::path& temp_name, CommitOptions options = {});
  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  /// The temporary file's full path.
  std::filesystem::path temp_path() const;
  /// What is at the destination now (links not followed).
  platform::EntryKind destination_kind() const;

  Status write(std::string_view data);
  /// Flushes (when durable), sets the mode and closes the temporary file.
  Status finish();
  /// Finishes if not done, then renames the temporary file over the destination. On any
  /// failure the temporary file is removed.
  Status commit();
  /// Removes the temporary file now.
  void discard();

 private:
  PendingFile(platform::Folder folder, std::filesystem::path dest_name, std::filesystem::path temp_name,
              platform::OutputFile file, CommitOptions options);
  platform::Folder folder_;
  std::filesystem::path dest_name_, temp_name_;
  std::optional<platform::OutputFile> file_;
  CommitOptions options_;
  bool live_ = true;
};

/// The default temporary name for `dest`: its file name followed by ".tmp".
std::filesystem::path temp_name_for(const std::filesystem::path& dest);

/// Writes `data` to `dest` below `root` all at once (see PendingFile).
Status commit_file(const std::filesystem::path& root, const std::filesystem::path& dest, std::string_view data,
                   CommitOptions options = {});

/// Copies the regular file `src` to `dest` below `root` the same all-or-nothing way.
Status commit_copy(const std::filesystem::path& root, const std::filesystem::path& src,
                   const std::filesystem::path& dest, CommitOptions options = {});

/// The temporary file of a download: the extension replaced by ".download" (or appended).
std::filesystem::path download_temp_path(const std::filesystem::path& dest);

/// `base` joined with the relative path `rel` ("/" or "\" between components), or nothing when
/// `rel` is empty, holds a NUL, is absolute, has a drive prefix, or climbs above `base` with "..".
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view rel);

/// Whether the path `p`, with its links resolved by the system as far as they exist, lies in
/// the folder `root` (also resolved). False when it cannot be worked out.
bool resolves_within(const std::filesystem::path& root, const std::filesystem::path& p);

}  // namespace orvik
