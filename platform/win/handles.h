#pragma once
// Handles of the Win32-shaped layer: one 32-bit id type per kind, and the table that owns what they name.
//
// An id packs a slot index (bits 0-15), the kind (bits 16-19) and the slot's generation (bits 20-30); bit 31
// stays clear so that an id read back as a 32-bit integer is positive, and 0 is the null handle. Releasing
// a slot bumps its generation, so a stale id, or the id of another kind, finds nothing: a lookup answers
// null and the caller fails as Windows does (error 1400 for a window). A slot whose generation is used up is
// retired rather than wrapped, so an id is never issued twice.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace kiv::win {

template <class Tag>
struct Handle {
  uint32_t value = 0;
  constexpr Handle() = default;
  constexpr explicit Handle(uint32_t v) : value(v) {}
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(Handle, Handle) = default;
};

// Kinds of handle. The number is part of every id of the kind.
enum class HandleKind : uint32_t {
  window = 1,
  monitor = 2,
  defer_batch = 3,
  device_context = 4,
  gdi_object = 5,
  cursor = 6,
  menu = 7,
  global_memory = 14,  // the clipboard's movable memory (clipboard.h), far from the kinds added in order
};

using HWND = Handle<struct WindowTag>;
using HMONITOR = Handle<struct MonitorTag>;
using HDWP = Handle<struct DeferBatchTag>;
using HDC = Handle<struct DeviceContextTag>;
using HBRUSH = Handle<struct BrushTag>;
using HFONT = Handle<struct FontTag>;
using HCURSOR = Handle<struct CursorTag>;
// As on Windows, an icon is usable wherever a cursor is: one table holds both (cursor.h).
using HICON = HCURSOR;
using HMENU = Handle<struct MenuTag>;
using HINSTANCE = Handle<struct InstanceTag>;

namespace handle_bits {
constexpr uint32_t index_bits = 16;
constexpr uint32_t kind_shift = 16;
constexpr uint32_t generation_shift = 20;
constexpr uint32_t max_generation = 0x7FF;
constexpr uint32_t max_slots = 1u << index_bits;
}  // namespace handle_bits

// Owns the objects of one kind, each shared so that a call still running on an object keeps it alive after
// its handle was released.
template <class Id, class T>
class HandleTable {
 public:
  explicit HandleTable(HandleKind kind) : kind_(static_cast<uint32_t>(kind)) {}

  // The new object's id, or null when every slot is taken or retired.
  Id insert(std::shared_ptr<T> object) {
    uint32_t index;
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
    } else if (slots_.size() < handle_bits::max_slots) {
      index = static_cast<uint32_t>(slots_.size());
      slots_.push_back({});
    } else {
      return Id();
    }
    Slot& slot = slots_[index];
    slot.generation += 1;
    slot.object = std::move(object);
    ++live_;
    return Id(index | (kind_ << handle_bits::kind_shift) | (slot.generation << handle_bits::generation_shift));
  }

  T* find(Id id) const {
    const Slot* slot = slot_of(id);
    return slot ? slot->object.get() : nullptr;
  }

  std::shared_ptr<T> share(Id id) const {
    const Slot* slot = slot_of(id);
    return slot ? slot->object : nullptr;
  }

  // Releases the id; the object lives on while others share it. Answers false for an id that names nothing.
  bool erase(Id id) {
    Slot* slot = const_cast<Slot*>(slot_of(id));
    if (!slot) return false;
    slot->object.reset();
    --live_;
    // First in, first out: a released slot waits the longest before its next generation is issued.
    if (slot->generation < handle_bits::max_generation) free_.push_back(id.value & (handle_bits::max_slots - 1));
    return true;
  }

  size_t live() const { return live_; }

  // Every live object, in slot order, shared so that `f` may release any of them.
  std::vector<std::shared_ptr<T>> snapshot() const {
    std::vector<std::shared_ptr<T>> out;
    for (const Slot& slot : slots_)
      if (slot.object) out.push_back(slot.object);
    return out;
  }

 private:
  struct Slot {
    uint32_t generation = 0;
    std::shared_ptr<T> object;
  };

  const Slot* slot_of(Id id) const {
    const uint32_t v = id.value;
    if ((v >> handle_bits::kind_shift & 0xF) != kind_ || (v >> 31) != 0) return nullptr;
    const uint32_t index = v & (handle_bits::max_slots - 1);
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    if (!slot.object || slot.generation != v >> handle_bits::generation_shift) return nullptr;
    return &slot;
  }

  uint32_t kind_;
  std::vector<Slot> slots_;
  std::deque<uint32_t> free_;
  size_t live_ = 0;
};

}  // namespace kiv::win
