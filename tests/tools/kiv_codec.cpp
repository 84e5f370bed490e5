// Runs Kiv's codec natives on data given on standard input, one command per line, so that an outside oracle
// can compare the answers. Bytes and UTF-8 texts are written in hexadecimal ("-" is empty).
//
//   enbase BASE BYTES      -> the text enbase/base gives for a binary! of the bytes
//   enbase-text BASE TEXT  -> the text enbase/base gives for a string! of the UTF-8 text
//   debase BASE TEXT       -> the bytes debase/base gives, in hexadecimal ("-" when empty), or "none"
//   enhex KIND TEXT        -> the text enhex gives for a value of KIND (string, url, file) holding the text
//   dehex TEXT             -> the UTF-8 of what dehex gives, in hexadecimal, or "error CATEGORY ID"
//
// Exit status 2 on a command it does not know.

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/string.h"
#include "eval/natives.h"
#include "boot/init.h"
#include "runtime/record.h"
#include "runtime/throw.h"

namespace {

using namespace kiv;

std::string unhex(const std::string& field) {
  std::string out;
  if (field == "-") return out;
  for (size_t i = 0; i + 1 < field.size(); i += 2) out += static_cast<char>(std::stoul(field.substr(i, 2), nullptr, 16));
  return out;
}

std::string hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string text_of(const Cell& s) {
  std::string t = string::to_utf8(s);
  return t.empty() ? "-" : t;
}

// Calls a native on one value (and /base when base > 0); answers its result, or "error CATEGORY ID".
std::string call(int32_t index, const Cell& value, int32_t base, std::string (*describe)(const Cell&)) {
  stack::CallFrame* frames = stack::frame_top;
  Cell* arguments = stack::arguments_;
  Cell* top = stack::top;
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
  std::string answer;
  try {
    stack::mark_native(&word);
    stack::push(value);
    int32_t refinements[1] = {-1};
    if (base > 0) {
      refinements[0] = static_cast<int32_t>(stack::top - stack::arguments());
      stack::push(Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(base), 0});
    }
    natives::entry(index)(false, refinements);
    answer = describe(*stack::arguments());
  } catch (const sys::SystemThrow&) {
    std::string category, id;
    error::ids(*(stack::top - 1), category, id);
    sys::set_thrown_code(0);
    answer = "error " + category + " " + id;
  }
  stack::frame_top = frames;
  stack::arguments_ = arguments;
  stack::top = top;
  return answer;
}

std::string describe_text(const Cell& v) { return type_of(v) == TYPE_NONE ? "none" : text_of(v); }
std::string describe_utf8(const Cell& v) { return type_of(v) == TYPE_NONE ? "none" : hex(string::to_utf8(v)); }

std::string describe_bytes(const Cell& v) {
  if (type_of(v) == TYPE_NONE) return "none";
  const uint8_t* p = binary::ks_head(v);
  return hex(std::string(reinterpret_cast<const char*>(p), binary::length(v)));
}

Cell* push_text(const std::string& utf8, uint32_t type = TYPE_STRING) {
  Cell* s = stack::push(string::make_from_utf8(utf8));
  s->header = type;
  return s;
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
    std::string op, a, b;
    in >> op >> a >> b;
    if (op.empty()) continue;
    Cell* top = stack::top;
    std::string answer;
    if (op == "enbase") {
      std::string bytes = unhex(b);
      Cell* v = binary::load(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
      answer = call(natives::enbase, *v, std::stoi(a), describe_text);
    } else if (op == "enbase-text") {
      answer = call(natives::enbase, *push_text(unhex(b)), std::stoi(a), describe_text);
    } else if (op == "debase") {
      answer = call(natives::debase, *push_text(unhex(b)), std::stoi(a), describe_bytes);
    } else if (op == "enhex") {
      uint32_t type = a == "url" ? TYPE_URL : a == "file" ? TYPE_FILE : TYPE_STRING;
      answer = call(natives::enhex, *push_text(unhex(b), type), 0, describe_text);
    } else if (op == "dehex") {
      answer = call(natives::dehex, *push_text(unhex(a)), 0, describe_utf8);
    } else {
      std::cerr << "kiv_codec: unknown command " << op << '\n';
      return 2;
    }
    stack::top = top;
    std::cout << answer << '\n';
  }
  return 0;
}
