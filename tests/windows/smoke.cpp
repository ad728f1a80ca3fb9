// Links the cross-built libraries statically and uses each once: GLFW opens a window with an
// OpenGL 3 context, Dear ImGui draws a window into it, stb writes and decodes a PNG, and
// libzip writes a ZIP archive and reads it back. Prints one line per step; exit status 0 when
// every step worked. With --no-window the window steps are skipped.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool check(bool ok, const char* step, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok" : "FAILED", step, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  return ok;
}

bool png_round_trip() {
  const unsigned char pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  std::vector<unsigned char> png;
  const auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  };
  if (!stbi_write_png_to_func(append, &png, 2, 2, 4, pixels, 2 * 4)) return check(false, "stb png write");
  int w = 0, h = 0, channels = 0;
  unsigned char* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  const bool same = decoded != nullptr && w == 2 && h == 2 && std::memcmp(decoded, pixels, sizeof pixels) == 0;
  stbi_image_free(decoded);
  return check(same, "stb png round trip", std::to_string(png.size()) + " bytes");
}

bool zip_round_trip() {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "orvik-smoke.zip";
  const std::string name = file.string();
  constexpr std::string_view text = "natives go here\n";
  int error = 0;
  zip_t* archive = zip_open(name.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return check(false, "zip create", std::to_string(error));
  zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
  if (source == nullptr || zip_file_add(archive, "dir/hello.txt", source, ZIP_FL_ENC_UTF_8) < 0 ||
      zip_close(archive) != 0)
    return check(false, "zip write", zip_strerror(archive));

  archive = zip_open(name.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return check(false, "zip open", std::to_string(error));
  std::string read;
  if (zip_file_t* entry = zip_fopen(archive, "dir/hello.txt", 0)) {
    char buffer[64];
    zip_int64_t n = 0;
    while ((n = zip_fread(entry, buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(entry);
  }
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  zip_discard(archive);
  std::filesystem::remove(file);
  return check(read == text && entries == 1, "zip round trip", "libzip " + std::string(zip_libzip_version()));
}

bool one_imgui_frame() {
  glfwSetErrorCallback([](int code, const char* text) { std::printf("glfw error %d: %s\n", code, text); });
  if (!check(glfwInit() == GLFW_TRUE, "glfw init", glfwGetVersionString())) return false;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(420, 640, "Smoke", nullptr, nullptr);
  if (!check(window != nullptr, "glfw window")) {
    glfwTerminate();
    return false;
  }
  glfwMakeContextCurrent(window);
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  const bool backends = ImGui_ImplGlfw_InitForOpenGL(window, true) && ImGui_ImplOpenGL3_Init("#version 130");
  bool drawn = false;
  if (check(backends, "imgui backends", ImGui::GetVersion())) {
    // A new window is laid out in its first frame and drawn from the second on.
    for (int frame = 0; frame < 2; ++frame) {
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      ImGui::Begin("smoke");
      ImGui::TextUnformatted("Grüße, こんにちは");
      ImGui::End();
      ImGui::Render();
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(window);
    }
    const ImDrawData* data = ImGui::GetDrawData();
    drawn = check(data != nullptr && data->TotalVtxCount > 0, "imgui frame",
                  std::to_string(data != nullptr ? data->TotalVtxCount : 0) + " vertices, " +
                      reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
  }
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return drawn;
}

}  // namespace

int main(int argc, char** argv) {
  const bool window = !(argc > 1 && std::string_view(argv[1]) == "--no-window");
  bool ok = png_round_trip();
  ok = zip_round_trip() && ok;
  if (window) ok = one_imgui_frame() && ok;
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
