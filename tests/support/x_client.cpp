#include "support/x_client.h"

#ifdef RYT_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#endif

#ifdef RYT_HAVE_X11

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

Window window_of(const std::string& id) { return static_cast<Window>(std::strtoul(id.c_str(), nullptr, 10)); }

// The next event for the drag's own window, or false when none came before
// the deadline.
bool next_event(Display* display, std::chrono::steady_clock::time_point deadline, XEvent* event) {
  while (!XPending(display)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
  XNextEvent(display, event);
  return true;
}

// The window's pixels in the rectangle from (x0, y0), as blue, green, red,
// row by row from the top (the whole window when width is 0); false when the
// window cannot be read.
bool read_window(const std::string& window, int x0, int y0, int width, int height, int* out_width,
                 int* out_height, std::vector<uint8_t>* bgr) {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes;
  if (width == 0 && XGetWindowAttributes(display.get(), window_of(window), &attributes)) {
    width = attributes.width;
    height = attributes.height;
  }
  XImage* image = nullptr;
  if (width > 0 && height > 0) {
    image = XGetImage(display.get(), window_of(window), x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      AllPlanes, ZPixmap);
  }
  XSync(display.get(), False);
  XSetErrorHandler(old);
  if (!image) return false;
  bgr->resize(static_cast<size_t>(width) * height * 3);
  uint8_t* to = bgr->data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      for (int shift = 0; shift < 24; shift += 8) *to++ = static_cast<uint8_t>(pixel >> shift);
    }
  }
  XDestroyImage(image);
  *out_width = width;
  *out_height = height;
  return true;
}

}  // namespace

int x_window_pixels(const std::string& window, const uint8_t bgr[3], int x0, int y0, int x1, int y1) {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  if (!read_window(window, x0, y0, x1 - x0, y1 - y0, &width, &height, &pixels)) return -1;
  int n = 0;
  for (size_t at = 0; at < pixels.size(); at += 3) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(pixels[at + c] - bgr[c]) <= 2;
    n += near ? 1 : 0;
  }
  return n;
}

bool x_window_picture(const std::string& window, int* width, int* height, std::vector<uint8_t>* bgr) {
  return read_window(window, 0, 0, 0, 0, width, height, bgr);
}

std::string x_drop_file(const std::string& window, int x, int y, const std::string& path) {
  DisplayPtr owned(XOpenDisplay(nullptr));
  Display* display = owned.get();
  if (!display) return "no X display";
  Window target = window_of(window);
  Window root = DefaultRootWindow(display);
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  const Atom aware = atom("XdndAware"), selection = atom("XdndSelection"), uri_list = atom("text/uri-list");

  // A window that takes drops says so, with the protocol's version.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) !=
          Success ||
      count != 1) {
    if (data) XFree(data);
    return "the window is not XdndAware";
  }
  long version = std::min<long>(5, static_cast<long>(*reinterpret_cast<Atom*>(data)));
  XFree(data);

  int root_x = 0, root_y = 0;
  Window child = None;
  XTranslateCoordinates(display, target, root, x, y, &root_x, &root_y, &child);
  Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, source, PropertyChangeMask);
  XSetSelectionOwner(display, selection, source, CurrentTime);

  auto send = [&](const char* message, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  };
  send("XdndEnter", version << 24, static_cast<long>(uri_list), 0, 0);
  send("XdndPosition", 0, static_cast<long>(root_x) << 16 | root_y, CurrentTime,
       static_cast<long>(atom("XdndActionCopy")));

  // The window answers the position, then, after the drop, asks for the
  // file's name and says when it has finished.
  const std::string uris = "file://" + path + "\r\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool dropped = false;
  std::string fault = "the window never finished the drop";
  XEvent event;
  while (next_event(display, deadline, &event)) {
    if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus") && !dropped) {
      if (!(event.xclient.data.l[1] & 1)) {
        fault = "the window refused the drag";
        break;
      }
      send("XdndDrop", 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (event.type == SelectionRequest) {
      XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = None;
      if (request.target == uri_list) {
        XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      fault.clear();
      break;
    }
  }
  XDestroyWindow(display, source);
  XSync(display, False);
  return fault;
}
#else
// Without Xlib the window can be neither read nor dropped on.
int x_window_pixels(const std::string&, const uint8_t*, int, int, int, int) { return -1; }
bool x_window_picture(const std::string&, int*, int*, std::vector<uint8_t>*) { return false; }
std::string x_drop_file(const std::string&, int, int, const std::string&) { return "built without Xlib"; }
#endif
