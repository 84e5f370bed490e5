// to-json's short road: writes strings, numbers, none, logic, blocks and maps with word or string keys in
// C++, text for text as the encoder's functions write them. Anything else anywhere in the value (objects,
// other series, percents, other keys, deep nesting) leaves the whole value to the encoder's functions, and
// nothing has been written by then.

#include "library/json_encode.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <string>

#include "core/cell_access.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/utf8.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/map.h"

namespace kiv::library::json {

namespace {

// Deeper nesting (a block holding itself among others) goes the functions' way.
constexpr int max_depth = 200;

struct GiveUp {};

// A string's code points from its index, read in place: nothing allocates while the encoder runs.
struct TextView {
  const uint8_t* units = nullptr;
  uint32_t unit = 1, count = 0;
  uint32_t at(uint32_t i) const {
    return text_buffer::get_char(units + (static_cast<size_t>(i) << text_buffer::unit_shift(unit)), unit);
  }
};

TextView text_of(const Cell& s) {
  memory::Buffer* b = text_buffer::buffer(s);
  TextView v;
  v.unit = b->unit();
  v.count = text_buffer::length(s);
  if (v.count) v.units = text_buffer::unit_address(b, series::head_index(s));
  return v;
}

// The text written so far, in the units the output string will take it in: a byte a character while it is
// all ASCII (most JSON is), then two or four bytes as appending each character would widen the string.
class Output {
 public:
  void push_back(char32_t c) {
    uint32_t need = text_buffer::char_unit(c);
    if (need > unit_) widen(need);
    put(c);
  }
  Output& operator+=(std::u32string_view text) {
    for (char32_t c : text) push_back(c);
    return *this;
  }
  // Appends the leading run of bytes that need no escape (printable ASCII other than " and \) and answers
  // its length.
  uint32_t append_plain_run(const uint8_t* bytes, uint32_t count) {
    uint32_t k = 0;
    while (k < count && bytes[k] >= 32 && bytes[k] < 0x80 && bytes[k] != '"' && bytes[k] != '\\') ++k;
    append_ascii(std::string_view(reinterpret_cast<const char*>(bytes), k));
    return k;
  }
  void append_ascii(std::string_view text) {
    uint8_t* at = room(text.size());
    if (unit_ == 1) {
      std::memcpy(at, text.data(), text.size());
      return;
    }
    for (char c : text) {
      text_buffer::put_unit(at, unit_, static_cast<uint8_t>(c));
      at += unit_;
    }
  }
  // Appends the text to a string! (that stays put) as appending each character would.
  void append_to(Cell* output) const { text_buffer::append_units(output, units_.get(), used_ / unit_, unit_); }

 private:
  // The units' storage: malloc'd while small, then an anonymous mapping that mremap grows by moving its
  // pages. Once the heap has handed out a large block, realloc copies into fresh pages, and pages first
  // touched are much of what encoding a large value costs.
  class Storage {
   public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
      if (mapped_) munmap(bytes_, capacity_);
      else std::free(bytes_);
    }
    uint8_t* get() const { return bytes_; }
    size_t capacity() const { return capacity_; }
    void grow(size_t bytes, size_t used) {
      if (bytes >= mapping_from) return grow_mapped(bytes, used);
      void* bigger = std::realloc(bytes_, bytes);
      if (!bigger) throw std::bad_alloc();
      bytes_ = static_cast<uint8_t*>(bigger);
      capacity_ = bytes;
    }

   private:
    static constexpr size_t mapping_from = size_t{1} << 20;
    uint8_t* bytes_ = nullptr;
    size_t capacity_ = 0;
    bool mapped_ = false;

    void grow_mapped(size_t bytes, size_t used) {
      size_t page = 4096;
      bytes = (bytes + page - 1) / page * page;
      void* bigger = mapped_ ? mremap(bytes_, capacity_, bytes, MREMAP_MAYMOVE)
                             : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (bigger == MAP_FAILED) throw std::bad_alloc();
      if (!mapped_) {
        if (used) std::memcpy(bigger, bytes_, used);
        std::free(bytes_);
        mapped_ = true;
      }
      bytes_ = static_cast<uint8_t*>(bigger);
      capacity_ = bytes;
    }
  };

  uint32_t unit_ = 1;
  Storage units_;  // never cleared: only the bytes written are read
  size_t used_ = 0;  // bytes of units_ written

  [[gnu::noinline]] void reserve(size_t bytes) {
    if (bytes > units_.capacity()) units_.grow(bytes, used_);
  }

  // Room for `count` more characters, written at the address answered.
  uint8_t* room(size_t count) {
    size_t need = used_ + count * unit_;
    if (need > units_.capacity()) reserve(std::max(need, 2 * units_.capacity() + 256));
    uint8_t* at = units_.get() + used_;
    used_ = need;
    return at;
  }
  void put(uint32_t c) { text_buffer::put_unit(room(1), unit_, c); }
  [[gnu::noinline]] void widen(uint32_t to) {
    size_t count = used_ / unit_;
    if (count * to > units_.capacity()) reserve(count * to * 2);
    unicode::widen_in_place(units_.get(), count, static_cast<int>(unit_), static_cast<int>(to));
    used_ = count * to;
    unit_ = to;
  }
};

class Encoder {
 public:
  Encoder(const Cell* indent, bool ascii) : ascii_(ascii) {
    if (!indent) return;
    pretty_ = true;
    TextView v = text_of(*indent);
    for (uint32_t i = 0; i < v.count; ++i) indent_.push_back(v.at(i));
  }

  void value(const Cell& v, int depth) {
    if (depth > max_depth) throw GiveUp{};
    switch (type_of(v)) {
      case TYPE_STRING: return string(text_of(v));
      case TYPE_INTEGER: return ascii_text(integer::to_text(static_cast<int32_t>(v.data2)));
      case TYPE_FLOAT: {
        double d = float_::value(v);
        // NaN and the infinities have no JSON text.
        if (d - d == 0.0) return ascii_text(float_::to_text(d, float_::TextKind::float_).view());
        return ascii_text("null");
      }
      case TYPE_NONE: return ascii_text("null");
      case TYPE_LOGIC: return ascii_text(v.data1 ? "true" : "false");
      case TYPE_BLOCK: return items(v, depth);
      case TYPE_MAP: return pairs(v, depth);
      default: throw GiveUp{};
    }
  }

  const Output& text() const { return out_; }

 private:
  const bool ascii_;
  bool pretty_ = false;
  std::u32string indent_;
  Output out_;
  int level_ = 0;

  void ascii_text(std::string_view s) { out_.append_ascii(s); }

  bool normal(uint32_t c) const {
    if (c < 32 || c == '"' || c == '\\') return false;
    return ascii_ ? c <= 127 : c < 0xD800 || c > 0xDFFF;
  }

  void hex4(uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    out_ += U"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out_.push_back(static_cast<char32_t>(digits[(v >> shift) & 15]));
  }

  void escaped(uint32_t c) {
    switch (c) {
      case '"': out_ += U"\\\""; return;
      case '\\': out_ += U"\\\\"; return;
      case 8: out_ += U"\\b"; return;
      case 12: out_ += U"\\f"; return;
      case 10: out_ += U"\\n"; return;
      case 13: out_ += U"\\r"; return;
      case 9: out_ += U"\\t"; return;
      default: break;
    }
    if (c <= 0xFFFF) return hex4(c);
    c -= 0x10000;
    hex4(0xD800 + (c >> 10));
    hex4(0xDC00 + (c & 1023));
  }

  void string(const TextView& t) {
    out_.push_back('"');
    for (uint32_t i = 0; i < t.count; ++i) {
      if (t.unit == 1) {
        i += out_.append_plain_run(t.units + i, t.count - i);
        if (i == t.count) break;
      }
      uint32_t c = t.at(i);
      if (normal(c)) out_.push_back(c);
      else escaped(c);
    }
    out_.push_back('"');
  }

  void pad() {
    for (int i = 0; i < level_; ++i) out_ += indent_;
  }
  void open(char32_t opening) {
    out_.push_back(opening);
    if (!pretty_) return;
    ++level_;
    out_.push_back('\n');
    pad();
  }
  void between() {
    out_.push_back(',');
    if (!pretty_) return;
    out_.push_back('\n');
    pad();
  }
  void close(char32_t closing) {
    if (pretty_) {
      out_.push_back('\n');
      --level_;
      pad();
    }
    out_.push_back(closing);
  }

  void items(const Cell& block, int depth) {
    uint32_t head = series::head_index(block);
    memory::Buffer* b = series::buffer(block);
    uint32_t tail = b->used() / sizeof(Cell);
    if (head >= tail) return ascii_text("[]");
    open('[');
    for (uint32_t i = head; i < tail; ++i) {
      if (i > head) between();
      value(b->head_cell()[i], depth + 1);
    }
    close(']');
  }

  // A key as the functions write it: a word's spelling or a string, escaped when it needs to be.
  void key(const Cell& k) {
    if (type_of(k) == TYPE_STRING) return string(text_of(k));
    std::string_view spelling = symbol::name(word::symbol(k));
    bool plain = true;
    for (char c : spelling) {
      if (static_cast<unsigned char>(c) >= 0x80) throw GiveUp{};  // leave other spellings to the functions
      plain = plain && normal(static_cast<unsigned char>(c));
    }
    out_.push_back('"');
    if (plain) {
      out_.append_ascii(spelling);
    } else {
      for (char c : spelling) {
        if (normal(static_cast<unsigned char>(c))) out_.push_back(static_cast<unsigned char>(c));
        else escaped(static_cast<unsigned char>(c));
      }
    }
    out_.push_back('"');
  }

  void pairs(const Cell& map, int depth) {
    memory::Buffer* b = series::buffer(map);
    uint32_t n = b->used() / sizeof(Cell);
    bool first = true;
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      const Cell* pair = b->head_cell() + i;
      if (map::removed_q(pair)) continue;
      Cell k = pair[0];
      uint32_t t = type_of(k);
      if (t == TYPE_SET_WORD) cell::set_type(&k, TYPE_WORD);
      else if (t != TYPE_STRING) throw GiveUp{};
      if (first) open('{');
      else between();
      first = false;
      key(k);
      out_ += pretty_ ? U": " : U":";
      // The value the functions find for the key: select/case.
      const Cell* found = map::find_key(map, k, map::lookup_strict);
      value(found && !map::removed_q(found) ? found[1] : cell::none(), depth + 1);
    }
    if (first) return ascii_text("{}");
    close('}');
  }
};

}  // namespace

bool encode(Cell* output, const Cell& value, const Cell* indent, bool ascii) {
  Encoder encoder(indent, ascii);
  try {
    encoder.value(value, 0);
  } catch (const GiveUp&) {
    return false;
  }
  encoder.text().append_to(output);
  return true;
}

}  // namespace kiv::library::json
