#include "platform/display/headless/HeadlessBackend.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/display/egl/Egl.h"

// The initialised EGL display and the config every surface uses. Terminated
// when the last owner, the display or one of its surfaces, lets go.
struct HeadlessBackend::Connection {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (display != EGL_NO_DISPLAY) eglTerminate(display);
  }
};

namespace {

using Connection = HeadlessBackend::Connection;

// Without reference tracking, Mesa hands every caller the same EGLDisplay
// and one eglTerminate would end all of them; with it, each initialise is
// matched by its own terminate.
EGLDisplay SurfacelessDisplay(const char* clientExtensions) {
  const EGLAttrib tracked[] = {EGL_TRACK_REFERENCES_KHR, EGL_TRUE, EGL_NONE};
  const bool track = EglListHas(clientExtensions, "EGL_KHR_display_reference");
  return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                               track ? tracked : nullptr);
}

EGLDisplay FirstDeviceDisplay() {
  auto queryDevices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  EGLDeviceEXT device = nullptr;
  EGLint count = 0;
  if (queryDevices == nullptr || !queryDevices(1, &device, &count) || count < 1) {
    return EGL_NO_DISPLAY;
  }
  return eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
}

Error Failed(const char* what) { return Error(EglFailure(what)); }

Result<EGLDisplay> OpenDisplay() {
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (extensions == nullptr) {
    return Failed("headless OpenGL: EGL has no client extensions (no usable EGL library)");
  }
  EGLDisplay display = EGL_NO_DISPLAY;
  if (EglListHas(extensions, "EGL_MESA_platform_surfaceless")) {
    display = SurfacelessDisplay(extensions);
  }
  if (display == EGL_NO_DISPLAY && EglListHas(extensions, "EGL_EXT_platform_device")) {
    display = FirstDeviceDisplay();
  }
  if (display == EGL_NO_DISPLAY) {
    return Failed("headless OpenGL: EGL offers neither the surfaceless nor the device platform");
  }
  return display;
}

// The first config with exactly 8-bit RGBA and no depth or stencil, else the
// first EGL considers a match.
EGLConfig ChooseConfig(EGLDisplay display) {
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_ALPHA_SIZE,
                               8,
                               EGL_DEPTH_SIZE,
                               0,
                               EGL_NONE};
  EGLConfig configs[64];
  EGLint count = 0;
  if (!eglChooseConfig(display, attributes, configs, 64, &count) || count < 1) return nullptr;
  const EGLConfig exact = ExactConfig(display, configs, count, 8);
  return exact != nullptr ? exact : configs[0];
}

Result<std::shared_ptr<Connection>> Connect() {
  auto connection = std::make_shared<Connection>();
  const Result<EGLDisplay> display = OpenDisplay();
  if (!display) return display.error();
  constexpr std::string_view kWho = "headless OpenGL";
  if (Result<void> started = InitializeEgl(*display, kWho, " on the headless platform"); !started) {
    return started.error();
  }
  connection->display = *display;
  if (Result<void> desktop = CheckDesktopGl(*display, kWho); !desktop) return desktop.error();
  connection->config = ChooseConfig(*display);
  if (connection->config == nullptr) {
    return Failed("headless OpenGL: no 8-bit RGBA pbuffer config for desktop OpenGL");
  }
  return connection;
}

EGLSurface CreatePbuffer(const Connection& connection, int width, int height) {
  const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  return eglCreatePbufferSurface(connection.display, connection.config, attributes);
}

// Copies one row of BGRA pixels as RGBA.
void SwizzleRow(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels) {
  for (std::size_t k = 0; k < pixels * 4; k += 4) {
    to[k] = from[k + 2];
    to[k + 1] = from[k + 1];
    to[k + 2] = from[k];
    to[k + 3] = from[k + 3];
  }
}

// OpenGL's rows come bottom first, in the pbuffer's native BGRA order (the
// fast read); the image wants RGBA with the top row first. One pass does both.
void FlipAndSwizzle(RgbaImage& image, std::vector<std::uint8_t>& row) {
  const auto width = static_cast<std::size_t>(image.width);
  const std::size_t stride = width * 4;
  row.resize(stride);
  std::uint8_t* top = image.pixels.data();
  std::uint8_t* bottom = top + (static_cast<std::size_t>(image.height) - 1) * stride;
  for (; top < bottom; top += stride, bottom -= stride) {
    std::memcpy(row.data(), top, stride);
    SwizzleRow(bottom, top, width);
    SwizzleRow(row.data(), bottom, width);
  }
  if (top == bottom) {
    std::memcpy(row.data(), top, stride);
    SwizzleRow(row.data(), top, width);
  }
}

class HeadlessSurface final : public GLSurface {
 public:
  HeadlessSurface(std::shared_ptr<Connection> connection, EGLContext context, EGLSurface pbuffer)
      : _connection(std::move(connection)), _context(context), _pbuffer(pbuffer) {}

  ~HeadlessSurface() override { DestroyContext(_connection->display, _context, _pbuffer); }

  // Already current costs nothing: the frame loop asks before every frame.
  bool makeCurrent() override {
    if (isCurrent()) return true;
    eglBindAPI(EGL_OPENGL_API);  // per thread, and the engine may not be the creating thread
    return eglMakeCurrent(_connection->display, _pbuffer, _pbuffer, _context) == EGL_TRUE;
  }

  void resize(int widthPixels, int heightPixels) override {
    const int width = std::max(widthPixels, 1);
    const int height = std::max(heightPixels, 1);
    if (width == _width && height == _height) return;
    const EGLSurface replacement = CreatePbuffer(*_connection, width, height);
    if (replacement == EGL_NO_SURFACE) return;  // keep drawing at the old size
    if (isCurrent()) eglMakeCurrent(_connection->display, replacement, replacement, _context);
    eglDestroySurface(_connection->display, _pbuffer);
    _pbuffer = replacement;
    _width = width;
    _height = height;
  }

  void present() override {}

  Result<void> readRows(int top, int rows, RgbaImage& out) override {
    if (!isCurrent()) return Error("headless OpenGL: the surface's context is not current");
    if (top < 0 || rows < 1 || top + rows > _height) {
      return Error("headless OpenGL: rows " + std::to_string(top) + " to " +
                   std::to_string(top + rows - 1) + " are not in the surface");
    }
    readBgra(_height - top - rows, rows, out);
    FlipAndSwizzle(out, _row);
    out.layout = PixelLayout::kRgbaTopFirst;
    return {};
  }

  // A straight copy of the pbuffer: no pass over the pixels on this thread.
  Result<void> readAsHeld(RgbaImage& out) override {
    if (!isCurrent()) return Error("headless OpenGL: the surface's context is not current");
    readBgra(0, _height, out);
    out.layout = PixelLayout::kBgraBottomFirst;
    return {};
  }

  // A fence the driver signals once it has drawn what came before it.
  bool finishDrawing(const std::function<bool()>& giveUp) override {
    const EGLDisplay display = _connection->display;
    const EGLSync fence = eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
    if (fence == EGL_NO_SYNC) return true;
    constexpr EGLTime kSlice = 50'000'000;  // ns: how often giveUp is asked
    EGLint waited = EGL_TIMEOUT_EXPIRED;
    while (waited == EGL_TIMEOUT_EXPIRED && !giveUp()) {
      waited = eglClientWaitSync(display, fence, EGL_SYNC_FLUSH_COMMANDS_BIT, kSlice);
    }
    eglDestroySync(display, fence);
    return waited != EGL_TIMEOUT_EXPIRED;
  }

  [[nodiscard]] int pixelWidth() const override { return _width; }
  [[nodiscard]] int pixelHeight() const override { return _height; }

 private:
  // Rows bottom to bottom + rows - 1, counted from the bottom, in the
  // pbuffer's own order: BGRA, bottom row first.
  void readBgra(int bottom, int rows, RgbaImage& out) const {
    out.width = _width;
    out.height = rows;
    out.pixels.resize(static_cast<std::size_t>(_width) * static_cast<std::size_t>(rows) * 4);
    // Leave the module's pixel-store state as it was.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, bottom, _width, rows, GL_BGRA, GL_UNSIGNED_BYTE, out.pixels.data());
    glPopClientAttrib();
  }

  [[nodiscard]] bool isCurrent() const {
    return eglGetCurrentContext() == _context && eglGetCurrentSurface(EGL_DRAW) == _pbuffer;
  }

  std::shared_ptr<Connection> _connection;
  EGLContext _context;
  EGLSurface _pbuffer;
  int _width = 1;
  int _height = 1;
  std::vector<std::uint8_t> _row;  // scratch for the flip, kept between frames
};

}  // namespace

Result<std::unique_ptr<HeadlessBackend>> HeadlessBackend::open(const HeadlessTarget& target) {
  if (target.beforeDriverLoads) {
    if (Result<void> prepared = target.beforeDriverLoads(target.width, target.height, 1);
        !prepared) {
      return prepared.error();
    }
  }
  return std::make_unique<HeadlessBackend>(
      NSSize{static_cast<float>(target.width), static_cast<float>(target.height)});
}

HeadlessBackend::HeadlessBackend(NSSize target) : _target(target) {}

HeadlessBackend::~HeadlessBackend() = default;

Result<std::unique_ptr<GLSurface>> HeadlessBackend::createSurface() {
  if (_connection == nullptr) {
    Result<std::shared_ptr<Connection>> connection = Connect();
    if (!connection) return connection.error();
    _connection = std::move(*connection);
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    return Failed("headless OpenGL: eglBindAPI(EGL_OPENGL_API) failed");
  }
  const EGLContext context = CreateCompatibilityContext(_connection->display, _connection->config);
  if (context == EGL_NO_CONTEXT) {
    return Failed("headless OpenGL: cannot create a compatibility-profile OpenGL context");
  }
  const EGLSurface pbuffer = CreatePbuffer(*_connection, 1, 1);
  if (pbuffer == EGL_NO_SURFACE) {
    Error failed = Failed("headless OpenGL: cannot create a pbuffer");
    eglDestroyContext(_connection->display, context);
    return failed;
  }
  return std::make_unique<HeadlessSurface>(_connection, context, pbuffer);
}

void HeadlessBackend::waitForEvents(const timespec* timeout, int wakeFd) {
  if (timeout != nullptr && timeout->tv_sec == 0 && timeout->tv_nsec == 0) return;
  pollfd wake{wakeFd, POLLIN, 0};
  (void)ppoll(&wake, wakeFd < 0 ? 0 : 1, timeout, nullptr);
}

Result<void> HeadlessBackend::pumpEvents(WindowEvents& events) {
  if (!_announced) {
    _announced = true;
    events.targetAppeared(0, _target);
  }
  return {};
}
