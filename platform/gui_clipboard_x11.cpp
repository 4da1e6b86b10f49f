// The picture on the X clipboard. The connection is XCB's, not Xlib's:
// Xlib's error handler is one for the whole process (SDL's window code sets
// it), and a program that goes away in the middle of a paste makes the
// server answer our next request with an error, which XCB hands to this
// thread as one more event.
#include "platform/gui_clipboard_x11.h"

#ifdef RYT_HAVE_X_CLIPBOARD

#include <fcntl.h>
#include <poll.h>
#include <stb_image_write.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/bytes.h"
#include "platform/display.h"

namespace {

// The atoms the owner speaks in, interned once a connection. The last names
// the property of the hidden window whose change tells the server's time.
enum AtomName { CLIPBOARD, TARGETS, TIMESTAMP, INCR, IMAGE_PNG, IMAGE_BMP, OWN_TIME, ATOM_COUNT };
constexpr const char* ATOM_NAMES[ATOM_COUNT] = {"CLIPBOARD", "TARGETS",   "TIMESTAMP",          "INCR",
                                                "image/png", "image/bmp", "_RYT_CLIPBOARD_TIME"};

// The fixed part of a ChangeProperty request; the rest of it carries data.
constexpr uint32_t CHANGE_PROPERTY_HEADER = 24;
constexpr int DIB_BITS = 24;
constexpr size_t EVENT_SIZE = 32;  // what SendEvent carries

// The picture in the forms a paste may ask for.
struct Picture {
  std::vector<uint8_t> png;
  std::vector<uint8_t> bmp;
};

// A picture going to a requestor in pieces: each piece goes once the
// requestor has deleted the property that held the one before, and an
// empty piece ends it.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t target;
  std::shared_ptr<const Picture> picture;  // keeps data alive after a new offer
  const std::vector<uint8_t>* data;
  size_t sent;
};

struct Owner {
  std::mutex mutex;
  std::condition_variable answered;
  // Between the GUI thread and the owner's thread, under the mutex: the
  // offers asked for, the last one answered and how, the stop.
  std::shared_ptr<const Picture> asked;
  uint64_t asks = 0, answers = 0;
  bool owned = false;
  bool stop = false, ended = false;
  // Made before the thread starts, closed after it has ended.
  std::thread thread;
  int wake[2] = {-1, -1};
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t atoms[ATOM_COUNT] = {};
  size_t piece = 0;  // the most bytes of a picture one request carries
  // The owner's thread alone: the offer waiting for the server's time, the
  // picture on the clipboard and since when, the transfers in pieces.
  uint64_t taking = 0;
  std::shared_ptr<const Picture> pending;
  std::shared_ptr<const Picture> offered;
  xcb_timestamp_t since = 0;
  std::vector<Transfer> transfers;
};

// Never destroyed: a run that ends without the stop leaves the thread
// running until the process goes.
Owner& owner() {
  static Owner* o = new Owner;
  return *o;
}

// ---------------------------------------------------------------------------
// The picture's forms

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// The PNG and the BMP file of a bottom-up 24-bit DIB; false when the DIB is
// not one, or lacks rows.
bool make_picture(const std::vector<uint8_t>& dib, Picture* picture) {
  if (dib.size() < DISPLAY_BMP_INFO_HEADER_SIZE) return false;
  const auto width = static_cast<int32_t>(le_get32(&dib[4]));
  const auto height = static_cast<int32_t>(le_get32(&dib[8]));
  if (width <= 0 || height <= 0 || le_get16(&dib[14]) != DIB_BITS || le_get32(&dib[16]) != 0) return false;
  const size_t row = display_dib_row_bytes(width, DIB_BITS);
  const size_t image = row * static_cast<size_t>(height);
  if (dib.size() - DISPLAY_BMP_INFO_HEADER_SIZE < image) return false;
  // PNG rows go from the top, red first.
  const size_t line = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> rgb(line * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* from = &dib[DISPLAY_BMP_INFO_HEADER_SIZE + static_cast<size_t>(height - 1 - y) * row];
    uint8_t* to = &rgb[static_cast<size_t>(y) * line];
    for (int32_t x = 0; x < width; ++x) {
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
  }
  if (!stbi_write_png_to_func(append_bytes, &picture->png, width, height, 3, rgb.data(), static_cast<int>(line))) {
    return false;
  }
  picture->bmp.resize(DISPLAY_BMP_FILE_HEADER_SIZE);
  display_bmp_file_header(picture->bmp.data(), static_cast<uint32_t>(image));
  picture->bmp.insert(picture->bmp.end(), dib.begin(), dib.begin() + DISPLAY_BMP_INFO_HEADER_SIZE + image);
  return true;
}

// ---------------------------------------------------------------------------
// The owner's thread

void send_notify(Owner& o, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  char event[EVENT_SIZE] = {};
  std::memcpy(event, &notify, sizeof notify);
  xcb_send_event(o.connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
}

void watch_requestor(Owner& o, xcb_window_t requestor, bool watched) {
  const uint32_t events = watched ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0;
  xcb_change_window_attributes(o.connection, requestor, XCB_CW_EVENT_MASK, &events);
}

void forget_transfers(Owner& o, xcb_window_t requestor) {
  std::erase_if(o.transfers, [&](const Transfer& t) { return t.requestor == requestor; });
}

void give(Owner& o, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_connection_t* c = o.connection;
  const xcb_atom_t target = request.target;
  if (target == o.atoms[TARGETS]) {
    const xcb_atom_t targets[] = {o.atoms[TARGETS], o.atoms[TIMESTAMP], o.atoms[IMAGE_PNG], o.atoms[IMAGE_BMP]};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(std::size(targets)), targets);
    return;
  }
  if (target == o.atoms[TIMESTAMP]) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1, &o.since);
    return;
  }
  const std::vector<uint8_t>& data = target == o.atoms[IMAGE_PNG] ? o.offered->png : o.offered->bmp;
  if (data.size() <= o.piece) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, target, 8,
                        static_cast<uint32_t>(data.size()), data.data());
    return;
  }
  // Too large for one request: the requestor is told the size (a lower
  // bound) under INCR, and its deletes call for the pieces. It is watched
  // before the property changes, so that no delete goes unseen.
  std::erase_if(o.transfers,
                [&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
  watch_requestor(o, request.requestor, true);
  const uint32_t size = static_cast<uint32_t>(data.size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, o.atoms[INCR], 32, 1, &size);
  o.transfers.push_back(Transfer{request.requestor, property, target, o.offered, &data, 0});
}

void answer_request(Owner& o, const xcb_selection_request_event_t& request) {
  // A requestor of the oldest kind names no property: the target's own.
  const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  const xcb_atom_t target = request.target;
  const bool known = target == o.atoms[TARGETS] || target == o.atoms[TIMESTAMP] || target == o.atoms[IMAGE_PNG] ||
                     target == o.atoms[IMAGE_BMP];
  const bool given = request.selection == o.atoms[CLIPBOARD] && o.offered && known;
  if (given) give(o, request, property);
  send_notify(o, request, given ? property : static_cast<xcb_atom_t>(XCB_NONE));
}

// The requestor deleted a property: the next piece of its transfer, or the
// empty one that ends it.
void next_piece(Owner& o, const xcb_property_notify_event_t& event) {
  auto at = std::find_if(o.transfers.begin(), o.transfers.end(), [&](const Transfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (at == o.transfers.end()) return;
  Transfer& t = *at;
  const size_t length = std::min(o.piece, t.data->size() - t.sent);
  xcb_change_property(o.connection, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.target, 8,
                      static_cast<uint32_t>(length), t.data->data() + t.sent);
  t.sent += length;
  if (length > 0) return;
  const xcb_window_t requestor = t.requestor;
  o.transfers.erase(at);
  const bool more = std::any_of(o.transfers.begin(), o.transfers.end(),
                                [&](const Transfer& other) { return other.requestor == requestor; });
  if (!more) watch_requestor(o, requestor, false);
}

bool owns_clipboard(Owner& o) {
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      o.connection, xcb_get_selection_owner(o.connection, o.atoms[CLIPBOARD]), nullptr);
  const bool owned = reply && reply->owner == o.window;
  std::free(reply);
  return owned;
}

// The server's time came with the change of the hidden window's property:
// the clipboard is taken as of then (a selection taken at "now" may lose to
// an older request still on its way).
void take_clipboard(Owner& o, xcb_timestamp_t time) {
  xcb_set_selection_owner(o.connection, o.window, o.atoms[CLIPBOARD], time);
  const bool owned = owns_clipboard(o);
  if (owned) {
    o.offered = std::move(o.pending);
    o.since = time;
  }
  o.pending.reset();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.owned = owned;
  o.answers = o.taking;
  o.taking = 0;
  o.answered.notify_all();
}

void handle(Owner& o, const xcb_generic_event_t& event) {
  switch (event.response_type & ~0x80) {
    case 0:  // an error: a requestor gone in the middle of its paste
      forget_transfers(o, reinterpret_cast<const xcb_generic_error_t&>(event).resource_id);
      break;
    case XCB_SELECTION_REQUEST:
      answer_request(o, reinterpret_cast<const xcb_selection_request_event_t&>(event));
      break;
    case XCB_SELECTION_CLEAR:
      // Another program took the clipboard; one that took it before this
      // program took it back leaves its word behind in the queue.
      if (!owns_clipboard(o)) o.offered.reset();
      break;
    case XCB_DESTROY_NOTIFY:
      forget_transfers(o, reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
      break;
    case XCB_PROPERTY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notify.window == o.window) {
        if (notify.atom == o.atoms[OWN_TIME] && o.taking) take_clipboard(o, notify.time);
      } else if (notify.state == XCB_PROPERTY_DELETE) {
        next_piece(o, notify);
      }
      break;
    }
    default:
      break;
  }
}

void serve(Owner& o) {
  xcb_connection_t* c = o.connection;
  for (;;) {
    bool take = false;
    {
      std::lock_guard<std::mutex> lock(o.mutex);
      if (o.stop) break;
      if (o.taking == 0 && o.asks > o.answers) {
        o.taking = o.asks;
        o.pending = o.asked;
        take = true;
      }
    }
    // Appending nothing changes the property all the same, and the event
    // it brings carries the server's time.
    if (take) xcb_change_property(c, XCB_PROP_MODE_APPEND, o.window, o.atoms[OWN_TIME], XCB_ATOM_STRING, 8, 0, nullptr);
    // Every event read so far, those read while a reply was waited for too.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      handle(o, *event);
      std::free(event);
    }
    if (xcb_flush(c) <= 0) break;
    if (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
      handle(o, *event);
      std::free(event);
      continue;
    }
    pollfd waits[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {o.wake[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) break;
    char drained[64];
    while (read(o.wake[0], drained, sizeof drained) > 0) {
    }
  }
  std::lock_guard<std::mutex> lock(o.mutex);
  o.ended = true;
  o.answered.notify_all();
}

void wake(Owner& o) {
  const char byte = 1;
  ssize_t written = write(o.wake[1], &byte, 1);
  (void)written;  // a full pipe wakes the thread as well
}

// ---------------------------------------------------------------------------
// The GUI thread

void close_connection(Owner& o) {
  if (o.connection) xcb_disconnect(o.connection);  // the window and the selection go with it
  o.connection = nullptr;
  for (int& fd : o.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  o.pending.reset();
  o.offered.reset();
  o.transfers.clear();
  o.taking = 0;
  std::lock_guard<std::mutex> lock(o.mutex);
  o.asked.reset();
  o.answers = o.asks;
  o.stop = o.ended = false;
}

// The connection, the hidden window and the atoms; the thread is started by
// the caller.
bool connect(Owner& o, std::string* reason) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    *reason = "The clipboard takes a picture only on an X display, and DISPLAY names none.";
    return false;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    *reason = "The X display " + std::string(display) + " cannot be opened.";
    return false;
  }
  o.connection = c;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  o.window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, o.window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  xcb_intern_atom_cookie_t cookies[ATOM_COUNT];
  for (int i = 0; i < ATOM_COUNT; ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(ATOM_NAMES[i])), ATOM_NAMES[i]);
  }
  bool interned = true;
  for (int i = 0; i < ATOM_COUNT; ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
    interned = interned && reply;
    if (reply) o.atoms[i] = reply->atom;
    std::free(reply);
  }
  // The plain largest request, not the one BIG-REQUESTS allows: the size
  // every server takes.
  o.piece = static_cast<size_t>(setup->maximum_request_length) * 4 - CHANGE_PROPERTY_HEADER;
  if (!interned || pipe2(o.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close_connection(o);
    *reason = "The X display " + std::string(display) + " does not answer.";
    return false;
  }
  return true;
}

}  // namespace

bool gui_clipboard_x11_offer(const std::vector<uint8_t>& dib, std::string* reason) {
  auto picture = std::make_shared<Picture>();
  if (!make_picture(dib, picture.get())) {
    *reason = "The picture cannot be written as PNG.";
    return false;
  }
  Owner& o = owner();
  bool ended;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    ended = o.ended;
  }
  // A connection the server closed is made anew.
  if (o.thread.joinable() && ended) {
    o.thread.join();
    close_connection(o);
  }
  if (!o.thread.joinable()) {
    if (!connect(o, reason)) return false;
    o.thread = std::thread(serve, std::ref(o));
  }
  std::unique_lock<std::mutex> lock(o.mutex);
  o.asked = std::move(picture);
  const uint64_t ask = ++o.asks;
  wake(o);
  o.answered.wait(lock, [&] { return o.answers >= ask || o.ended; });
  if (o.answers < ask) {
    *reason = "The connection to the X display was lost.";
    return false;
  }
  if (!o.owned) *reason = "The X server gave the clipboard to another program.";
  return o.owned;
}

void gui_clipboard_x11_stop() {
  Owner& o = owner();
  if (!o.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    o.stop = true;
  }
  wake(o);
  o.thread.join();
  close_connection(o);
}

#else

bool gui_clipboard_x11_offer(const std::vector<uint8_t>&, std::string* reason) {
  *reason = "This build of the program puts no picture on the clipboard.";
  return false;
}

void gui_clipboard_x11_stop() {}

#endif
