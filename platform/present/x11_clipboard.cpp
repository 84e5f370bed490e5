#include "platform/present/x11_clipboard.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace kiv::present {

namespace {

uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// The largest piece of data sent in one property: bigger data goes INCR. Kept well under the server's request
// limit so that large transfers never depend on BIG-REQUESTS.
constexpr size_t incr_chunk = 256 * 1024;

struct Wanted {
  int type;
  Window window;
  const std::function<bool(const XEvent&)>* match;
};

Bool wanted_event(Display*, XEvent* event, XPointer arg) {
  const Wanted& w = *reinterpret_cast<const Wanted*>(arg);
  return event->type == w.type && event->xany.window == w.window && (*w.match)(*event);
}

bool is_text_target(const std::string& name) {
  return name == "UTF8_STRING" || name == win::clip_text || name == "text/plain";
}

}  // namespace

X11Clipboard::X11Clipboard(Display* display) : display_(display) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWEventMask, &attributes);
  const long max_request = XExtendedMaxRequestSize(display_) ? XExtendedMaxRequestSize(display_) : XMaxRequestSize(display_);
  max_chunk_ = std::min<size_t>(incr_chunk, size_t(max_request) * 4 - 1024);
}

X11Clipboard::~X11Clipboard() { XDestroyWindow(display_, window_); }

Atom X11Clipboard::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  const Atom a = XInternAtom(display_, name, False);
  atoms_[name] = a;
  return a;
}

std::string X11Clipboard::atom_name(Atom a) {
  if (a == None) return {};
  char* name = XGetAtomName(display_, a);
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
}

// Asks the server: another program may have taken the selection while its SelectionClear still waits in the
// queue.
bool X11Clipboard::own_selection_q() {
  if (owner_ && XGetSelectionOwner(display_, atom("CLIPBOARD")) != window_) {
    owner_ = false;
    owned_.put({});
    outgoing_.clear();
    ++sequence_;
  }
  return owner_;
}

bool X11Clipboard::wait_for(int type, const std::function<bool(const XEvent&)>& match, uint64_t deadline_ns,
                            XEvent* out) {
  Wanted wanted{type, window_, &match};
  for (;;) {
    if (XCheckIfEvent(display_, out, wanted_event, reinterpret_cast<XPointer>(&wanted))) return true;
    const uint64_t now = now_ns();
    if (now >= deadline_ns) return false;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    const int ms = static_cast<int>(std::min<uint64_t>((deadline_ns - now + 999999) / 1000000, 1000));
    if (poll(&fd, 1, ms) > 0) XEventsQueued(display_, QueuedAfterReading);
  }
}

Time X11Clipboard::server_time() {
  const Atom stamp = atom("KIV_TIMESTAMP");
  XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(display_);
  XEvent event;
  const std::function<bool(const XEvent&)> match = [stamp](const XEvent& e) { return e.xproperty.atom == stamp; };
  return wait_for(PropertyNotify, match, now_ns() + 1000000000u, &event) ? event.xproperty.time : CurrentTime;
}

namespace {

// A property's whole value, deleted as it is read; format-32 items are C longs as Xlib hands them over.
bool read_property(Display* d, Window w, Atom property, Atom* type, int* format, std::vector<uint8_t>* out) {
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 0x1FFFFFFF, True, AnyPropertyType, type, format, &items, &after, &data) !=
      Success)
    return false;
  const size_t unit = *format == 32 ? sizeof(long) : *format == 16 ? sizeof(short) : 1;
  out->assign(data, data + items * unit);
  if (data) XFree(data);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> X11Clipboard::convert(Atom target, Atom* type_out) {
  const Atom clipboard = atom("CLIPBOARD");
  const Atom property = atom("KIV_SELECTION");
  const uint64_t deadline = now_ns() + uint64_t(read_timeout_ms_) * 1000000u;
  XDeleteProperty(display_, window_, property);
  XConvertSelection(display_, clipboard, target, property, window_, CurrentTime);
  XFlush(display_);
  XEvent event;
  const std::function<bool(const XEvent&)> notified = [clipboard, target](const XEvent& e) {
    return e.xselection.selection == clipboard && e.xselection.target == target;
  };
  if (!wait_for(SelectionNotify, notified, deadline, &event) || event.xselection.property == None) return std::nullopt;
  Atom type;
  int format;
  std::vector<uint8_t> data;
  if (!read_property(display_, window_, property, &type, &format, &data)) return std::nullopt;
  if (type == atom("INCR")) {
    // The owner sends pieces, each after we delete the last; an empty piece ends the transfer.
    data.clear();
    const std::function<bool(const XEvent&)> new_piece = [property](const XEvent& e) {
      return e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
    };
    for (;;) {
      if (!wait_for(PropertyNotify, new_piece, deadline, &event)) return std::nullopt;
      std::vector<uint8_t> piece;
      if (!read_property(display_, window_, property, &type, &format, &piece)) return std::nullopt;
      if (type == None) continue;  // the notice of the INCR property itself, already read
      if (piece.empty()) break;
      data.insert(data.end(), piece.begin(), piece.end());
    }
    XFlush(display_);
  }
  if (type_out) *type_out = type;
  return data;
}

std::optional<std::vector<std::string>> X11Clipboard::foreign_types() {
  if (XGetSelectionOwner(display_, atom("CLIPBOARD")) == None) return std::vector<std::string>{};
  Atom type = None;
  std::optional<std::vector<uint8_t>> data = convert(atom("TARGETS"), &type);
  if (!data) return std::nullopt;
  std::vector<std::string> out;
  auto add = [&out](std::string name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  const size_t count = data->size() / sizeof(long);
  for (size_t i = 0; i < count; ++i) {
    long a;
    std::memcpy(&a, data->data() + i * sizeof(long), sizeof a);
    const std::string name = atom_name(static_cast<Atom>(a));
    if (name == "UTF8_STRING" || name == win::clip_text) add(std::string(win::clip_text));
    else if (name != "TARGETS" && name != "TIMESTAMP" && name != "MULTIPLE" && name != "SAVE_TARGETS") add(name);
  }
  return out;
}

void X11Clipboard::tell_loop_of_queued_events() {
  if (queued_fd_ < 0 || XQLength(display_) == 0) return;
  const uint64_t one = 1;
  if (write(queued_fd_, &one, sizeof one) < 0) {
  }  // already readable
}

std::optional<std::vector<std::string>> X11Clipboard::types() {
  if (own_selection_q()) return owned_.types();
  std::optional<std::vector<std::string>> out = foreign_types();
  tell_loop_of_queued_events();
  return out;
}

std::optional<std::vector<uint8_t>> X11Clipboard::fetch(std::string_view type) {
  if (own_selection_q()) return owned_.fetch(type);
  std::optional<std::vector<uint8_t>> out;
  if (type == win::clip_text) {
    out = convert(atom("UTF8_STRING"), nullptr);
    if (!out) out = convert(atom(std::string(win::clip_text).c_str()), nullptr);
  } else {
    out = convert(atom(std::string(type).c_str()), nullptr);
  }
  tell_loop_of_queued_events();
  return out;
}

bool X11Clipboard::put(win::Clip clip) {
  owned_.put(std::move(clip));
  ++sequence_;
  const Atom clipboard = atom("CLIPBOARD");
  owned_since_ = server_time();
  XSetSelectionOwner(display_, clipboard, window_, owned_since_);
  owner_ = XGetSelectionOwner(display_, clipboard) == window_;
  outgoing_.clear();
  XFlush(display_);
  return owner_;
}

std::vector<Atom> X11Clipboard::offered_targets() {
  std::vector<Atom> out{atom("TARGETS"), atom("TIMESTAMP")};
  for (const win::ClipFormat& f : owned_.held()) {
    if (f.type == win::clip_text) {
      for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) out.push_back(atom(name));
    } else {
      out.push_back(atom(f.type.c_str()));
    }
  }
  return out;
}

const win::ClipFormat* X11Clipboard::owned_format_for(Atom target) {
  const std::string name = atom_name(target);
  for (const win::ClipFormat& f : owned_.held())
    if (f.type == name || (f.type == win::clip_text && is_text_target(name))) return &f;
  return nullptr;
}

bool X11Clipboard::answer_target(Window requestor, Atom property, Atom target) {
  if (target == atom("TARGETS")) {
    const std::vector<Atom> targets = offered_targets();
    std::vector<long> values(targets.begin(), targets.end());
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    return true;
  }
  if (target == atom("TIMESTAMP")) {
    const long stamp = static_cast<long>(owned_since_);
    XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    return true;
  }
  const win::ClipFormat* f = owned_format_for(target);
  if (!f) return false;
  if (f->bytes.size() > max_chunk_) {
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(f->bytes.size());
    XChangeProperty(display_, requestor, property, atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    outgoing_.push_back({requestor, property, target, f->bytes, 0});
    return true;
  }
  XChangeProperty(display_, requestor, property, target, 8, PropModeReplace, f->bytes.data(),
                  static_cast<int>(f->bytes.size()));
  return true;
}

void X11Clipboard::serve_request(const XSelectionRequestEvent& request) {
  // Obsolete requestors name no property: the target stands for it.
  const Atom property = request.property == None ? request.target : request.property;
  const bool ok = owner_ && request.selection == atom("CLIPBOARD") &&
                  (request.time == CurrentTime || request.time >= owned_since_) &&
                  answer_target(request.requestor, property, request.target);
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display_;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = ok ? property : None;
  reply.xselection.time = request.time;
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

void X11Clipboard::continue_outgoing(const XPropertyEvent& event) {
  for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
    if (it->requestor != event.window || it->property != event.atom) continue;
    const size_t n = std::min(max_chunk_, it->bytes.size() - it->offset);
    XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace, it->bytes.data() + it->offset,
                    static_cast<int>(n));
    it->offset += n;
    if (n == 0) {  // the empty piece went out: the transfer is over
      XSelectInput(display_, it->requestor, NoEventMask);
      outgoing_.erase(it);
    }
    XFlush(display_);
    return;
  }
}

bool X11Clipboard::handle_event(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      if (event.xselectionrequest.owner != window_) return false;
      serve_request(event.xselectionrequest);
      return true;
    case SelectionClear:
      if (event.xselectionclear.window != window_ || event.xselectionclear.selection != atom("CLIPBOARD")) return false;
      owner_ = false;
      owned_.put({});
      outgoing_.clear();
      ++sequence_;
      return true;
    case PropertyNotify:
      if (event.xproperty.state != PropertyDelete || outgoing_.empty()) return event.xproperty.window == window_;
      continue_outgoing(event.xproperty);
      return true;
    default: return false;
  }
}

void X11Clipboard::hand_over_to_manager() {
  const Atom manager = atom("CLIPBOARD_MANAGER");
  if (!owner_ || owned_.held().empty() || XGetSelectionOwner(display_, manager) == None) return;
  XConvertSelection(display_, manager, atom("SAVE_TARGETS"), atom("KIV_SAVED"), window_, CurrentTime);
  XFlush(display_);
  const uint64_t deadline = now_ns() + 1000000000u;
  // The manager asks for every target while we wait for its answer; nothing else matters any more.
  while (now_ns() < deadline) {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionNotify && event.xselection.selection == manager) return;
      handle_event(event);
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, 50);
  }
}

}  // namespace kiv::present
