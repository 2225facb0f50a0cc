#include "platform/display/x11/X11ImageCanvas.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/display/StartDeadline.h"
#include "platform/display/x11/X11Connection.h"

namespace {
// Where on the window xscreensaver-getimage put the picture it drew: the
// rest of the pixmap is the border it letterboxed it in.
constexpr const char* kGeometryProperty = "_SCREENSAVER_IMAGE_GEOMETRY";
// What it drew: a file's name, "desktop" or "video"; none for its colour bars.
constexpr const char* kNameProperty = "_SCREENSAVER_IMAGE_FILENAME";

// An X error on this connection (a window id that is gone, XScreenSaver's
// window destroyed meanwhile) is noted, not Xlib's default exit: the caller
// asks after a round trip. The canvas lives before the display backend's
// connection, on the engine's one thread.
bool gFailed = false;
int NoteError(Display*, XErrorEvent*) {
  gFailed = true;
  return 0;
}

std::string Hex(unsigned long id) {
  char text[24];
  (void)std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}
// The lowest bit set in mask, and its width: where a channel lies in a pixel.
void ChannelOf(unsigned long mask, int& shift, int& bits) {
  shift = 0;
  bits = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  while ((mask & 1) != 0) {
    mask >>= 1;
    ++bits;
  }
}

std::uint8_t Channel(unsigned long pixel, int shift, int bits) {
  if (bits == 0) return 0;
  const unsigned long value = (pixel >> shift) & ((1UL << bits) - 1);
  return static_cast<std::uint8_t>(value * 255 / ((1UL << bits) - 1));
}
bool AllBlack(const RgbaImage& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if ((image.pixels[i] | image.pixels[i + 1] | image.pixels[i + 2]) != 0) return false;
  }
  return true;
}
// A string property the helper left on the window (at most that many 32-bit
// units of it), or nothing when there is none.
std::optional<std::string> StringProperty(Display* display, Window window, const char* name,
                                          long units) {
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  const bool read = XGetWindowProperty(display, window, atom, 0, units, False, XA_STRING, &type,
                                       &format, &count, &after, &value) == Success;
  std::optional<std::string> text;
  if (read && value != nullptr) text.emplace(reinterpret_cast<char*>(value), count);
  if (value != nullptr) XFree(value);
  return text;
}

}  // namespace

struct X11ImageCanvas::Connection {
  Display* display = nullptr;
  XErrorHandler previousErrors = nullptr;
  // Where the channels lie in a pixel: the window's visual's (an image of
  // a pixmap carries no masks of its own).
  unsigned long masks[3] = {0, 0, 0};
  ~Connection() {
    if (display == nullptr) return;
    XCloseDisplay(display);  // our pixmap and window with it
    XSetErrorHandler(previousErrors);
  }
};

X11ImageCanvas::X11ImageCanvas(std::unique_ptr<Connection> connection, unsigned long window,
                               unsigned long pixmap, int width, int height)
    : _connection(std::move(connection)),
      _window(window),
      _pixmap(pixmap),
      _width(width),
      _height(height) {}

X11ImageCanvas::~X11ImageCanvas() = default;

Result<std::unique_ptr<X11ImageCanvas>> X11ImageCanvas::open(const std::string& displayName,
                                                             unsigned long window,
                                                             void (*report)(const Error& error)) {
  auto connection = std::make_unique<Connection>();
  Result<Display*> connected = x11::Connect(displayName.c_str(), report);
  if (!connected) return connected.error();
  connection->display = *connected;
  Display* display = connection->display;
  const start_deadline::Wait wait;
  gFailed = false;
  connection->previousErrors = XSetErrorHandler(NoteError);
  // Without a window to draw for, one of our own as large as the screen,
  // never mapped by us: the helper maps it to grab the desktop around it.
  if (window == 0) {
    XSetWindowAttributes set{};
    set.override_redirect = True;
    const int screen = DefaultScreen(display);
    window = XCreateWindow(display, DefaultRootWindow(display), 0, 0,
                           static_cast<unsigned>(DisplayWidth(display, screen)),
                           static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect, &set);
  }
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || gFailed) {
    return Error("no window " + Hex(window) + " on the X display to draw a picture for");
  }
  const Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height),
                                      static_cast<unsigned>(attributes.depth));
  // Left by an earlier display mode on XScreenSaver's window, they would
  // crop a picture that sets none, or name it.
  XDeleteProperty(display, window, XInternAtom(display, kGeometryProperty, False));
  XDeleteProperty(display, window, XInternAtom(display, kNameProperty, False));
  XSync(display, False);
  if (gFailed) {
    return Error("cannot make a picture the size of window " + Hex(window) + " on the X display");
  }
  connection->masks[0] = attributes.visual->red_mask;
  connection->masks[1] = attributes.visual->green_mask;
  connection->masks[2] = attributes.visual->blue_mask;
  return std::unique_ptr<X11ImageCanvas>(new X11ImageCanvas(std::move(connection), window, pixmap,
                                                            attributes.width, attributes.height));
}

// The picture's part of the pixmap, from the property the helper left on
// the window; all of it when there is none or it does not fit.
X11ImageCanvas::Area X11ImageCanvas::drawnArea() const {
  Area whole{0, 0, _width, _height};
  const std::optional<std::string> value =
      StringProperty(_connection->display, _window, kGeometryProperty, 64);
  if (!value) return whole;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  const int parsed = XParseGeometry(value->c_str(), &x, &y, &width, &height);
  const bool all = (parsed & (XValue | YValue | WidthValue | HeightValue)) ==
                   (XValue | YValue | WidthValue | HeightValue);
  if (!all || x < 0 || y < 0 || width == 0 || height == 0 ||
      x + static_cast<long>(width) > _width || y + static_cast<long>(height) > _height) {
    return whole;
  }
  return Area{x, y, static_cast<int>(width), static_cast<int>(height)};
}

// Whether the helper says it drew the desktop. In a settings dialog's
// preview that is the part of the screen behind the dialog as it was before
// the dialog opened: on an empty desktop, black (a bare root).
bool X11ImageCanvas::drewDesktop() const {
  return StringProperty(_connection->display, _window, kNameProperty, 16) == "desktop";
}

Result<RgbaImage> X11ImageCanvas::read() {
  Display* display = _connection->display;
  const start_deadline::Wait wait;
  const Area area = drawnArea();
  XImage* image = XGetImage(display, _pixmap, area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr || gFailed) {
    if (image != nullptr) XDestroyImage(image);
    return Error("cannot read the picture back from the X server");
  }
  int shifts[3];
  int bits[3];
  for (int c = 0; c < 3; ++c) ChannelOf(_connection->masks[c], shifts[c], bits[c]);
  RgbaImage rgba;
  rgba.width = area.width;
  rgba.height = area.height;
  rgba.pixels.resize(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) *
                     4);
  std::uint8_t* out = rgba.pixels.data();
  // 32-bit pixels in this machine's byte order (every TrueColor server
  // here) are read straight from the rows; XGetPixel costs tens of
  // milliseconds on a 4K screen.
  const bool direct =
      image->bits_per_pixel == 32 &&
      (image->byte_order == LSBFirst) == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  for (int y = 0; y < area.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
    for (int x = 0; x < area.width; ++x) {
      const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
      for (int c = 0; c < 3; ++c) *out++ = Channel(pixel, shifts[c], bits[c]);
      *out++ = 255;
    }
  }
  XDestroyImage(image);
  // A black flag is no picture anyone recognises: the flag keeps its own,
  // as it does when the helper draws nothing.
  if (drewDesktop() && AllBlack(rgba)) {
    return Error("the desktop grabbed is all black (nothing behind the window to show)");
  }
  return rgba;
}
