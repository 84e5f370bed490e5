// The HTTP client's Kiv side: methods, header blocks and bodies in; binary, string, lines or the info block
// out.

#include "io/http.h"

#include <algorithm>
#include <string>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/block.h"
#include "datatypes/series/map.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/url.h"
#include "io/http_transfer.h"

namespace kiv::http {

namespace {

// The three headers a request carries when the caller gives none.
const HeaderList default_headers = {
    {"Content-Type", "application/x-www-form-urlencoded"},
    {"Accept-Charset", "UTF-8"},
    {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; Win64; x64)"},
};

Cell text_cell(std::string_view text) { return text_buffer::make_from_utf8(text); }

bool any_word_q(uint32_t type) { return type >= TYPE_WORD && type <= TYPE_GET_WORD; }

// The value's form or mold as UTF-8; `value` must stay put.
std::string text_of(Cell* value, bool mold) {
  const ActionRow& row = datatype::row(type_of(*value));
  if (mold ? !row.mold : !row.form) fire(err::script_invalid_arg, {*value});
  Cell* buffer = stack::push(text_buffer::make(64));
  if (mold)
    row.mold(value, buffer, false, false, false, nullptr, 0, 0);
  else
    row.form(value, buffer, nullptr, 0);
  std::string text = text_buffer::to_utf8(*buffer);
  stack::pop(1);
  return text;
}

std::string method_text(std::string_view spelling) {
  std::string method(spelling);
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (!token_q(method)) fire(err::script_invalid_arg, {seams::word(std::string(spelling).c_str())});
  return method;
}

bool holds_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names and values of a header block, in order. Word names go by their spelling, other names and values that
// are not strings are formed. A name that is not a token, a name or value that holds CR, LF or NUL, or a
// name without a value is refused before anything is sent.
HeaderList header_list(Cell* block) {
  HeaderList headers;
  uint32_t count = static_cast<uint32_t>(std::max(0, block::ks_length_q(*block)));
  if (count % 2) fire(err::script_invalid_arg, {*block});
  for (uint32_t i = 0; i < count; i += 2) {
    Cell* name = stack::push(block::ks_head(block)[i]);
    Cell* value = stack::push(block::ks_head(block)[i + 1]);
    std::string name_text = any_word_q(type_of(*name)) ? std::string(symbol::name(word::symbol(*name)))
                                                       : text_of(name, false);
    std::string value_text = type_of(*value) == TYPE_STRING ? text_buffer::to_utf8(*value) : text_of(value, false);
    if (!token_q(name_text)) fire(err::script_invalid_arg, {*name});
    if (holds_line_break_or_nul(value_text)) fire(err::script_invalid_arg, {*value});
    headers.emplace_back(std::move(name_text), std::move(value_text));
    stack::pop(2);
  }
  return headers;
}

// The bytes a body sends: a binary from its head, a string as UTF-8, a block molded.
std::string body_bytes(Cell* data) {
  uint32_t type = type_of(*data);
  if (type == TYPE_BINARY)
    return std::string(reinterpret_cast<const char*>(binary::ks_head(*data)), binary::length(*data));
  if (any_string_type(type)) return text_buffer::to_utf8(*data);
  return text_of(data, true);
}

// Lines at each LF, a CR just before it dropped; text after the last LF is a last line (its CR kept).
Cell* lines_block(const std::string& text) {
  Cell* block = block::push_only(16);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t stop = end == std::string::npos ? text.size() : end;
    if (end != std::string::npos && stop > start && text[stop - 1] == '\r') --stop;
    Cell* line = stack::push(text_cell(std::string_view(text).substr(start, stop - start)));
    block::append_value(block, *line);
    stack::pop(1);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return block;
}

Cell* body_value(const std::string& body, bool binary, bool lines) {
  if (binary) return binary::load(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
  if (lines) return lines_block(body);
  return stack::push(text_cell(body));
}

// The headers as a map: each name a word, its value a string, or a block of strings when repeated.
Cell* headers_map(const std::string& text) {
  auto parsed = parse_headers(text);
  Cell* pairs = block::push_only(static_cast<int32_t>(parsed.size() * 2));
  for (const auto& [name, values] : parsed) {
    Symbol symbol = symbol::make_from_text(name.data(), static_cast<uint32_t>(name.size()));
    block::append_value(pairs, word::make_value(TYPE_WORD, no_node, symbol, -1));
    Cell* value;
    if (values.size() == 1) {
      value = stack::push(text_cell(values[0]));
    } else {
      value = block::push_only(static_cast<int32_t>(values.size()));
      for (const std::string& v : values) {
        Cell* s = stack::push(text_cell(v));
        block::append_value(value, *s);
        stack::pop(1);
      }
    }
    block::append_value(pairs, *value);
    stack::pop(1);
  }
  return map::make_at(pairs, pairs, static_cast<uint32_t>(parsed.size() * 2));
}

Cell* info_block(const Response& response, bool binary, bool lines) {
  Cell* block = block::push_only(3);
  Cell status{TYPE_NONE, 0, 0, 0};
  integer::make_at(&status, static_cast<int32_t>(response.status));
  block::append_value(block, status);
  block::append_value(block, *headers_map(response.header_text));
  stack::pop(1);
  block::append_value(block, *body_value(response.body, binary, lines));
  stack::pop(1);
  return block;
}

Cell* url_cell(std::string_view text) { return stack::push(text_buffer::make_from_utf8(text, TYPE_URL)); }

}  // namespace

Cell* request(std::string_view method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info) {
  Request r;
  r.method = method_text(method);
  std::string url_text = text_buffer::to_utf8(*url);
  r.url = encode_url(url_text);
  r.headers = headers ? header_list(headers) : default_headers;
  bool bodiless = r.method == "GET" || r.method == "HEAD";
  if (!bodiless && data && type_of(*data) != TYPE_NONE) {
    r.has_body = true;
    r.body = body_bytes(data);
  }
  Response response;
  std::string reason;
  if (!perform(r, &response, &reason)) {
    Cell* shown = url_cell(mask_password(url_text));
    fire(err::access_no_connect, {*shown, text_cell(reason)});
  }
  if (info) return info_block(response, binary, lines);
  return body_value(response.body, binary, lines);
}

void install() {
  init();
  url::http_client = request;
}

}  // namespace kiv::http
