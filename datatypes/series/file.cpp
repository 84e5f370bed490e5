// file!: registration, the operating-system form of paths, the current folder and the text form %path.

#include "core/cell_access.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/integer.h"
#include "core/logic.h"
#include "datatypes/series/file.h"

#include <cstring>
#include <string>

#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "datatypes/series/url.h"
#include "runtime/os.h"
#include "core/text_buffer.h"
#include "core/unicode.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/block.h"
#include "runtime/file_io.h"
#include "runtime/record.h"
#include "core/utf8.h"

#include <vector>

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

// Failures answer false (delete, rename) or none (query) rather than raising, so scripts can test them.
Cell* delete_(Cell* file) { return stack::push(logic::make_value(file_io::remove_path(to_os_path(*file)))); }

Cell* query(Cell* file) {
  int64_t seconds = 0;
  int32_t millis = 0;
  if (!file_io::modified_time(to_os_path(*file), &seconds, &millis)) return stack::push(cell::none());
  return date::push(date::Date{date::epoch_day, static_cast<double>(seconds) + millis / 1000.0, 0, true});
}

Cell* rename(Cell* from, Cell* to) {
  // Both texts are kept as std::string, so making the second cannot disturb the first.
  std::string from_path = to_os_path(*from), to_path = to_os_path(*to);
  return stack::push(logic::make_value(file_io::rename_path(from_path, to_path)));
}

namespace {

// A folder is named with a trailing slash, or as "." or ".." (alone or as the last segment).
bool names_folder(const std::string& path) {
  if (path.empty()) return false;
  if (path.back() == '/') return true;
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last == "." || last == "..";
}

[[noreturn]] void fail_on(err::Id id, Cell* file, const std::string& reason) {
  fire(id, {*file, text_buffer::make_from_utf8(reason)});
}

// -1 when the refinement is absent; a non-integer or negative count is refused.
int64_t count_of(Cell* argument, const char* refinement) {
  if (!argument) return -1;
  if (type_of(*argument) != TYPE_INTEGER || integer::value(*argument) < 0)
    fire(err::script_invalid_refine_arg, {text_buffer::make_from_utf8(refinement), *argument});
  return integer::value(*argument);
}

// Text files may carry CR LF line ends: the CR before each LF is dropped.
// They are dropped in place, moving each run between two CRs once; answers the bytes kept.
size_t drop_cr_before_lf(char* bytes, size_t n) {
  size_t kept = 0, at = 0;
  while (at < n) {
    const auto* cr = static_cast<const char*>(std::memchr(bytes + at, '\r', n - at));
    size_t run_end = cr ? static_cast<size_t>(cr - bytes) + 1 : n;
    if (kept != at) std::memmove(bytes + kept, bytes + at, run_end - at);
    kept += run_end - at;
    at = run_end;
    if (cr && at < n && bytes[at] == '\n') --kept;  // that CR goes
  }
  return kept;
}

// Text read from a file. Its bytes cannot move while the string is made (they lie outside the series heap, or
// in a raw string read with collections off), so they go straight into the string: plain ASCII decodes to
// itself, other text decodes into the string's buffer.
Cell* text_of(const char* bytes, size_t count) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  uint32_t n = static_cast<uint32_t>(count);
  // (Past a quarter of the largest series, 4-byte units for every byte would not fit: such text decodes first.)
  if (n == 0 || n > memory::max_series_bytes / 4) return string::make_from_utf8(p, n);
  if (unicode::plain_ascii_length(p, n) != n) {
    Cell* s = stack::push(cell::unset());
    unicode::load_utf8_unmoved(p, n, s);
    return s;
  }
  Cell* s = stack::push(text_buffer::make(n, 1, TYPE_STRING));
  memory::Buffer* b = text_buffer::buffer(*s);
  std::memcpy(b->head(), p, n);
  b->tail = b->offset + n;
  return s;
}

// Text that a file's read put straight into the string `raw` (one byte a unit, room for every byte read, `count`
// of them). Plain ASCII stays there; other text decodes from those bytes into a new string, which takes raw's
// place on the stack. Collections stay off meanwhile, as nothing else may move the bytes; raw's series, named
// by nothing else, is given back at once rather than held until a collection.
Cell* text_in_place(Cell* raw, size_t count) {
  memory::Buffer* b = text_buffer::buffer(*raw);
  uint8_t* p = b->head();
  auto n = static_cast<uint32_t>(drop_cr_before_lf(reinterpret_cast<char*>(p), count));
  if (n > 0 && unicode::plain_ascii_length(p, n) == n) {
    b->tail = b->offset + n;
    return raw;
  }
  collector::CollectionsOff off;
  Node raw_node = b->node;
  *raw = *text_of(reinterpret_cast<const char*>(p), n);
  stack::pop(1);
  memory::release_series(raw_node);
  return raw;
}

Cell* lines_block(const std::string& text) {
  Cell* block = block::push_only(8);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Cell* line = text_of(text.data() + start, end - start);
    block::append_value(block, *line);
    stack::pop(1);
    start = end + 1;
  }
  return block;
}

Cell* listing_block(Cell* folder) {
  std::vector<std::string> names;
  std::string reason;
  if (!file_io::list_folder(to_os_path(*folder), &names, &reason)) fail_on(err::access_cannot_open, folder, reason);
  Cell* block = block::push_only(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) {
    Cell* name_cell = stack::push(text_buffer::make_from_utf8(name, TYPE_FILE));
    block::append_value(block, *name_cell);
    stack::pop(1);
  }
  return block;
}

// The first `part` characters of UTF-8 text (all of it when part is -1).
std::string utf8_prefix(const std::string& text, int64_t part) {
  if (part < 0) return text;
  size_t at = 0;
  for (int64_t i = 0; i < part && at < text.size(); ++i)
    do ++at; while (at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80);
  return text.substr(0, at);
}

// The bytes a value writes: strings as UTF-8 (at most `part` characters), binaries from the head (at most
// `part` bytes), anything else molded.
std::string bytes_of(Cell* value, int64_t part) {
  uint32_t type = type_of(*value);
  if (type == TYPE_BINARY) {
    uint32_t n = binary::length(*value);
    if (part >= 0 && part < n) n = static_cast<uint32_t>(part);
    return std::string(reinterpret_cast<const char*>(binary::ks_head(*value)), n);
  }
  std::string text;
  if (any_string_type(type)) {
    text = text_buffer::to_utf8(*value);
  } else {
    const ActionRow& row = datatype::row(type_of(*value));
    if (!row.mold) fire(err::script_invalid_arg, {*value});
    Cell* buffer = stack::push(text_buffer::make(64));
    row.mold(value, buffer, false, false, false, nullptr, 0, 0);
    text = text_buffer::to_utf8(*buffer);
    stack::pop(1);
  }
  return utf8_prefix(text, part);
}

}  // namespace

Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool, Cell* as) {
  if (as) fire(err::internal_not_done);
  std::string path = to_os_path(*source);
  if (names_folder(path)) return listing_block(source);
  std::string bytes, reason;
  // Whole text goes straight into a string (text_of's limit for it kept): no buffer to clear and copy.
  Cell* raw = nullptr;
  auto room = [&](size_t count) {
    if (binary || lines || count > memory::max_series_bytes / 4) {
      bytes.resize(count);
      return bytes.data();
    }
    raw = stack::push(text_buffer::make(static_cast<uint32_t>(count), 1, TYPE_STRING));
    return reinterpret_cast<char*>(text_buffer::buffer(*raw)->head());
  };
  size_t got = 0;
  if (!file_io::read_file_into(path, count_of(seek, "seek"), count_of(part, "part"), room, &got, &reason))
    fail_on(err::access_cannot_open, source, reason);
  if (raw) return text_in_place(raw, got);
  bytes.resize(got);
  if (binary) return binary::load(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  bytes.resize(drop_cr_before_lf(bytes.data(), bytes.size()));
  if (lines) return lines_block(bytes);
  return text_of(bytes.data(), bytes.size());
}

Cell* write(Cell* destination, Cell* data, bool, bool lines, bool, bool append, Cell* part, Cell* seek, Cell* allow,
            Cell* as) {
  if (allow || as) fire(err::internal_not_done);
  int64_t limit = count_of(part, "part");
  std::string bytes;
  if (lines && type_of(*data) == TYPE_BLOCK) {
    for (Cell* item = block::ks_head(data); item < block::ks_tail(*data); ++item) bytes += bytes_of(item, -1) + "\n";
  } else {
    bytes = bytes_of(data, limit);
    if (lines) bytes += "\n";
  }
  std::string path = to_os_path(*destination), reason;
  if (names_folder(path)) fail_on(err::access_no_create, destination, "is a folder");
  if (!file_io::write_file(path, bytes, append, count_of(seek, "seek"), &reason))
    fail_on(err::access_no_create, destination, reason);
  return stack::push(cell::unset());
}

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
