#pragma once
// The clipboard as the X CLIPBOARD selection. Writing takes the selection for a hidden window and keeps the
// data in the process, served from the message loop (TARGETS, TIMESTAMP, UTF8_STRING and
// text/plain;charset=utf-8 for text, every other type by its own name, INCR for data larger than one request).
// Reading another program's selection converts it into a property of the hidden window and waits at most two
// seconds for it, INCR included; only the events of that transfer are taken, every other event stays queued.
// At exit, data we still own goes to a clipboard manager (SAVE_TARGETS), waiting one second at most.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/clipboard_store.h"

namespace kiv::present {

class X11Clipboard final : public win::ClipboardStore {
 public:
  explicit X11Clipboard(Display* display);
  ~X11Clipboard() override;

  std::optional<std::vector<std::string>> types() override;
  std::optional<std::vector<uint8_t>> fetch(std::string_view type) override;
  bool put(win::Clip clip) override;
  uint32_t sequence() const override { return sequence_; }

  // The loop's share: answers whether the event was the clipboard's.
  bool handle_event(const XEvent& event);
  // Hands owned data to a clipboard manager, if one runs (at exit).
  void hand_over_to_manager();
  // How long a read waits for the owner (tests shorten it).
  void set_read_timeout_ms(int ms) { read_timeout_ms_ = ms; }
  // A descriptor made readable when a read leaves other events in Xlib's queue, so the loop still serves them.
  void set_queued_fd(int fd) { queued_fd_ = fd; }

 private:
  struct Outgoing {  // an INCR transfer to a requestor
    Window requestor;
    Atom property;
    Atom type;
    std::vector<uint8_t> bytes;
    size_t offset = 0;
  };

  Atom atom(const char* name);
  std::string atom_name(Atom a);
  bool own_selection_q();
  Time server_time();
  // Waits for an event of `type` on the hidden window that `match` accepts, until the deadline.
  bool wait_for(int type, const std::function<bool(const XEvent&)>& match, uint64_t deadline_ns, XEvent* out);
  std::optional<std::vector<uint8_t>> convert(Atom target, Atom* type_out);
  std::optional<std::vector<std::string>> foreign_types();
  void serve_request(const XSelectionRequestEvent& request);
  bool answer_target(Window requestor, Atom property, Atom target);
  void continue_outgoing(const XPropertyEvent& event);
  std::vector<Atom> offered_targets();
  const win::ClipFormat* owned_format_for(Atom target);
  void tell_loop_of_queued_events();

  Display* display_;
  Window window_;
  win::InProcessClipboard owned_;
  bool owner_ = false;
  Time owned_since_ = CurrentTime;
  uint32_t sequence_ = 0;
  int read_timeout_ms_ = 2000;
  int queued_fd_ = -1;
  size_t max_chunk_;
  std::vector<Outgoing> outgoing_;
  std::map<std::string, Atom> atoms_;
};

}  // namespace kiv::present
