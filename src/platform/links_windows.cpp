#include "platform/links.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/wide_windows.h"

namespace orvik::platform {

namespace {

// The start of a mount-point reparse buffer (the record FSCTL_SET_REPARSE_POINT takes for a
// junction): the tag, the length of what follows the first 8 bytes, and where the two names
// lie in the path buffer that comes after these fields.
struct MountPointHeader {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};
static_assert(sizeof(MountPointHeader) == 16);
constexpr std::size_t kReparseHeader = 8;  // tag, data length, reserved

// The full path of `target` in both forms a junction records: the name the file system
// follows ("\??\C:\..."), and the one shown to people ("C:\...").
Result<std::pair<std::wstring, std::wstring>> junction_names(const std::filesystem::path& target) {
  const DWORD needed = ::GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return fail(last_windows_error());
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(target.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return fail(last_windows_error());
  full.resize(length);
  std::wstring print = full;
  if (print.starts_with(L"\\\\?\\")) print.erase(0, 4);
  while (print.size() > 3 && (print.back() == L'\\' || print.back() == L'/')) print.pop_back();
  return std::pair{L"\\??\\" + print, print};
}

// Writes the mount-point reparse point that makes the empty folder `link` a junction.
Status set_mount_point(const std::filesystem::path& link, const std::wstring& substitute, const std::wstring& print) {
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  const std::size_t total = sizeof(MountPointHeader) + names;
  if (total > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return fail("the junction target path is too long");
  std::vector<std::byte> buffer(total);
  MountPointHeader header{};
  header.tag = IO_REPARSE_TAG_MOUNT_POINT;
  header.data_length = static_cast<WORD>(total - kReparseHeader);
  header.substitute_offset = 0;
  header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  header.print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data(), &header, sizeof header);
  std::byte* path_buffer = buffer.data() + sizeof header;
  std::memcpy(path_buffer, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(path_buffer + header.print_offset, print.c_str(), (print.size() + 1) * sizeof(wchar_t));

  const HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return fail(last_windows_error());
  DWORD returned = 0;
  const bool set = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(total),
                                     nullptr, 0, &returned, nullptr);
  const DWORD error = set ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(folder);
  if (!set) return fail(windows_error(error));
  return {};
}

}  // namespace

Status create_directory_symlink(const std::filesystem::path& link, const std::filesystem::path& target) {
  // Without elevation this works only in developer mode, and only on systems that know the
  // flag; older ones reject it as an invalid parameter, so ask again without it.
  const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY;
  bool made = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (!made && ::GetLastError() == ERROR_INVALID_PARAMETER)
    made = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
  if (!made) return fail(last_windows_error());
  // Some systems that cannot make symbolic links report success all the same (Wine does):
  // only a reparse point at the link path counts.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return fail("the system reported a symbolic link but made none");
  return {};
}

// A junction is an empty folder carrying a mount-point reparse point. It is made here with the
// same file-system request that "mklink /J" makes, rather than by running cmd: cmd expands
// %NAME% inside its command line even between quotes, so a user folder whose name holds
// percent signs would send the junction elsewhere.
Status create_directory_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  auto names = junction_names(target);
  if (!names) return fail(names.error());
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return fail(last_windows_error());
  if (auto set = set_mount_point(link, names->first, names->second); !set) {
    ::RemoveDirectoryW(link.c_str());  // no half-made junction stays behind
    return set;
  }
  return {};
}

}  // namespace orvik::platform
