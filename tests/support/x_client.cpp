#include "support/x_client.h"

#ifdef RYT_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "support/program_ends.h"
#include "support/readable_by.h"
#include "support/wait_until.h"
#endif

#ifdef RYT_HAVE_X11

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

Window window_of(const std::string& id) { return static_cast<Window>(std::strtoul(id.c_str(), nullptr, 10)); }

// Sends the window one of the WM_PROTOCOLS messages (the protocol's atom,
// then two words), as a window manager does; whether it was sent.
bool send_protocol(Display* display, Window window, Atom protocol, long first, long second) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(protocol);
  event.xclient.data.l[1] = first;
  event.xclient.data.l[2] = second;
  return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

// The test's one connection to the X server, told of every top-level window
// made, shown, hidden, moved or destroyed (the root's substructure), resized
// (each window's structure), renamed (each window's properties) and drawn (a
// damage record on each window), and of the root's own properties.
class XWatch {
 public:
  static XWatch& get() {
    static XWatch watch;
    return watch;
  }
  Display* display() const { return display_.get(); }
  Window root() const { return root_; }

  // Waits for the server's next word and takes every event it sent, true;
  // false when the deadline, or the end of a program `ends` watches, came
  // first.
  bool next_batch(std::chrono::steady_clock::time_point deadline, const ProgramEnds& ends) {
    Display* display = display_.get();
    while (!XPending(display)) {
      if (!ends.readable_by(ConnectionNumber(display), deadline)) return false;
    }
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      take(event);
    }
    // The new windows' damage records are in place before anything is
    // looked at again: a drawing after the look then wakes the next wait.
    XSync(display, False);
    return true;
  }

  // The window's drawings told so far, once everything the server has sent
  // up to now is taken.
  int drawings(Window window) {
    take_all();
    return drawings_[window];
  }

  // The times the window was shown told so far, likewise.
  int showings(Window window) {
    take_all();
    return showings_[window];
  }

  // The window's sizes told so far, likewise.
  std::vector<std::string> sizes(Window window) {
    take_all();
    return sizes_[window];
  }

  // Asks the program that owns the window for the answer its event loop
  // gives as it takes the question; the question's number.
  long ping(Window window) {
    send_protocol(display_.get(), window, ping_, ++pings_, static_cast<long>(window));
    XFlush(display_.get());
    return pings_;
  }
  bool answered(long ping) const { return pongs_.count(ping) != 0; }


 private:
  XWatch() : display_(XOpenDisplay(nullptr)) {
    Display* display = display_.get();
    if (!display) return;
    int error_base = 0;
    if (!XDamageQueryExtension(display, &damage_event_, &error_base)) {
      display_.reset();
      return;
    }
    watched_ = display;
    protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display, "_NET_WM_PING", False);
    bad_damage_ = error_base + BadDamage;
    previous_ = XSetErrorHandler(on_error);
    root_ = DefaultRootWindow(display);
    // The root's properties too: a window manager says there that it runs.
    XSelectInput(display, root_, SubstructureNotifyMask | PropertyChangeMask);
    Window unused = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root_, &unused, &unused, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes)) {
          note_size(children[i], attributes.width, attributes.height);
        }
        watch(children[i]);
      }
      if (children) XFree(children);
    }
    XSync(display, False);
  }

  // Takes every event the server has sent up to now.
  void take_all() {
    Display* display = display_.get();
    XSync(display, False);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      take(event);
    }
  }

  // Its own changes too (a size): a window manager's frame, which takes
  // the window in, hides them from the root.
  void watch(Window window) {
    if (damages_.count(window)) return;
    XSelectInput(display_.get(), window, PropertyChangeMask | StructureNotifyMask);
    damages_[window] = XDamageCreate(display_.get(), window, XDamageReportNonEmpty);
  }

  void note_size(Window window, int width, int height) {
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string>& told = sizes_[window];
    if (told.empty() || told.back() != size) told.push_back(size);
  }

  void take(const XEvent& event) {
    if (event.type == CreateNotify && event.xcreatewindow.parent == root_) {
      note_size(event.xcreatewindow.window, event.xcreatewindow.width, event.xcreatewindow.height);
      watch(event.xcreatewindow.window);
    } else if (event.type == ConfigureNotify && sizes_.count(event.xconfigure.window)) {
      note_size(event.xconfigure.window, event.xconfigure.width, event.xconfigure.height);
    } else if (event.type == MapNotify && event.xmap.event == root_) {
      ++showings_[event.xmap.window];
    } else if (event.type == DestroyNotify) {
      damages_.erase(event.xdestroywindow.window);  // the server drops its damage record with it
      sizes_.erase(event.xdestroywindow.window);    // a next window may get its id
    } else if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
               static_cast<Atom>(event.xclient.data.l[0]) == ping_) {
      // A program's answer to a ping, sent on to the root.
      pongs_.insert(event.xclient.data.l[1]);
    } else if (event.type == damage_event_ + XDamageNotify) {
      const auto& drawn = reinterpret_cast<const XDamageNotifyEvent&>(event);
      auto record = damages_.find(drawn.drawable);
      if (record == damages_.end() || record->second != drawn.damage) {
        // A record asked for once its window had gone, taken up late, lands
        // on the next window given that id, which has a record of its own:
        // each drawing would count twice.
        XDamageDestroy(display_.get(), drawn.damage);
        return;
      }
      // Emptied, the record reports the window's next drawing.
      XDamageSubtract(display_.get(), drawn.damage, None, None);
      ++drawings_[drawn.drawable];
    }
  }

  // A window may go at any moment: what was asked of it then fails, and the
  // look leaves it out. Other faults end the test as Xlib's own handler does.
  static int on_error(Display* display, XErrorEvent* error) {
    if (display == watched_ && (error->error_code == BadWindow || error->error_code == BadDrawable ||
                                error->error_code == BadMatch || error->error_code == bad_damage_)) {
      return 0;
    }
    return previous_ ? previous_(display, error) : 0;
  }

  DisplayPtr display_;
  Window root_ = None;
  int damage_event_ = 0;
  std::map<Window, Damage> damages_;
  std::map<Window, int> drawings_;
  std::map<Window, int> showings_;
  std::map<Window, std::vector<std::string>> sizes_;
  Atom protocols_ = None;
  Atom ping_ = None;
  long pings_ = 0;
  std::set<long> pongs_;
  static inline Display* watched_ = nullptr;
  static inline int bad_damage_ = -1;
  static inline XErrorHandler previous_ = nullptr;
};

// A window's name, as its _NET_WM_NAME or else its WM_NAME gives it; empty
// when it has none or has gone.
std::string name_of(Display* display, Window window) {
  std::string name;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    name.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  char* wm_name = nullptr;
  if (name.empty() && XFetchName(display, window, &wm_name) && wm_name) {
    name = wm_name;
    XFree(wm_name);
  }
  return name;
}

// The next event for the drag's own window, or false when none came before
// the deadline.
bool next_event(Display* display, std::chrono::steady_clock::time_point deadline, XEvent* event) {
  while (!XPending(display)) {
    if (!readable_by(ConnectionNumber(display), deadline)) return false;
  }
  XNextEvent(display, event);
  return true;
}

// The window's pixels in the rectangle from (x0, y0), as blue, green, red,
// row by row from the top (the whole window when width is 0); false when the
// window cannot be read.
bool read_window(const std::string& window, int x0, int y0, int width, int height, int* out_width,
                 int* out_height, std::vector<uint8_t>* bgr) {
  Display* display = XWatch::get().display();
  if (!display) return false;
  XWindowAttributes attributes;
  if (width == 0 && XGetWindowAttributes(display, window_of(window), &attributes)) {
    width = attributes.width;
    height = attributes.height;
  }
  XImage* image = nullptr;
  if (width > 0 && height > 0) {
    image = XGetImage(display, window_of(window), x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      AllPlanes, ZPixmap);
  }
  if (!image) return false;
  bgr->resize(static_cast<size_t>(width) * height * 3);
  uint8_t* to = bgr->data();
  // A read may come at every frame: the server's usual layout is copied
  // straight, any other through Xlib's own reader.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(image->data) + static_cast<size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = direct ? static_cast<unsigned long>(row[x * 4] | row[x * 4 + 1] << 8 | row[x * 4 + 2] << 16)
                                   : XGetPixel(image, x, y);
      for (int shift = 0; shift < 24; shift += 8) *to++ = static_cast<uint8_t>(pixel >> shift);
    }
  }
  XDestroyImage(image);
  *out_width = width;
  *out_height = height;
  return true;
}

}  // namespace

namespace {

// The wake of a wait on what the X server shows.
struct XWake {
  XWatch& watch;
  void operator()(std::chrono::steady_clock::time_point deadline, const ProgramEnds& ends) {
    watch.next_batch(deadline, ends);
  }
  std::string what() const { return "a change of the X server's windows"; }
};

}  // namespace

bool x_wait_until(const std::function<bool()>& holds, std::chrono::seconds limit, std::source_location where) {
  XWatch& watch = XWatch::get();
  // With no server to watch, nothing it shows can change.
  if (!watch.display()) return holds();
  return wait_until(holds, XWake{watch}, limit, where);
}

bool x_program_caught_up(const std::string& window, const std::function<bool()>& stop, std::chrono::seconds limit,
                         std::source_location where) {
  XWatch& watch = XWatch::get();
  if (!watch.display()) return false;
  // The answer to the first comes as the loop takes its events; the
  // second, asked once the first is answered, once the loop has come round
  // again, having acted on them and drawn what it draws for them.
  long ping = watch.ping(window_of(window));
  bool first = true;
  auto answered = [&] {
    if (stop() || !watch.answered(ping)) return stop();
    if (!first) return true;
    first = false;
    ping = watch.ping(window_of(window));
    return false;
  };
  return x_wait_until(answered, limit, where) && !stop();
}

int x_drawings(const std::string& window) {
  XWatch& watch = XWatch::get();
  return watch.display() ? watch.drawings(window_of(window)) : 0;
}

int x_showings(const std::string& window) {
  XWatch& watch = XWatch::get();
  return watch.display() ? watch.showings(window_of(window)) : 0;
}

std::vector<std::string> x_sizes(const std::string& window) {
  XWatch& watch = XWatch::get();
  return watch.display() ? watch.sizes(window_of(window)) : std::vector<std::string>{};
}

namespace {

// The shown windows below `parent` whose name matches, from the bottom of
// the stack up: its own children, and inside an unnamed one that does not
// match (a window manager's frame), the windows it holds.
void add_shown_windows(Display* display, Window parent, const std::regex& name, int depth,
                       std::vector<std::string>* ids) {
  Window unused = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &unused, &unused, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    std::string own = name_of(display, children[i]);
    if (std::regex_search(own, name)) {
      ids->push_back(std::to_string(children[i]));
    } else if (own.empty() && depth > 0) {
      add_shown_windows(display, children[i], name, depth - 1, ids);
    }
  }
  if (children) XFree(children);
}

}  // namespace

std::vector<std::string> x_shown_windows(const std::string& pattern) {
  std::vector<std::string> ids;
  XWatch& watch = XWatch::get();
  Display* display = watch.display();
  if (!display) return ids;
  // A manager's frame holds the window a level or two down.
  constexpr int FRAME_DEPTH = 2;
  add_shown_windows(display, watch.root(), std::regex(pattern, std::regex::extended), FRAME_DEPTH, &ids);
  return ids;
}

bool x_frame_extents(const std::string& window, int out[4]) {
  Display* display = XWatch::get().display();
  if (!display) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool told = XGetWindowProperty(display, window_of(window), XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4,
                                 False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
              type == XA_CARDINAL && format == 32 && count == 4;
  if (told) {
    const long* sides = reinterpret_cast<const long*>(data);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<int>(sides[i]);
  }
  if (data) XFree(data);
  return told;
}

std::vector<std::string> x_property(const std::string& window, const std::string& name) {
  std::vector<std::string> values;
  XWatch& watch = XWatch::get();
  Display* display = watch.display();
  if (!display) return values;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window of = window.empty() ? watch.root() : window_of(window);
  if (XGetWindowProperty(display, of, XInternAtom(display, name.c_str(), False), 0, 1024, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      format == 32) {
    const long* items = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (type != XA_ATOM) {
        values.push_back(std::to_string(static_cast<unsigned long>(items[i])));
        continue;
      }
      char* atom = XGetAtomName(display, static_cast<Atom>(items[i]));
      values.push_back(atom ? atom : "");
      if (atom) XFree(atom);
    }
  }
  if (data) XFree(data);
  return values;
}

bool x_window_manager_runs() { return x_property("", "_NET_SUPPORTING_WM_CHECK").size() == 1; }

bool x_geometry(const std::string& window, int out[4]) {
  Display* display = XWatch::get().display();
  XWindowAttributes attributes;
  if (!display || !XGetWindowAttributes(display, window_of(window), &attributes)) return false;
  // The place of the window's outer corner, its border's, on the screen.
  Window child = None;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(display, window_of(window), attributes.root, -attributes.border_width,
                             -attributes.border_width, &x, &y, &child)) {
    return false;
  }
  out[0] = x, out[1] = y, out[2] = attributes.width, out[3] = attributes.height;
  return true;
}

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

bool x_close_window(const std::string& window) {
  DisplayPtr owned(XOpenDisplay(nullptr));
  Display* display = owned.get();
  if (!display) return false;
  Window target = window_of(window);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // Sent only to a window that says it takes it, as a window manager does.
  Atom* taken = nullptr;
  int count = 0;
  bool takes = false;
  if (XGetWMProtocols(display, target, &taken, &count)) {
    takes = std::find(taken, taken + count, delete_window) != taken + count;
    XFree(taken);
  }
  if (!takes) return false;
  bool sent = send_protocol(display, target, delete_window, CurrentTime, 0);
  XSync(display, False);
  return sent;
}

void x_wake_waits() {
  // A connection of its own: the waiting thread's connection is not shared
  // across threads. Its window, made and gone, is the server's word.
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return;
  Window stir = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display.get(), stir);
  XSync(display.get(), False);
}
#else
// Without Xlib no window can be found, waited for, read or dropped on.
bool x_wait_until(const std::function<bool()>& holds, std::chrono::seconds, std::source_location) { return holds(); }
bool x_program_caught_up(const std::string&, const std::function<bool()>&, std::chrono::seconds, std::source_location) {
  return false;
}
std::vector<std::string> x_shown_windows(const std::string&) { return {}; }
bool x_geometry(const std::string&, int*) { return false; }
bool x_window_manager_runs() { return false; }
bool x_frame_extents(const std::string&, int*) { return false; }
std::vector<std::string> x_property(const std::string&, const std::string&) { return {}; }
int x_window_pixels(const std::string&, const uint8_t*, int, int, int, int) { return -1; }
bool x_window_picture(const std::string&, int*, int*, std::vector<uint8_t>*) { return false; }
std::string x_drop_file(const std::string&, int, int, const std::string&) { return "built without Xlib"; }
bool x_close_window(const std::string&) { return false; }
int x_drawings(const std::string&) { return 0; }
int x_showings(const std::string&) { return 0; }
std::vector<std::string> x_sizes(const std::string&) { return {}; }
void x_wake_waits() {}
#endif

bool x_program_caught_up(const std::string& window, std::chrono::seconds limit, std::source_location where) {
  return x_program_caught_up(window, [] { return false; }, limit, where);
}

std::string x_window(const std::string& pattern, std::chrono::seconds limit, std::source_location where) {
  std::string found;
  x_wait_until(
      [&] {
        std::vector<std::string> ids = x_shown_windows(pattern);
        if (!ids.empty()) found = ids.front();
        return !found.empty();
      },
      limit, where);
  return found;
}
