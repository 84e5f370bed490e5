// url!: registration, percent encoding and decoding, make and to from a block, mold and path joining.

#include "core/cell_access.h"
#include "datatypes/series/url.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/collector.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/utf8.h"
#include "core/word.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/block.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/string.h"

namespace kiv::url {

namespace {

using Charset = std::array<bool, 128>;

// Letters and digits are always in the set and `extra` adds to them. The table has 128 entries, so
// a byte must be checked against that before indexing, as allowed does.
constexpr Charset make_charset(const char* extra) {
  Charset set{};
  for (uint32_t c = 0; c < 128; ++c)
    set[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  for (const char* p = extra; *p; ++p) set[static_cast<uint8_t>(*p)] = true;
  return set;
}

// The characters that stand for themselves in a url (and in an unquoted file!), and the unreserved set of
// RFC 3986.
constexpr Charset url_charset = make_charset("!#$&'()*+,-./:=?@_~");
// Neither set holds "%", so a literal percent sign is written as "%25" and decoding gives it back.
constexpr Charset unreserved_charset = make_charset("-._~");

constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// The value of the escape at cps[i] ("%" and two hexadecimal digits), or -1.
int escape_at(const std::u32string& cps, size_t i) {
  // All three characters must be present, so an escape cut off by the end of the text gives -1.
  // "%2F" gives 2 * 16 + 15 = 47.
  if (i + 2 >= cps.size() || cps[i] != '%') return -1;
  int high = hex_value(cps[i + 1]), low = hex_value(cps[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Bytes of a UTF-8 sequence that a lead byte announces (2, 3 or 4), 1 for any other byte.
uint32_t sequence_length(uint8_t lead) {
  // ASCII and continuation bytes (0x80 to 0xBF) fall below 0xC0 and count as single. 0xC3
  // announces 2 bytes, 0xE2 announces 3 and 0xF0 announces 4.
  if ((lead & 0xC0) != 0xC0) return 1;
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// The code point of an escaped UTF-8 sequence; an invalid one raises access invalid-utf8 with its bytes.
uint32_t decode_sequence(const uint8_t* bytes, uint32_t n) {
  int32_t cp;
  const uint8_t* after = utf8::decode_char(bytes, bytes + n, cp);
  // The decoder must accept the sequence and also use up all n bytes; stopping short is an error
  // too.
  if (cp < 0 || after != bytes + n) {
    Cell bad = binary::make_value(bytes, n);
    fire(err::access_invalid_utf8, {bad});
  }
  return static_cast<uint32_t>(cp);
}

// The code points of `text` from its head, percent-decoded.
std::u32string decoded(const std::u32string& cps) {
  std::u32string out;
  out.reserve(cps.size());
  // The loop has no fixed step: it moves 1 for a plain character, 3 for a single escape and 3 * k
  // for a sequence.
  for (size_t i = 0; i < cps.size();) {
    int b = escape_at(cps, i);
    if (b >= 0) {
      // For "%C3%A9" the lead byte 0xC3 gives k = 2, the second escape is read at i + 3, and one
      // character, U+00E9, is written while i moves by 6.
      uint32_t k = sequence_length(static_cast<uint8_t>(b));
      if (k == 1) {
        out.push_back(static_cast<char32_t>(b));
        i += 3;
        continue;
      }
      uint8_t bytes[4] = {static_cast<uint8_t>(b)};
      uint32_t got = 1;
      for (; got < k; ++got) {
        int next = escape_at(cps, i + 3 * got);
        // A sequence that breaks off is no error: "%C3x" falls through to the last line, which
        // copies "%", and the rest follows as plain text.
        if (next < 0) break;
        bytes[got] = static_cast<uint8_t>(next);
      }
      // A sequence with enough escapes but wrong bytes, such as "%C3%41", does raise an error in
      // decode_sequence.
      if (got == k) {
        out.push_back(decode_sequence(bytes, k));
        i += 3 * k;
        continue;
      }
    }
    out.push_back(cps[i++]);  // a broken escape keeps its "%"
  }
  return out;
}

// The text of a value as formed, into a rooted string.
void form_into(Cell* value, Cell* text) { actions::form_direct(value, text, false, 0x7FFFFFFF); }

// A new value of `type` holding the code points, in at least `unit` bytes per code point.
Cell text_value(const std::u32string& cps, uint32_t unit, uint32_t type) {
  // The widest character decides the unit for the whole text, because a buffer stores all its
  // characters at one width.
  for (char32_t c : cps) unit = std::max(unit, string::latin1_unit(c));
  Cell s = string::make(static_cast<uint32_t>(cps.size()), unit, type);
  memory::Buffer* b = string::buffer(s);
  for (size_t i = 0; i < cps.size(); ++i) string::put_unit(b->data() + i * unit, unit, cps[i]);
  // The tail is in bytes, so the character count is multiplied by the unit.
  b->tail = static_cast<uint32_t>(cps.size() * unit);
  return s;
}

// make and to of url! from a block: scheme://host[:port][/path...][#fragment].
Cell* from_block(Cell* result, Cell* spec) {
  // The node is kept instead of a cell pointer, and the lambdas look up its buffer on each use,
  // since forming an element may allocate.
  Node node = series::node(*spec);
  uint32_t head = series::head_index(*spec);
  auto count = [&] {
    uint32_t cells = memory::buffer_of(node)->used() / static_cast<uint32_t>(sizeof(Cell));
    return cells > head ? cells - head : 0;
  };
  if (count() == 0) fire(err::script_bad_to_arg, {datatype::make_value(TYPE_URL), *spec});
  // The text under construction sits on the value stack, where it stays reachable while elements
  // are formed.
  Cell* out = stack::push(string::make(16, 1, TYPE_URL));
  auto element = [&](uint32_t i) { return memory::buffer_of(node)->head_cell()[head + i]; };
  auto form_element = [&](uint32_t i) {
    // The element is copied into a rooted cell, so its value survives even if the block changes
    // during forming.
    collector::Rooted e(element(i));
    form_into(e.get(), out);
  };
  form_element(0);
  string::append_ascii(out, "://");
  if (count() > 1) {
    form_element(1);
    uint32_t i = 2;
    if (i < count() && type_of(element(i)) == TYPE_INTEGER) {
      string::append_ascii(out, ":");
      form_element(i++);
    }
    if (i < count()) {
      string::append_ascii(out, "/");
      form_element(i++);
      for (; i < count(); ++i) {
        string::append_ascii(out, type_of(element(i)) == TYPE_ISSUE ? "#" : "/");
        form_element(i);
      }
    }
  }
  *result = *out;
  stack::pop(1);
  return result;
}

bool list_q(uint32_t type) { return type == TYPE_BLOCK || type == TYPE_PAREN || type == TYPE_HASH; }

}  // namespace

// ---- Percent encoding ------------------------------------------------------------------------------------------

bool allowed(uint32_t selector, uint8_t byte) {
  if (byte >= 128) return false;
  // Every selector other than unreserved_set means the url set.
  return selector == unreserved_set ? unreserved_charset[byte] : url_charset[byte];
}

// The text lives in one static array that the next call overwrites, so callers must copy it first,
// as encode_utf8 and mold do. A space, 0x20, splits into digits 2 and 0 and gives "%20".
const char* encode_char(uint32_t selector, const uint8_t* byte, uint32_t& length) {
  static char text[4];
  if (allowed(selector, *byte)) {
    text[0] = static_cast<char>(*byte);
    text[1] = 0;
    length = 1;
  } else {
    text[0] = '%';
    text[1] = hex_digits[*byte >> 4];
    text[2] = hex_digits[*byte & 15];
    text[3] = 0;
    length = 3;
  }
  return text;
}

// Encoding works byte by byte, so U+00E9, stored as C3 A9, becomes "%C3%A9", the form that decoded
// joins back into one character.
std::string encode_utf8(std::string_view utf8, uint32_t selector) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    uint32_t n;
    const char* t = encode_char(selector, reinterpret_cast<const uint8_t*>(&c), n);
    out.append(t, n);
  }
  return out;
}

void encode(const Cell& text, Cell* output, uint32_t selector) {
  string::append_ascii(output, encode_utf8(string::to_utf8(text), selector));
}

// This reads one raw byte and does not join UTF-8 sequences as decoded does. `out` is left
// untouched on failure.
bool decode_escape(const uint8_t* p, size_t available, uint8_t& out) {
  if (available < 3 || p[0] != '%') return false;
  int high = hex_value(p[1]), low = hex_value(p[2]);
  if (high < 0 || low < 0) return false;
  out = static_cast<uint8_t>(high * 16 + low);
  return true;
}

void decode(const Cell& text, Cell* output) {
  // The whole text is decoded before anything is appended, so an invalid sequence raises its error
  // with the output still unchanged.
  std::u32string cps = decoded(string::code_points(text));
  for (char32_t c : cps) string::append_char(output, c);
}

Cell* decode_push(const uint8_t* text, uint32_t length) {
  Cell* temporary = string::make_from_utf8(text, length);
  // Decoding never yields more characters than there are input bytes, so `length` is room enough;
  // an empty text still asks for 1.
  Cell* out = stack::push(string::make(length == 0 ? 1 : length));
  decode(*temporary, out);
  // The result is copied to the cell from stack::arguments() before the two temporaries are
  // popped, so the returned pointer does not refer to a popped slot.
  Cell* result = stack::arguments();
  *result = *out;
  stack::pop(2);
  return result;
}

Cell* push(const Cell& value) { return stack::push(value); }

// ---- Actions ------------------------------------------------------------------------------------------------------

Cell* make(Cell* result, Cell* spec, uint32_t type) {
  // Only a list converted to url! is joined here; every other spec and target type goes to the
  // string version.
  if (type == TYPE_URL && list_q(type_of(*spec))) return from_block(result, spec);
  return string::make(result, spec, type);
}

Cell* to(Cell* result, Cell* spec, uint32_t type) {
  if (type == TYPE_URL && list_q(type_of(*spec))) return from_block(result, spec);
  return string::to(result, spec, type);
}

// The UTF-8 form of the text, each byte as the url set writes it; with a part limit the text stops as soon
// as the characters written reach the limit.
int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  std::string utf8 = string::to_utf8(*value);
  std::string out;
  int64_t written = 0;
  for (char c : utf8) {
    uint32_t n;
    const char* t = encode_char(url_set, reinterpret_cast<const uint8_t*>(&c), n);
    out.append(t, n);
    written += n;
    // The test follows the write, so an escape is never split and the limit may be passed: "ab c"
    // with a limit of 4 writes "ab%20", 5 characters, and returns -1.
    if (part && written >= limit) break;
  }
  string::append_ascii(buffer, out);
  // The difference is taken in 64 bits and held at INT32_MIN, so a very long text cannot wrap
  // round to a positive remainder.
  return static_cast<int32_t>(std::max<int64_t>(limit - written, INT32_MIN));
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool, bool) {
  // A url path can only be read: joining builds a new value, so there is no place to store into.
  if (value) fire(err::script_bad_path_set, {path ? *path : cell::none(), *element});
  collector::Rooted formed(string::make(16));
  form_into(element, formed.get());
  std::u32string joined = string::code_points(*parent);
  std::u32string tail = string::code_points(*formed);
  bool parent_slash = !joined.empty() && joined.back() == U'/';
  bool element_slash = !tail.empty() && tail.front() == U'/';
  if (!parent_slash && !element_slash) joined.push_back(U'/');
  if (parent_slash && element_slash) tail.erase(0, 1);
  joined += tail;
  // The new value keeps the parent's type and is at least as wide as the parent's text.
  return stack::push(text_value(joined, string::buffer(*parent)->unit(), type_of(*parent)));
}

HttpClient http_client = nullptr;

namespace {

// Only the lower-case spelling goes to the HTTP client; "HTTP://" and other schemes take the port path.
bool http_url_q(const Cell& url) { return string::to_utf8(url).rfind("http", 0) == 0; }

Cell* send_http(std::string_view method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info) {
  // The client is a hook that starts out null, so a request before it is set raises an error
  // instead of calling through null.
  if (!http_client) fire(err::internal_not_done);
  return http_client(method, url, headers, data, binary, lines, info);
}

// The data a write sends: none, a block (molded), a string or a binary.
void check_http_data(Cell* data) {
  uint32_t type = type_of(*data);
  if (type != TYPE_NONE && type != TYPE_BLOCK && type != TYPE_STRING && type != TYPE_BINARY)
    fire(err::script_invalid_arg, {*data});
}

// A write's data: any value is POSTed; a block gives the method word, a header block and the data, and an
// empty block sends GET.
Cell* write_http(Cell* url, Cell* data, bool binary, bool lines, bool info) {
  if (type_of(*data) != TYPE_BLOCK) {
    check_http_data(data);
    return send_http("post", url, nullptr, data, binary, lines, info);
  }
  // A negative length is treated as 0 before the unsigned cast, which would otherwise turn it into
  // a huge count.
  uint32_t count = static_cast<uint32_t>(std::max(0, block::ks_length_q(*data)));
  if (count == 0) return send_http("get", url, nullptr, data, binary, lines, info);
  // The block's parts are read by position: method word, header block, data. The last two may be
  // absent and are then passed as null.
  Cell* method = stack::push(block::ks_head(data)[0]);
  if (type_of(*method) != TYPE_WORD) fire(err::script_invalid_arg, {*method});
  Cell* headers = count > 1 ? stack::push(block::ks_head(data)[1]) : nullptr;
  if (headers && type_of(*headers) != TYPE_BLOCK) fire(err::script_invalid_arg, {*headers});
  Cell* body = count > 2 ? stack::push(block::ks_head(data)[2]) : nullptr;
  if (body) check_http_data(body);
  std::string spelling(symbol::name(word::symbol(*method)));
  return send_http(spelling, url, headers, body, binary, lines, info);
}

}  // namespace

namespace {
ToPort to_port_hook = nullptr;
}  // namespace

void set_to_port_hook(ToPort hook) { to_port_hook = hook; }

Cell* to_port(Cell* url, bool new_, bool read, bool write, bool seek, Cell* allow, bool open_it) {
  if (!to_port_hook) fire(err::internal_not_done);
  return to_port_hook(url, new_, read, write, seek, allow, open_it);
}
Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow) {
  return to_port(port, new_, read, write, seek, allow, true);
}
Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as) {
  if (http_url_q(*source)) {
    // The HTTP client has no parameters for these options, so they are refused instead of being
    // silently dropped.
    if (part || seek || as) fire(err::internal_not_done);
    return send_http("get", source, nullptr, nullptr, binary, lines, info);
  }
  // The port is made without opening it, and the port type's own read then does the work.
  Cell* port = to_port(source, false, false, false, false, nullptr, false);
  return actions::impl<sig::Read>(port, action::read)(port, part, seek, binary, lines, info, as);
}
Cell* write(Cell* destination, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as) {
  if (http_url_q(*destination)) {
    if (seek || allow || as) fire(err::internal_not_done);
    return write_http(destination, data, binary, lines, info);
  }
  // The data is copied to the value stack before the port is made, and the write uses that copy
  // instead of the caller's cell.
  Cell* kept = stack::push(*data);
  Cell* port = to_port(destination, false, false, false, false, nullptr, false);
  return actions::impl<sig::Write>(port, action::write)(port, kept, binary, lines, info, append, part, seek, allow, as);
}

void init() {
  ActionRow r = datatype::inheriting_row();
  r.make = make;
  r.to = to;
  r.mold = mold;
  r.eval_path = eval_path;
  r.open = open;
  r.read = read;
  r.write = write;
  // These slots are cleared on purpose: left as inheriting_row set them, they would take the
  // actions of string!, the parent type registered below.
  r.random = nullptr;
  r.reflect = nullptr;
  r.sort = nullptr;
  r.trim = nullptr;
  datatype::register_type(TYPE_URL, TYPE_STRING, "url!", r);
}

}  // namespace kiv::url
