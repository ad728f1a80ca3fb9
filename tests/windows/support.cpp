#include "support.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "base/text.h"

namespace orvik::test {

TempFolder::TempFolder() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          u8("orvik テスト ü&%TEMP% " + std::to_string(random()) + std::to_string(::GetCurrentProcessId()));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path beside_test(const std::filesystem::path& name) {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / name;
}

std::filesystem::path child_program() { return beside_test(L"orvik_test_child.exe"); }

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<platform::ExitStatus> wait_for_exit(platform::ChildProcess& child, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto state = child.try_wait();
    if (!state) return std::nullopt;
    if (*state) return **state;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::filesystem::path u8(std::string_view text) { return utf8_path(text); }

}  // namespace orvik::test
