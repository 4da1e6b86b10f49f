/*
 * Pastes from the X clipboard as an ordinary client would, and turns a pasted image file into
 * blue, green, red pixels. convert() does the exchange on a connection and window of its own, with
 * take_property() emptying the property the owner writes to. x_paste() and x_paste_targets() then
 * open a second connection just to name atoms, which works because atom numbers belong to the
 * server, not to a connection. Without X11 the clipboard calls report nothing, while
 * pasted_picture() is built either way.
 */
#include "support/x_paste.h"

#ifdef RYT_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

#include "support/readable_by.h"

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The next event for the window of its own, or false at the deadline.
bool next_event(Display* display, std::chrono::steady_clock::time_point deadline, XEvent* event) {
  // XPending also sends the requests still buffered, so the owner is asked before the wait begins.
  // It is asked again after each wake, since readable bytes need not make a whole event.
  while (!XPending(display)) {
    if (!readable_by(ConnectionNumber(display), deadline)) return false;
  }
  XNextEvent(display, event);
  return true;
}

// Reads the property and deletes it, which calls for the next piece.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<long> items;     // format 32 (Xlib hands them as longs)
  std::vector<uint8_t> bytes;  // format 8
};
// The length counts 32-bit units, so one call takes up to 0x7FFFFFFC bytes. A property that is not
// there leaves the type None and both lists empty.
Property take_property(Display* display, Window window, Atom property) {
  Property out;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &out.type, &out.format,
                         &count, &after, &data) == Success &&
      data) {
    if (out.format == 32) {
      const long* longs = reinterpret_cast<const long*>(data);
      out.items.assign(longs, longs + count);
    } else if (out.format == 8) {
      out.bytes.assign(data, data + count);
    }
  }
  if (data) XFree(data);
  return out;
}

// Asks the clipboard's owner to convert it to the target into a property
// of a window of the test's own; the whole answer, false when none came.
bool convert(const std::string& target, std::chrono::seconds limit, Property* answer, bool* in_pieces) {
  // Closing the connection destroys the window and its property, so no return below has to tidy
  // up.
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  Display* d = display.get();
  // One deadline covers the whole exchange; a new piece does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // Watched before anything is asked: no piece's arrival goes unseen.
  XSelectInput(d, window, PropertyChangeMask);
  const Atom property = XInternAtom(d, "RYT_TEST_PASTE", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target.c_str(), False), property, window,
                    CurrentTime);
  XEvent event;
  // This also drops the notice of the owner writing the first answer. Left in the queue, it would
  // look like a piece below, and the empty property read for it would end the paste early.
  do {
    if (!next_event(d, deadline, &event)) return false;
  } while (event.type != SelectionNotify);
  // None means that the owner refused the target or that nobody owns the clipboard.
  if (event.xselection.property == None) return false;
  *answer = take_property(d, window, property);
  *in_pieces = answer->type == incr;
  if (!*in_pieces) return true;
  // The pieces: each new value is read and deleted, until an empty one.
  answer->bytes.clear();
  for (;;) {
    if (!next_event(d, deadline, &event)) return false;
    // Each deletion by take_property() raises a PropertyNotify too, with the state PropertyDelete;
    // only a new value is a piece.
    if (event.type != PropertyNotify || event.xproperty.atom != property || event.xproperty.state != PropertyNewValue)
      continue;
    Property piece = take_property(d, window, property);
    if (piece.bytes.empty()) break;
    // The first answer's type was INCR itself; the data's real type comes with the pieces.
    answer->type = piece.type;
    answer->bytes.insert(answer->bytes.end(), piece.bytes.begin(), piece.bytes.end());
  }
  return true;
}

std::string atom_name(Display* display, Atom atom) {
  char* name = XGetAtomName(display, atom);
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
}

}  // namespace

bool x_paste(const std::string& target, XPaste* paste, std::chrono::seconds limit) {
  Property answer;
  if (!convert(target, limit, &answer, &paste->in_pieces)) return false;
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return false;
  paste->type = atom_name(display.get(), answer.type);
  paste->bytes = std::move(answer.bytes);
  return true;
}

std::vector<std::string> x_paste_targets(std::chrono::seconds limit) {
  Property answer;
  bool in_pieces = false;
  std::vector<std::string> names;
  if (!convert("TARGETS", limit, &answer, &in_pieces) || answer.type != XA_ATOM) return names;
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return names;
  for (long atom : answer.items) names.push_back(atom_name(display.get(), static_cast<Atom>(atom)));
  return names;
}

unsigned long x_clipboard_owner() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return 0;
  return XGetSelectionOwner(display.get(), XInternAtom(display.get(), "CLIPBOARD", False));
}

#else

bool x_paste(const std::string&, XPaste*, std::chrono::seconds) { return false; }
std::vector<std::string> x_paste_targets(std::chrono::seconds) { return {}; }
unsigned long x_clipboard_owner() { return 0; }

#endif

#ifdef RYT_HAVE_STB
#include <stb_image.h>
#endif

#include <cstdlib>
#include <cstring>

bool pasted_picture(const std::vector<uint8_t>& file, PastedPicture* picture) {
  static const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size is tested first, so a file shorter than the signature is not read past its end.
  if (file.size() < sizeof PNG_SIGNATURE || std::memcmp(file.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) {
    return read_bmp_picture(file, picture);
  }
#ifdef RYT_HAVE_STB
  int width = 0, height = 0, channels = 0;
  uint8_t* rgb = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 3);
  if (!rgb) return false;
  picture->width = width;
  picture->height = height;
  // Widened before multiplying, so a large picture does not overflow int.
  picture->bgr.resize(static_cast<size_t>(width) * height * 3);
  // stb gives red first: 10, 20, 30 becomes 30, 20, 10.
  for (size_t i = 0; i < picture->bgr.size(); i += 3) {
    picture->bgr[i] = rgb[i + 2];
    picture->bgr[i + 1] = rgb[i + 1];
    picture->bgr[i + 2] = rgb[i];
  }
  stbi_image_free(rgb);
  return true;
#else
  return false;
#endif
}
