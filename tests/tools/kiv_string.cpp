// Runs Kiv's string operations on text given on standard input, one command per line, so that an outside
// oracle can compare the answers. Texts are code points in hexadecimal separated by commas ("-" is empty);
// a text may be forced into a unit with a "@2" or "@4" suffix.
//
//   find FLAGS HEAD SKIP PART TEXT PATTERN   -> the found position, or "none"; FLAGS: any of c l r t m, or "-";
//                                             SKIP and PART are numbers, 0 when absent
//   upper TEXT                               -> the text upper-cased in place, code point by code point
//   trim KIND TEXT [SET]                     -> the trimmed text; KIND: plain head tail lines all with
//   utf8 BYTES                               -> the loaded text and its unit ("unit N"), or "error"
//   utf16 UNITS                              -> the loaded text and its unit
//   encode TEXT                              -> the UTF-8 bytes of the text, in hexadecimal
//
// Exit status 2 on a command it does not know.

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/case_folding.h"
#include "core/cell_access.h"
#include "core/collector.h"
#include "core/stack.h"
#include "core/unicode.h"
#include "datatypes/series/string.h"
#include "boot/init.h"
#include "runtime/record.h"
#include "runtime/throw.h"

namespace {

using namespace kiv;

std::vector<uint32_t> parse_numbers(const std::string& field, uint32_t& unit) {
  std::vector<uint32_t> out;
  unit = 0;
  std::string body = field;
  size_t at = body.find('@');
  if (at != std::string::npos) {
    unit = static_cast<uint32_t>(std::stoul(body.substr(at + 1)));
    body = body.substr(0, at);
  }
  if (body == "-") return out;
  std::stringstream in(body);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 16)));
  return out;
}

Cell* push_text(const std::string& field) {
  uint32_t unit;
  std::vector<uint32_t> cps = parse_numbers(field, unit);
  if (unit == 0) {
    unit = 1;
    for (uint32_t c : cps) unit = std::max(unit, string::latin1_unit(c));
  }
  Cell* s = stack::push(string::make(static_cast<uint32_t>(cps.size()), unit));
  memory::Buffer* b = string::buffer(*s);
  for (size_t i = 0; i < cps.size(); ++i) string::put_unit(b->data() + i * unit, unit, cps[i]);
  b->tail = static_cast<uint32_t>(cps.size() * unit);
  return s;
}

std::string hex_text(const Cell& s) {
  std::u32string cps = string::code_points(s);
  if (cps.empty()) return "-";
  std::ostringstream out;
  for (size_t i = 0; i < cps.size(); ++i) out << (i ? "," : "") << std::hex << static_cast<uint32_t>(cps[i]);
  return out.str();
}

std::string run_find(std::istringstream& in) {
  std::string flags, text, pattern;
  uint32_t head;
  int32_t skip, part;
  in >> flags >> head >> skip >> part >> text >> pattern;
  auto has = [&](char c) { return flags.find(c) != std::string::npos; };
  Cell* s = push_text(text);
  s->data1 = head;
  Cell* p = push_text(pattern);
  Cell skip_cell{TYPE_INTEGER, 0, static_cast<uint32_t>(skip), 0};
  Cell part_cell{TYPE_INTEGER, 0, static_cast<uint32_t>(part), 0};
  Cell* r = string::find(s, p,
                         {.part = part ? &part_cell : nullptr,
                          .case_ = has('c'),
                          .skip = skip ? &skip_cell : nullptr,
                          .last = has('l'),
                          .reverse = has('r'),
                          .tail = has('t'),
                          .match = has('m')});
  return type_of(*r) == TYPE_NONE ? "none" : std::to_string(r->data1);
}

std::string run_upper(std::istringstream& in) {
  std::string text;
  in >> text;
  Cell* s = push_text(text);
  // Each code point is mapped and poked back, widening the buffer as the upper-case form needs.
  for (uint32_t i = 0, n = string::length(*s); i < n; ++i)
    (void)string::poke_char(string::buffer(*s), i, case_folding::change_char(string::char_at(*s, i), true));
  return hex_text(*s) + " unit " + std::to_string(string::buffer(*s)->unit());
}

std::string run_trim(std::istringstream& in) {
  std::string kind, text, set;
  in >> kind >> text >> set;
  Cell* s = push_text(text);
  Cell* with = kind == "with" ? push_text(set) : nullptr;
  string::trim(s, kind == "head", kind == "tail", false, kind == "lines", kind == "all", with);
  return hex_text(*s);
}

std::string run_utf8(std::istringstream& in) {
  std::string field;
  in >> field;
  uint32_t unit;
  std::vector<uint32_t> values = parse_numbers(field, unit);
  std::vector<uint8_t> bytes(values.begin(), values.end());
  std::string answer;
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
  try {
    Cell* s = string::make_from_utf8(bytes.data(), static_cast<uint32_t>(bytes.size()));
    answer = hex_text(*s) + " unit " + std::to_string(string::buffer(*s)->unit());
  } catch (const sys::SystemThrow&) {
    sys::set_thrown_code(0);
    answer = "error";
  }
  return answer;
}

std::string run_utf16(std::istringstream& in) {
  std::string field;
  in >> field;
  uint32_t unit;
  std::vector<uint32_t> values = parse_numbers(field, unit);
  std::vector<uint16_t> units(values.begin(), values.end());
  Node n = unicode::load_utf16(units.data(), static_cast<uint32_t>(units.size()), nullptr, false);
  Cell* s = stack::push(series::make_value(TYPE_STRING, n));
  return hex_text(*s) + " unit " + std::to_string(string::buffer(*s)->unit());
}

std::string run_encode(std::istringstream& in) {
  std::string text;
  in >> text;
  Cell* s = push_text(text);
  int32_t length = -1;
  const uint8_t* p = unicode::to_utf8(s, length);
  std::ostringstream out;
  static const char digits[] = "0123456789abcdef";
  for (int32_t i = 0; i < length; ++i) out << digits[p[i] >> 4] << digits[p[i] & 15];
  return length ? out.str() : "-";
}

}  // namespace

int main() {
  kiv::boot::init();
  kiv::collector::active_q = 1;
  kiv::runtime::keep_in_root = 0;
  kiv::stack::init();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    kiv::stack::CallFrame* frames = kiv::stack::frame_top;
    kiv::Cell* arguments = kiv::stack::arguments_;
    kiv::Cell* top = kiv::stack::top;
    std::string answer;
    if (op == "find") answer = run_find(in);
    else if (op == "upper") answer = run_upper(in);
    else if (op == "trim") answer = run_trim(in);
    else if (op == "utf8") answer = run_utf8(in);
    else if (op == "utf16") answer = run_utf16(in);
    else if (op == "encode") answer = run_encode(in);
    else {
      std::cerr << "kiv_string: unknown command " << op << '\n';
      return 2;
    }
    kiv::stack::frame_top = frames;
    kiv::stack::arguments_ = arguments;
    kiv::stack::top = top;
    std::cout << answer << '\n';
  }
  return 0;
}
