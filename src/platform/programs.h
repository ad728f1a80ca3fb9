#pragma once
// Where the system finds a program it is asked to start.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvik::platform {

/// The file that `spawn_detached` would run for `program` in `working_dir`, or nothing when it
/// would find none. A program named with a folder is that file: on Linux read from
/// `working_dir`, where the child is when it starts the program; on Windows from the launcher's
/// own current folder, as the system reads a command line. A bare name is looked for the way
/// the start looks for it: on Linux an executable file in each folder of PATH; on Windows the
/// launcher's folder, the system folders, the current folder and PATH, with ".exe" added when
/// the name has no extension. A folder is never a program.
std::optional<std::filesystem::path> find_program(std::string_view program, const std::filesystem::path& working_dir);

}  // namespace orvik::platform
