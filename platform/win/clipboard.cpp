#include "platform/win/clipboard.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/clipboard_store.h"
#include "platform/win/fonts.h"
#include "platform/win/layer.h"
#include "platform/win/presenter.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

struct GlobalBlock {
  std::vector<uint8_t> bytes;
  UINT locks = 0;
};

// Registered format names, case-insensitive as Windows compares them; ids come from the layer's atoms.
struct RegisteredFormat {
  std::u16string name;
  UINT id;
};

struct ClipboardView {
  HandleTable<HGLOBAL, GlobalBlock> memory{HandleKind::global_memory};
  std::vector<RegisteredFormat> registered;
  bool open = false;
  HWND opener;
  bool emptied = false;                          // EmptyClipboard ran during this open
  std::vector<std::pair<UINT, HGLOBAL>> pending;  // set since then, handed to the store at close
  std::vector<HGLOBAL> handed_out;                // read while open, freed at close
};

ClipboardView& view() {
  static ClipboardView v;
  return v;
}

GlobalBlock* block_of(HGLOBAL memory) {
  GlobalBlock* b = view().memory.find(memory);
  if (!b) SetLastError(ERROR_INVALID_HANDLE);
  return b;
}

HGLOBAL global_with(std::vector<uint8_t> bytes) {
  auto b = std::make_shared<GlobalBlock>();
  b->bytes = std::move(bytes);
  return view().memory.insert(std::move(b));
}

bool fold_equal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

const RegisteredFormat* registered_format(UINT id) {
  for (const RegisteredFormat& f : view().registered)
    if (f.id == id) return &f;
  return nullptr;
}

// The registered names that stand for the desktop's image types.
constexpr struct {
  const char16_t* name;
  std::string_view type;
} image_names[] = {{u"PNG", clip_png}, {u"JFIF", clip_jpeg}, {u"GIF", clip_gif}};

// The store's type for a format; empty for one the store cannot hold.
std::string type_of_format(UINT format) {
  if (format == CF_UNICODETEXT) return std::string(clip_text);
  if (format == CF_HDROP) return std::string(clip_files);
  const RegisteredFormat* f = registered_format(format);
  if (!f) return {};
  for (const auto& image : image_names)
    if (fold_equal(f->name, image.name)) return std::string(image.type);
  return to_utf8(f->name);
}

// The format a store type is offered as, or 0.
UINT format_of_type(const std::string& type) {
  if (type == clip_text || type == "UTF8_STRING" || type == "text/plain") return CF_UNICODETEXT;
  if (type == clip_files) return CF_HDROP;
  for (const auto& image : image_names)
    if (type == image.type) return RegisterClipboardFormatW(image.name);
  for (const RegisteredFormat& f : view().registered)
    if (to_utf8(f.name) == type) return f.id;
  return 0;
}

// --- conversions between the Win32 formats and the store's bytes --------------------------------------------

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> unicode_text_block(const std::vector<uint8_t>& utf8) {
  std::u16string text = with_crlf(utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size())));
  std::vector<uint8_t> out((text.size() + 1) * 2, 0);
  std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

std::string text_of_unicode_block(const std::vector<uint8_t>& block) {
  std::u16string text;
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(block[i] | block[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return without_crlf(to_utf8(text));
}

std::vector<uint8_t> drop_block(const std::vector<uint8_t>& uri_list) {
  const std::vector<std::string> paths =
      uri_list_to_paths(std::string_view(reinterpret_cast<const char*>(uri_list.data()), uri_list.size()));
  std::u16string list;
  for (const std::string& path : paths) {
    list += utf8_to_utf16(path);
    list.push_back(0);
  }
  list.push_back(0);
  std::vector<uint8_t> out(sizeof(DROPFILES) + list.size() * 2, 0);
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + sizeof header, list.data(), list.size() * 2);
  return out;
}

// The paths of a DROPFILES block, wide or narrow.
std::vector<std::u16string> paths_of_drop_block(const std::vector<uint8_t>& block) {
  std::vector<std::u16string> paths;
  if (block.size() < sizeof(DROPFILES)) return paths;
  DROPFILES header;
  std::memcpy(&header, block.data(), sizeof header);
  std::u16string current;
  const size_t unit = header.fWide ? 2 : 1;
  for (size_t i = header.pFiles; i + unit <= block.size(); i += unit) {
    const char16_t c = unit == 2 ? static_cast<char16_t>(block[i] | block[i + 1] << 8) : block[i];
    if (c != 0) {
      current.push_back(c);
      continue;
    }
    if (current.empty()) break;
    paths.push_back(std::move(current));
    current.clear();
  }
  return paths;
}

std::vector<uint8_t> uri_list_of_drop_block(const std::vector<uint8_t>& block) {
  std::vector<std::string> paths;
  for (const std::u16string& p : paths_of_drop_block(block)) paths.push_back(to_utf8(p));
  return bytes_of(paths_to_uri_list(paths));
}

// The store's offer as Win32 formats, in offer order.
std::vector<UINT> offered_formats() {
  std::vector<UINT> out;
  std::optional<std::vector<std::string>> types = presenter().clipboard().types();
  if (!types) return out;
  auto add = [&out](UINT f) {
    for (UINT g : out)
      if (g == f) return;
    out.push_back(f);
  };
  for (const std::string& type : *types) {
    if (const UINT f = format_of_type(type)) add(f);
  }
  return out;
}

bool is_open_or_fail() {
  if (view().open) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

void free_handed_out() {
  for (HGLOBAL h : view().handed_out) view().memory.erase(h);
  view().handed_out.clear();
}

void free_pending() {
  for (auto& [format, memory] : view().pending) view().memory.erase(memory);
  view().pending.clear();
}

// What was set since EmptyClipboard, as the store's clip.
Clip pending_clip() {
  Clip clip;
  auto add = [&clip](std::string type, std::vector<uint8_t> bytes) {
    for (const ClipFormat& f : clip)
      if (f.type == type) return;
    clip.push_back({std::move(type), std::move(bytes)});
  };
  for (auto& [format, memory] : view().pending) {
    const GlobalBlock* b = view().memory.find(memory);
    if (!b) continue;
    if (format == CF_UNICODETEXT) add(std::string(clip_text), bytes_of(text_of_unicode_block(b->bytes)));
    else if (format == CF_HDROP) add(std::string(clip_files), uri_list_of_drop_block(b->bytes));
    else if (std::string type = type_of_format(format); !type.empty()) add(std::move(type), b->bytes);
  }
  return clip;
}

}  // namespace

// --- global memory --------------------------------------------------------------------------------------------

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  (void)flags;  // every block is movable, and every block starts zeroed
  try {
    return global_with(std::vector<uint8_t>(bytes, 0));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return HGLOBAL();
  }
}

void* GlobalLock(HGLOBAL memory) {
  GlobalBlock* b = block_of(memory);
  if (!b) return nullptr;
  ++b->locks;
  // A zero-size block still locks to a valid address.
  return b->bytes.empty() ? static_cast<void*>(b) : b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory) {
  GlobalBlock* b = block_of(memory);
  if (!b) return FALSE;
  if (b->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--b->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

size_t GlobalSize(HGLOBAL memory) {
  const GlobalBlock* b = block_of(memory);
  return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!view().memory.erase(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  return HGLOBAL();
}

// --- the clipboard --------------------------------------------------------------------------------------------

BOOL OpenClipboard(HWND owner) {
  if (owner && !window_of(owner)) return FALSE;
  ClipboardView& v = view();
  if (v.open) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  v.open = true;
  v.opener = owner;
  v.emptied = false;
  return TRUE;
}

BOOL CloseClipboard() {
  if (!is_open_or_fail()) return FALSE;
  ClipboardView& v = view();
  if (v.emptied) presenter().clipboard().put(pending_clip());
  free_pending();
  free_handed_out();
  v.open = false;
  v.emptied = false;
  v.opener = HWND();
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!is_open_or_fail()) return FALSE;
  free_pending();
  free_handed_out();
  view().emptied = true;
  return TRUE;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL memory) {
  if (!is_open_or_fail()) return HGLOBAL();
  ClipboardView& v = view();
  // Data is only set by the window that emptied the clipboard; null memory (rendering later) is not offered.
  if (!v.emptied || !v.memory.find(memory) || format == 0) {
    SetLastError(v.emptied ? DWORD(ERROR_INVALID_PARAMETER) : DWORD(ERROR_CLIPBOARD_NOT_OPEN));
    return HGLOBAL();
  }
  for (auto& [f, m] : v.pending)
    if (f == format) {
      if (m != memory) v.memory.erase(m);
      m = memory;
      return memory;
    }
  v.pending.emplace_back(format, memory);
  return memory;
}

HGLOBAL GetClipboardData(UINT format) {
  if (!is_open_or_fail()) return HGLOBAL();
  ClipboardView& v = view();
  if (v.emptied) {
    for (auto& [f, m] : v.pending)
      if (f == format) return m;
    return HGLOBAL();
  }
  ClipboardStore& store = presenter().clipboard();
  std::vector<uint8_t> block;
  const std::string type = type_of_format(format);
  if (type.empty()) return HGLOBAL();
  std::optional<std::vector<uint8_t>> bytes = store.fetch(type);
  if (!bytes) return HGLOBAL();
  if (format == CF_UNICODETEXT) block = unicode_text_block(*bytes);
  else if (format == CF_HDROP) block = drop_block(*bytes);
  else block = std::move(*bytes);
  const HGLOBAL h = global_with(std::move(block));
  v.handed_out.push_back(h);
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  if (view().open && view().emptied) {
    for (auto& [f, m] : view().pending)
      if (f == format) return TRUE;
    return FALSE;
  }
  for (UINT f : offered_formats())
    if (f == format) return TRUE;
  return FALSE;
}

UINT EnumClipboardFormats(UINT format) {
  if (!is_open_or_fail()) return 0;
  std::vector<UINT> formats;
  if (view().emptied) {
    for (auto& [f, m] : view().pending) formats.push_back(f);
  } else {
    formats = offered_formats();
  }
  bool after = format == 0;
  for (UINT f : formats) {
    if (after) {
      SetLastError(ERROR_SUCCESS);
      return f;
    }
    if (f == format) after = true;
  }
  SetLastError(ERROR_SUCCESS);
  return 0;
}

int CountClipboardFormats() { return static_cast<int>(offered_formats().size()); }

UINT RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string text(name);
  for (const RegisteredFormat& f : view().registered)
    if (fold_equal(f.name, text)) return f.id;
  const UINT id = layer().next_atom++;
  view().registered.push_back({text, id});
  return id;
}

DWORD GetClipboardSequenceNumber() { return presenter().clipboard().sequence(); }

HWND GetOpenClipboardWindow() { return view().open ? view().opener : HWND(); }

UINT DragQueryFileW(HGLOBAL drop, UINT index, LPWSTR buffer, UINT size) {
  const GlobalBlock* b = block_of(drop);
  if (!b) return 0;
  const std::vector<std::u16string> paths = paths_of_drop_block(b->bytes);
  if (index == 0xFFFFFFFF) return static_cast<UINT>(paths.size());
  if (index >= paths.size()) return 0;
  const std::u16string& path = paths[index];
  if (!buffer) return static_cast<UINT>(path.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(path.size(), size - 1);
  std::memcpy(buffer, path.data(), n * 2);
  buffer[n] = 0;
  return static_cast<UINT>(n);
}

}  // namespace kiv::win
