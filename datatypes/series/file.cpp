// file!: registration, the operating-system form of paths, the current folder and the text form %path.

#include "core/cell_access.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/file.h"

#include <string>

#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "datatypes/series/url.h"
#include "runtime/os.h"

namespace kiv::file {

namespace {

// Whether the text needs quotes after "%": a code point below 127 that may not stand in a bare file!.
bool needs_quotes(const Cell& value, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t cp = string::char_at(value, series::head_index(value) + i);
    if (cp < 127 && !url::allowed(url::url_set, static_cast<uint8_t>(cp))) return true;
  }
  return false;
}

}  // namespace

std::string to_os_path(const Cell& file) { return string::to_utf8(file); }

void convert_to_local(const Cell& path, Cell* output, bool full) {
  std::u32string cps = string::code_points(path);
  if (full && (cps.empty() || cps.front() != U'/')) {
    Cell* dir = get_current_dir();
    string::concatenate(output, dir, -1, 0, true, string::concat_append);
    stack::pop(1);
  }
  for (char32_t c : cps) string::append_char(output, c);
}

Cell* get_current_dir() {
  std::string dir = os::get_current_dir();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return string::decode(reinterpret_cast<const uint8_t*>(dir.data()), static_cast<uint32_t>(dir.size()), nullptr, 0);
}

Cell* decode_push(const uint8_t* text, uint32_t length, int32_t encoding) {
  Cell* s = string::decode(text, length, nullptr, encoding);
  cell::set_type(s, TYPE_FILE);
  return s;
}

Cell* push(const Cell& value) { return stack::push(value); }

void to_forward_slashes(Cell* file) {
  uint32_t n = string::length(*file);
  memory::Buffer* b = string::buffer(*file);
  uint32_t unit = b->unit();
  uint8_t* p = string::head_pointer(file);
  for (uint32_t i = 0; i < n; ++i, p += unit)
    if (string::get_char(p, unit) == '\\') string::put_unit(p, unit, '/');
}

// "%" and the text, between double quotes when a character could not stand in a bare file!; nothing is
// escaped. A part limit bounds the characters written (the quotes are not counted).
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  string::head_pointer(value);  // a head past the tail moves back to the tail
  uint32_t n = string::length(*value);
  if (n == 0) {
    string::append_ascii(buffer, "%\"\"");
    return limit - 1;
  }
  if (part && integer::value(*part) != 0) n = limit < 0 ? 0 : std::min(n, static_cast<uint32_t>(limit));
  bool quoted = needs_quotes(*value, n);
  string::append_ascii(buffer, quoted ? "%\"" : "%");
  string::concatenate(buffer, value, static_cast<int32_t>(n), 0, true, string::concat_append);
  if (quoted) string::append_ascii(buffer, "\"");
  return limit - static_cast<int32_t>(n) - 1;
}

// Seams: the file back end of the I/O layer.
Cell* delete_(Cell*) { fire(err::internal_not_done); }
Cell* query(Cell*) { fire(err::internal_not_done); }
Cell* rename(Cell*, Cell*) { fire(err::internal_not_done); }
Cell* read(Cell*, Cell*, Cell*, bool, bool, bool, Cell*) { fire(err::internal_not_done); }
Cell* write(Cell*, Cell*, bool, bool, bool, bool, Cell*, Cell*, Cell*, Cell*) { fire(err::internal_not_done); }

void init() {
  ActionRow r = datatype::inheriting_row();
  r.mold = mold;
  r.delete_ = delete_;
  r.query = query;
  r.read = read;
  r.rename = rename;
  r.write = write;
  r.open = nullptr;
  datatype::register_type(TYPE_FILE, TYPE_URL, "file!", r);
}

}  // namespace kiv::file
