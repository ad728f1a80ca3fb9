// The launcher window on GLFW with Dear ImGui's GLFW and OpenGL 3 backends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "core/config.h"
#include "platform/memory.h"
#include "ui/app.h"
#include "ui/fonts.h"
#include "ui/logo.h"
#include "ui/pages.h"
#include "ui/resources.h"
#include "ui/window.h"

namespace orvik::ui {
namespace {

constexpr const char* kWindowTitle = "OrvikClient Launcher";
constexpr int kWidthPoints = 420;
constexpr int kHeightPoints = 640;

// GLFW reports failures through a callback; the last description is kept for "Error: ...".
std::string& last_glfw_error() {
  static std::string text;
  return text;
}

void on_glfw_error(int, const char* description) { last_glfw_error() = description != nullptr ? description : ""; }

int report_failure(const std::string& what) {
  std::fprintf(stderr, "Error: %s\n", what.c_str());
  return 1;
}

std::string glfw_failure(const char* fallback) {
  return last_glfw_error().empty() ? std::string(fallback) : last_glfw_error();
}

// The display's content scale (1 on an ordinary screen, 2 on a doubled one).
float content_scale() {
  float x = 1.0f;
  float y = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
  const float scale = std::max(x, y);
  return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

struct CreatedWindow {
  GLFWwindow* window = nullptr;
  const char* glsl_version = nullptr;
};

// Undecorated, transparent, fixed-size; an OpenGL 3.3 core context, else 3.0 (older Mesa).
CreatedWindow create_window(int width, int height) {
  struct Attempt {
    int major;
    int minor;
    bool core;
    const char* glsl;
  };
  constexpr Attempt kAttempts[] = {{3, 3, true, "#version 330 core"}, {3, 0, false, "#version 130"}};
  for (const Attempt& attempt : kAttempts) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, attempt.major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, attempt.minor);
    if (attempt.core) glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    if (GLFWwindow* window = glfwCreateWindow(width, height, kWindowTitle, nullptr, nullptr))
      return {window, attempt.glsl};
  }
  return {};
}

// The logo as a texture: linear filtering both ways, clamped edges, no mipmaps.
GLuint upload_texture(const RgbaImage& image) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// GLFW 3.3 cannot hand a drag to the system, so the window follows the pointer by itself:
// it keeps the offset between pointer and window that it had when the press began.
class WindowMover {
 public:
  explicit WindowMover(GLFWwindow* window) : window_(window) {}

  void begin() {
    glfwGetWindowPos(window_, &window_x_, &window_y_);
    pointer_ = screen_pointer();
  }

  void follow() {
    const Point pointer = screen_pointer();
    const int x = window_x_ + static_cast<int>(std::lround(pointer.x - pointer_.x));
    const int y = window_y_ + static_cast<int>(std::lround(pointer.y - pointer_.y));
    int now_x = 0;
    int now_y = 0;
    glfwGetWindowPos(window_, &now_x, &now_y);
    if (x != now_x || y != now_y) glfwSetWindowPos(window_, x, y);
  }

 private:
  struct Point {
    double x = 0;
    double y = 0;
  };

  // The pointer in screen coordinates.
  Point screen_pointer() const {
    int wx = 0;
    int wy = 0;
    double cx = 0;
    double cy = 0;
    glfwGetWindowPos(window_, &wx, &wy);
    glfwGetCursorPos(window_, &cx, &cy);
    return {wx + cx, wy + cy};
  }

  GLFWwindow* window_;
  int window_x_ = 0;
  int window_y_ = 0;
  Point pointer_;
};

// The toolkit looks at each key once per frame, as held or not, so a key pressed and released
// between two frames (a quick tap, or keys that arrive in one burst) would go unseen: a lost
// Tab or Enter. Key events therefore reach the toolkit in order, but at most one change of
// each key per frame; the rest wait for the following frames.
class KeyEvents {
 public:
  // Takes the key events from the toolkit's backend (installed before) and passes them on.
  void install(GLFWwindow* window) {
    window_ = window;
    glfwSetWindowUserPointer(window, this);
    glfwSetKeyCallback(window, &KeyEvents::on_key);
  }

  // Before the events of the next frame: what waited goes on, as far as it may.
  void next_frame() {
    changed_.clear();
    deliver();
  }

  bool waiting() const { return !queue_.empty(); }

 private:
  struct Event {
    int key;
    int scancode;
    int action;
    int mods;
  };

  static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    auto* events = static_cast<KeyEvents*>(glfwGetWindowUserPointer(window));
    if (events == nullptr) {
      ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
      return;
    }
    events->queue_.push_back({key, scancode, action, mods});
    events->deliver();
  }

  void deliver() {
    while (!queue_.empty()) {
      const Event event = queue_.front();
      if (event.action != GLFW_REPEAT) {
        if (std::find(changed_.begin(), changed_.end(), event.key) != changed_.end()) return;
        changed_.push_back(event.key);
      }
      queue_.pop_front();
      ImGui_ImplGlfw_KeyCallback(window_, event.key, event.scancode, event.action, event.mods);
    }
  }

  GLFWwindow* window_ = nullptr;
  std::deque<Event> queue_;
  std::vector<int> changed_;  // keys that went down or up since the last frame began
};

// The fonts of the current toolkit context, rasterised and converted to the texture format the
// renderer uploads. Touches only the font atlas, so it can run beside the window's creation.
void build_fonts(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  install_launcher_fonts(scale);
  // The texture takes the height the glyphs need, not the next power of two.
  io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  if (!io.Fonts->Build()) {
    // An unreadable font collection must not keep the window from opening.
    io.Fonts->Clear();
    io.Fonts->AddFontDefault();
  }
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // The glyphs are rasterised; the font collection is not read again unless the atlas is
  // rebuilt, so the pages it brought into memory can go.
  const std::string_view font = ui_resource("ui_font");
  platform::release_read_only_pages(font.data(), font.size());
}

int run(GLFWwindow* window, const char* glsl_version, float scale, RgbaImage logo) {
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  GLFWimage icon{logo.width, logo.height, logo.pixels.data()};
  glfwSetWindowIcon(window, 1, &icon);

  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the launcher keeps nothing of its own through the toolkit
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  apply_launcher_style(ImGui::GetStyle(), scale);

  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init(glsl_version);
  KeyEvents keys;
  keys.install(window);

  LauncherApp app =
      LauncherApp::create(load_config(), memory_limit_for(platform::total_physical_memory()), AppServices::system());
  const GLuint logo_texture = upload_texture(logo);
  app.icon_texture = logo_texture;
  // The pixels live on in the window icon and the texture; the decoded copy is not needed.
  logo = RgbaImage{};
  // Rounded corners are a request to the Windows compositor; there is nothing to ask here.
  app.corners_applied = true;

  WindowMover mover(window);
  WindowCommands commands;
  commands.begin_move = [&] { mover.begin(); };
  commands.follow_move = [&] { mover.follow(); };
  commands.minimize = [&] { glfwIconifyWindow(window); };
  commands.close = [&] { glfwSetWindowShouldClose(window, GLFW_TRUE); };

  // Each wake-up draws two frames: the toolkit settles hover and focus changes one frame late.
  int frames_left = 2;
  while (!glfwWindowShouldClose(window)) {
    keys.next_frame();
    if (frames_left > 0) {
      glfwPollEvents();
    } else {
      // Idle: sleep until input arrives. While a job runs, wake at least every 200 ms to read
      // its events.
      if (app.busy)
        glfwWaitEventsTimeout(0.2);
      else
        glfwWaitEvents();
      frames_left = 2;
    }
    if (glfwWindowShouldClose(window)) break;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app.drain_events();
    const WindowFrame frame = draw_window(app, commands);
    ImGui::Render();

    int fb_width = 0;
    int fb_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    // The font texture is made during the first frame; its pixels on this side can go.
    if (io.Fonts->TexPixelsRGBA32 != nullptr || io.Fonts->TexPixelsAlpha8 != nullptr) io.Fonts->ClearTexData();

    frames_left = std::max(frames_left - 1, frame.animating || keys.waiting() ? 1 : 0);
  }

  glfwSetWindowUserPointer(window, nullptr);
  glDeleteTextures(1, &logo_texture);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  return 0;
}

}  // namespace

int run_window() {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return report_failure(glfw_failure("the windowing system is not available"));

  // The logo and the font atlas are prepared on a second thread while the window and its
  // drawing context are made, which is the slowest part of the start.
  const float scale = content_scale();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  std::optional<Result<RgbaImage>> logo;
  auto prepare = [&] {
    logo.emplace(decode_logo());
    build_fonts(scale);
  };
  std::thread preparing;
  try {
    preparing = std::thread(prepare);
  } catch (...) {
    prepare();
  }

  const int width = static_cast<int>(std::lround(kWidthPoints * scale));
  const int height = static_cast<int>(std::lround(kHeightPoints * scale));
  const CreatedWindow created = create_window(width, height);
  if (preparing.joinable()) preparing.join();
  if (!*logo) {
    ImGui::DestroyContext();
    if (created.window != nullptr) glfwDestroyWindow(created.window);
    glfwTerminate();
    std::fprintf(stderr, "%s\n", kInvalidLogoMessage);
    return 1;
  }
  if (created.window == nullptr) {
    const std::string failure = glfw_failure("the window could not be created");
    ImGui::DestroyContext();
    glfwTerminate();
    return report_failure(failure);
  }
  glfwSetWindowSizeLimits(created.window, width, height, width, height);

  const int status = run(created.window, created.glsl_version, scale, std::move(**logo));
  glfwDestroyWindow(created.window);
  glfwTerminate();
  return status;
}

}  // namespace orvik::ui
