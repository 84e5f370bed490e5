// load-json's short road: one pass over the text in C++ that builds the same values as the decoder's parse
// rules and leaves the decoder's fields as they leave them. It gives up, changing nothing, on whatever it
// does not fully know: invalid text, an escape the unescaping refuses, a name whose word it cannot be sure
// of, a number the lexer might refuse, deep nesting. The parse rules then run as before, errors included.

#include "library/json_decode.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/compiled.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/map.h"
#include "library/json_text.h"

namespace kiv::library::json {

namespace {

using Text = std::u32string;

// Deeper nesting goes the parse rules' way, whatever they make of it.
constexpr int max_depth = 200;

struct GiveUp {};

// The decoder's fields in the order of the words block load-json passes.
enum Field : uint32_t { f_out, f_res, f_tmp, f_str, f_s, f_e, f_mark, f_line_ct, f_last_lf, field_count };

// What a field was last set to, when it is a piece of the input not yet made into a string.
struct Span {
  size_t start = 0, end = 0;
  bool escaped = false;
};

bool digit_q(uint32_t c) { return c >= '0' && c <= '9'; }
bool ascii_letter_q(uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool hex_digit_q(uint32_t c) { return digit_q(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The characters the decoder's name rule refuses anywhere in a word (`not-word-char`).
bool not_word_char_q(uint32_t c) {
  switch (c) {
    case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{': case '}':
    case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n': case 160: case ' ':
    case '\t': case '\r': case '<': case '>':
      return true;
    default:
      return false;
  }
}

enum class NameKind { string, word, unsure };

// How the decoder judges a name: never a word when its rule or the control-character test refuses it; a
// word for plain ASCII names that the lexer reads as words; anything else is left to the rules.
NameKind judge_name(const Text& name) {
  if (name.empty() || digit_q(name[0]) || name[0] == '\'') return NameKind::string;
  for (uint32_t c : name)
    if (not_word_char_q(c) || c < 32 || c == 127) return NameKind::string;
  if (!ascii_letter_q(name[0])) return NameKind::unsure;
  bool hex_before_h = name.size() >= 2 && (name.back() | 0x20) == 'h';
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (!ascii_letter_q(c) && !digit_q(c) && c != '-' && c != '_') return NameKind::unsure;
    if (i + 1 < name.size() && !hex_digit_q(c)) hex_before_h = false;
  }
  // Hexadecimal digits and an "h" read as an integer (or fail to read); the rules sort those out.
  return hex_before_h ? NameKind::unsure : NameKind::word;
}

Cell make_text(const char32_t* cps, size_t count) {
  uint32_t unit = 1;
  for (size_t i = 0; i < count; ++i) unit = std::max(unit, text_buffer::latin1_unit(cps[i]));
  Cell s = text_buffer::make(static_cast<uint32_t>(count), unit);
  memory::Buffer* b = text_buffer::buffer(s);
  uint8_t* p = b->data();
  for (size_t i = 0; i < count; ++i, p += unit) text_buffer::put_unit(p, unit, cps[i]);
  b->tail = static_cast<uint32_t>(count * unit);
  return s;
}

// The text's code points from its index, read in place. Only a collection moves the buffer (nothing changes
// the text while the decoder runs): the address is taken again after one.
class Input {
  // Calls f with the characters from the index as an array of their own width (uint8_t, uint16_t or
  // uint32_t) and answers what it answers; f must not allocate. First in the class: the members below
  // deduce their types from it.
  template <typename F>
  decltype(auto) with_units(F&& f) const {
    if (collector::collected_since(epoch_)) refresh();
    switch (unit_) {
      case 1: return f(units_);
      case 2: return f(reinterpret_cast<const uint16_t*>(units_));
      default: return f(reinterpret_cast<const uint32_t*>(units_));
    }
  }

 public:
  explicit Input(const Cell& text) : text_(text), head_(series::head_index(text)) {
    uint32_t total = text_buffer::total_length(text);
    count_ = head_ < total ? total - head_ : 0;
    refresh();
  }
  size_t size() const { return count_; }
  uint32_t operator[](size_t i) const {
    if (collector::collected_since(epoch_)) refresh();
    return text_buffer::get_char(units_ + (i << shift_), unit_);
  }
  Text slice(size_t start, size_t count) const {
    Text t;
    slice_into(start, count, t);
    return t;
  }
  void slice_into(size_t start, size_t count, Text& t) const {
    t.resize(count);
    with_units([&](const auto* u) {
      for (size_t i = 0; i < count; ++i) t[i] = u[start + i];
    });
  }
  // Where the run of characters a string literal takes as they are (none of " \ or a control) ends.
  size_t plain_end(size_t i) const {
    return with_units([&](const auto* u) {
      while (i < count_ && u[i] >= 32 && u[i] != '"' && u[i] != '\\') ++i;
      return i;
    });
  }
  // Where the run of blanks (space, tab, CR, LF) from i ends; on_line(position after it) for each LF.
  template <typename OnLine>
  size_t blank_end(size_t i, OnLine&& on_line) const {
    return with_units([&](const auto* u) {
      const size_t n = count_;  // on_line writes the decoder's fields: kept apart, the bound stays in a register
      for (; i < n; ++i) {
        uint32_t c = u[i];
        if (c == ' ') continue;  // indentation: the commonest blank
        if (c == '\n') on_line(i + 1);
        else if (c != '\t' && c != '\r') break;
      }
      return i;
    });
  }
  // A string of `count` characters from `start`, as make_text makes it from their code points.
  Cell string_of(size_t start, size_t count) const {
    uint32_t unit = with_units([&](const auto* u) {
      uint32_t widest = 1;  // 1-byte input holds Latin-1 only
      for (size_t i = 0; sizeof *u > 1 && i < count; ++i) widest = std::max(widest, text_buffer::latin1_unit(u[start + i]));
      return widest;
    });
    Cell s = text_buffer::make(static_cast<uint32_t>(count), unit);
    memory::Buffer* b = text_buffer::buffer(s);
    with_units([&](const auto* u) {
      if (unit == sizeof *u) {
        std::memcpy(b->data(), u + start, count * unit);
      } else {
        for (size_t i = 0; i < count; ++i) text_buffer::put_unit(b->data() + i * unit, unit, u[start + i]);
      }
    });
    b->tail = static_cast<uint32_t>(count * unit);
    return s;
  }

 private:
  const Cell text_;
  const uint32_t head_;
  uint32_t count_;
  mutable const uint8_t* units_ = nullptr;
  mutable uint32_t unit_ = 1, shift_ = 0;
  mutable uint64_t epoch_ = 0;

  void refresh() const {
    memory::Buffer* b = text_buffer::buffer(text_);
    unit_ = b->unit();
    shift_ = text_buffer::unit_shift(unit_);
    units_ = b->head() + (static_cast<size_t>(head_) << shift_);
    epoch_ = collector::epoch();
  }
};

// A hash of our own for the judged names: std::hash of a string counts as slow, and a table of few such keys
// is searched by comparing every key; with this one each name is found by its hash.
struct NameHash {
  size_t operator()(const Text& name) const noexcept {
    uint64_t h = 14695981039346656037u;  // FNV-1a over the code points
    for (char32_t c : name) h = (h ^ c) * 1099511628211u;
    return h;
  }
};

class Decoder {
 public:
  explicit Decoder(const Cell& input) : input_(input), in_(input) {
    *out_ = cells::make_block(4);
    *open_ = cells::make_block(32);
  }

  void run() {
    value(0);
    if (pos_ != in_.size()) throw GiveUp{};
  }

  // Sets the decoder's fields (words bound to them, in Field order) and adds the judged names.
  void leave_fields(const Cell& words, Cell* names) {
    std::vector<std::pair<Field, Cell>> sets;
    collector::Rooted str(*last_str_);
    if (str_set_ && last_str_is_span_) str.set(span_text(last_str_span_));
    collector::Rooted tmp(*last_tmp_);
    if (tmp_kind_ == Tmp::number)
      tmp.set(input_text(in_.slice(last_number_.start, last_number_.end - last_number_.start), true));
    Cell res = *out_;
    series::set_head_index(res, 1);
    Cell at_mark = input_at(mark_);
    Cell at_last_lf = input_at(last_lf_);
    set_field(words, f_out, *out_);
    set_field(words, f_res, res);
    if (tmp_kind_ != Tmp::unset) set_field(words, f_tmp, *tmp);
    if (str_set_) {
      set_field(words, f_str, *str);
      set_field(words, f_s, input_at(s_));
      set_field(words, f_e, input_at(e_));
    }
    set_field(words, f_mark, at_mark);
    set_field(words, f_line_ct, cell::integer(line_ct_));
    set_field(words, f_last_lf, at_last_lf);
    for (auto& [name, judged] : new_names_) {
      collector::Rooted key(make_text(name.data(), name.size()));
      collector::Rooted value(judged);
      map::put(names, key.get(), value.get(), true);
    }
  }

 private:
  enum class Tmp { unset, number, cell };

  const Cell input_;
  const Input in_;
  size_t pos_ = 0;
  int32_t line_ct_ = 1;
  size_t mark_ = 0, last_lf_ = 0, s_ = 0, e_ = 0;
  collector::Rooted out_, open_, last_tmp_, last_str_;
  Span last_str_span_;
  bool str_set_ = false, last_str_is_span_ = false;
  Tmp tmp_kind_ = Tmp::unset;
  Span last_number_;
  std::unordered_map<Text, Cell, NameHash> judged_;
  std::vector<std::pair<Text, Cell>> new_names_;
  Text name_;  // the name being read, kept to save an allocation per name

  uint32_t peek() const { return pos_ < in_.size() ? in_[pos_] : 0xFFFFFFFF; }
  void expect(uint32_t c) {
    if (peek() != c) throw GiveUp{};
    ++pos_;
  }

  Cell input_at(size_t pos) const {
    Cell c = input_;
    series::set_head_index(c, static_cast<uint32_t>(series::head_index(input_) + pos));
    return c;
  }

  static void set_field(const Cell& words, Field f, const Cell& value) {
    Cell word = cells::get(words, cells::head_of(words) + f);
    word::set(&word, value);
  }

  // The container values go into: the innermost open one, else the result block.
  Cell container() {
    uint32_t n = cells::tail_of(*open_);
    return n ? cells::get(*open_, n - 1) : *out_;
  }
  void put(const Cell& value) {
    Cell c = container();
    cells::append(&c, value);
  }

  void whitespace() {
    pos_ = in_.blank_end(pos_, [this](size_t after_line) {
      mark_ = last_lf_ = after_line;
      ++line_ct_;
    });
  }

  void value(int depth) {
    if (depth > max_depth) throw GiveUp{};
    whitespace();
    uint32_t c = peek();
    if (c == '"') {
      put(string_value());
    } else if (c == '-' || digit_q(c)) {
      put(number());
    } else if (c == '{') {
      object(depth);
    } else if (c == '[') {
      array(depth);
    } else if (c == 't') {
      word_literal(U"true", cell::logic(true));
    } else if (c == 'f') {
      word_literal(U"false", cell::logic(false));
    } else if (c == 'n') {
      word_literal(U"null", cell::none());
    } else {
      throw GiveUp{};
    }
    mark_ = pos_;
    whitespace();
  }

  void word_literal(std::u32string_view text, const Cell& v) {
    if (pos_ + text.size() > in_.size()) throw GiveUp{};
    for (size_t i = 0; i < text.size(); ++i)
      if (in_[pos_ + i] != text[i]) throw GiveUp{};
    pos_ += text.size();
    put(v);
  }

  // A string literal's span between its quotes; escapes are checked as the rules check them.
  Span string_span() {
    expect('"');
    Span span{pos_, pos_, false};
    for (;;) {
      pos_ = in_.plain_end(pos_);
      uint32_t c = peek();
      if (c == '"') break;
      if (c < 32 || c == 0xFFFFFFFF) throw GiveUp{};
      if (c == '\\') {
        span.escaped = true;
        uint32_t e = pos_ + 1 < in_.size() ? in_[pos_ + 1] : 0;
        if (e == 'u') {
          for (size_t i = pos_ + 2; i < pos_ + 6; ++i)
            if (i >= in_.size() || !hex_digit_q(in_[i])) throw GiveUp{};
          pos_ += 6;
          continue;
        }
        if (!simple_escape(e)) throw GiveUp{};
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    span.end = pos_;
    ++pos_;
    s_ = span.start;
    e_ = span.end;
    str_set_ = true;
    return span;
  }

  void span_code_points(const Span& span, Text& out) const {
    in_.slice_into(span.start, span.end - span.start, out);
    if (!span.escaped) return;
    std::optional<Text> unescaped_text = unescaped(out);
    if (!unescaped_text) throw GiveUp{};  // the unescaping raises: the rules will say so
    out = std::move(*unescaped_text);
  }
  // The string the rules copy out of the input: a copy keeps the input's header (its new-line mark), the
  // empty string is made afresh.
  Cell span_text(const Span& span) const {
    bool copied = span.start != span.end;
    if (span.escaped) {
      Text t;
      span_code_points(span, t);
      return input_text(t, copied);
    }
    return with_input_header(in_.string_of(span.start, span.end - span.start), copied);
  }
  Cell input_text(const Text& t, bool copied) const { return with_input_header(make_text(t.data(), t.size()), copied); }
  Cell with_input_header(Cell s, bool copied) const {
    if (copied) s.header = input_.header;
    return s;
  }

  Cell string_value() {
    Cell s = span_text(string_span());
    *last_str_ = s;
    last_str_is_span_ = false;
    return s;
  }

  Cell number() {
    size_t start = pos_;
    bool integer = true;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (digit_q(peek())) {
      while (digit_q(peek())) ++pos_;
    } else {
      throw GiveUp{};
    }
    if (peek() == '.' && pos_ + 1 < in_.size() && digit_q(in_[pos_ + 1])) {
      integer = false;
      ++pos_;
      while (digit_q(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      size_t q = pos_ + 1;
      if (q < in_.size() && (in_[q] == '+' || in_[q] == '-')) ++q;
      if (q < in_.size() && digit_q(in_[q])) {
        integer = false;
        pos_ = q;
        while (digit_q(peek())) ++pos_;
      }
    }
    last_number_ = Span{start, pos_, false};
    tmp_kind_ = Tmp::number;
    std::string text;
    for (size_t i = start; i < pos_; ++i) text.push_back(static_cast<char>(in_[i]));
    return integer ? integer_value(text) : float_value(text);
  }

  // As the lexer reads an integer: 32 bits, else a float.
  static Cell integer_value(const std::string& text) {
    bool negative = text[0] == '-';
    size_t digits = text.size() - (negative ? 1 : 0);
    if (digits <= 10) {
      int64_t v = std::stoll(text.substr(negative ? 1 : 0));
      if (v <= 2147483647) return cell::integer(static_cast<int32_t>(negative ? -v : v));
      if (text == "-2147483648") return cell::integer(INT32_MIN);
    }
    return float_value(text);
  }
  static Cell float_value(const std::string& text) {
    auto p = reinterpret_cast<const uint8_t*>(text.data());
    if (!dtoa::float_syntax_q(p, p + text.size())) throw GiveUp{};
    size_t leftover = 0;
    double d = dtoa::text_to_float(text.data(), text.data() + text.size(), 0, leftover);
    if (leftover != 0) throw GiveUp{};
    Cell c{TYPE_FLOAT, 0, 0, 0};
    float_::set_value(c, d);
    return c;
  }

  // Opens a container as the rules do: the new block goes into its parent first.
  Cell open() {
    Cell block = cells::make_block(8);
    put(block);
    *last_tmp_ = block;
    tmp_kind_ = Tmp::cell;
    cells::append(open_.get(), block);
    return block;
  }
  void close() {
    memory::Buffer* b = series::buffer(*open_);
    b->tail -= sizeof(Cell);
  }

  void array(int depth) {
    expect('[');
    open();
    whitespace();
    if (peek() != ']') {
      value(depth + 1);
      while (peek() == ',') {
        ++pos_;
        whitespace();
        value(depth + 1);
      }
    }
    expect(']');
    close();
  }

  void object(int depth) {
    expect('{');
    Cell block = open();
    whitespace();
    if (peek() == '"') {
      property(depth);
      while (peek() == ',') {
        ++pos_;
        whitespace();
        property(depth);
      }
    }
    expect('}');
    close();
    collector::Rooted entries(block);
    Cell* stack_top = stack::top;  // making a map leaves the map and its copy of the entries there
    Cell made = *map::make(nullptr, entries.get(), TYPE_MAP);
    stack::top = stack_top;
    Cell parent = container();
    *cells::at(parent, cells::tail_of(parent) - 1) = made;
  }

  void property(int depth) {
    whitespace();
    Span span = string_span();
    Text& name = name_;  // used up before the value, which may read another name into it
    span_code_points(span, name);
    whitespace();
    expect(':');
    mark_ = pos_;
    auto found = judged_.find(name);
    Cell judged;
    if (found != judged_.end()) {
      judged = found->second;
    } else {
      judged = judgement(name);
      judged_.emplace(name, judged);
      new_names_.emplace_back(name, judged);
    }
    *last_tmp_ = judged;
    tmp_kind_ = Tmp::cell;
    if (type_of(judged) == TYPE_WORD) {
      last_str_span_ = span;
      last_str_is_span_ = true;
      put(judged);
    } else {
      Cell s = input_text(name, span.start != span.end);
      *last_str_ = s;
      last_str_is_span_ = false;
      put(s);
    }
    value(depth + 1);
  }

  // A name's word (as `to word!` makes it), or false when it stays a string.
  static Cell judgement(const Text& name) {
    switch (judge_name(name)) {
      case NameKind::string: return cell::logic(false);
      case NameKind::unsure: throw GiveUp{};
      case NameKind::word: break;
    }
    collector::Rooted text(make_text(name.data(), name.size()));
    Cell* destination = stack::push(cell::none());
    Cell loaded = *load::value_from_text(*text, destination);
    stack::pop(1);
    if (type_of(loaded) != TYPE_WORD) throw GiveUp{};
    return loaded;
  }
};

}  // namespace

bool decode(const Cell& input, const Cell& field_words, Cell* names) {
  if (cells::tail_of(field_words) - cells::head_of(field_words) != field_count) return false;
  Decoder decoder(input);
  try {
    decoder.run();
  } catch (const GiveUp&) {
    return false;
  }
  decoder.leave_fields(field_words, names);
  return true;
}

}  // namespace kiv::library::json
