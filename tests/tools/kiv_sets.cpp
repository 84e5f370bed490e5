// Runs Kiv's bitset! and map! operations given on standard input, one command per line, so that an outside
// oracle (Python's sets and dicts) can check the answers.
//
//   bitwise CODE A B        A and B: "p:HEX" or "n:HEX" (plain or complemented array; HEX "-" when empty).
//                           -> "BYTES FLAG MEMBERS FAR NEG": the result's array size and flag, its membership
//                              of 0 .. 8 * BYTES + 15 as 0/1 digits, of 1000000 and of -1
//   make LIMIT ITEM... [| OP...]
//                           ITEM: "not", "[" and "]" (a nested block), N (integer), N-M (integer range),
//                           cN-M (char range), fX (float), sHEX,HEX.. (a string of code points), "-" alone
//                           (a word -); OP: +ITEM (append), -ITEM (remove/key), =N:0|1 (poke)
//                           -> "BYTES FLAG MEMBERS FAR NEG" with MEMBERS over 0 .. LIMIT - 1, or "error ID"
//   map OP...               OP: put:K:V, putc:K:V (/case), remove:K, select:K, selectc:K, find:K, extend:K:V:..,
//                           copy (continues on a copy); K: sTEXT, iN or wNAME; V an integer
//                           -> the answers of select and find (none, a value, or the found key), then "|",
//                              the live entries in order as K=V, then "#" and length?
//
// Exit status 2 on a command it does not know.

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/bitset.h"
#include "datatypes/series/map.h"
#include "datatypes/series/string.h"
#include "boot/init.h"
#include "runtime/record.h"
#include "runtime/throw.h"

namespace {

using namespace kiv;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, separator)) out.push_back(item);
  return out;
}

Cell integer_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

Cell word_cell(const std::string& spelling, uint32_t type = TYPE_WORD) {
  Cell w = *word::push_new(symbol::make(spelling.c_str()));
  stack::pop(1);
  cell::set_type(&w, type);
  return w;
}

Cell* push_string(const std::vector<uint32_t>& cps) {
  uint32_t unit = 1;
  for (uint32_t c : cps) unit = std::max(unit, string::latin1_unit(c));
  Cell* s = stack::push(string::make(static_cast<uint32_t>(cps.size()), unit));
  memory::Buffer* b = string::buffer(*s);
  for (size_t i = 0; i < cps.size(); ++i) string::put_unit(b->data() + i * unit, unit, cps[i]);
  b->tail = static_cast<uint32_t>(cps.size() * unit);
  return s;
}

// A block of the cells from `first` to the top of the value stack, which take its place there. The cells wait
// on the stack while the block is made, so that a collection keeps (and rewrites) what they refer to.
Cell* block_from_stack(Cell* first) {
  auto n = static_cast<uint32_t>(stack::top - first);
  Node node = memory::alloc_cells(n ? n : 1);
  memory::Buffer* b = memory::buffer_of(node);
  for (uint32_t i = 0; i < n; ++i) b->head_cell()[i] = first[i];
  b->tail = n * static_cast<uint32_t>(sizeof(Cell));
  stack::top = first;
  return stack::push(series::make_value(TYPE_BLOCK, node));
}

// Runs `body`; answers "error ID" when it raises, else what it answers.
template <typename Body>
std::string guarded(Body&& body) {
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::CallFrame* frames = stack::frame_top;
  Cell* arguments = stack::arguments_;
  Cell* top = stack::top;
  stack::mark_try(&word);
  std::string answer;
  try {
    answer = body();
  } catch (const sys::SystemThrow&) {
    std::string category, id;
    error::ids(*(stack::top - 1), category, id);
    sys::set_thrown_code(0);
    answer = "error " + id;
  }
  stack::frame_top = frames;
  stack::arguments_ = arguments;
  stack::top = top;
  return answer;
}

// --- bitsets ----------------------------------------------------------------------------------------------

std::string describe_bitset(const Cell& bs, uint32_t limit) {
  std::string out = std::to_string(bitset::byte_count(bs)) + (bitset::complemented_q(bs) ? " 1 " : " 0 ");
  for (uint32_t v = 0; v < limit; ++v) out += bitset::member_q(bs, v) ? '1' : '0';
  out += bitset::member_q(bs, 1000000) ? " 1" : " 0";
  out += bitset::member_q(bs, -1) ? " 1" : " 0";
  return out;
}

Cell* push_array(const std::string& field) {
  bool complemented = field[0] == 'n';
  std::string hex = field.substr(2);
  if (hex == "-") hex.clear();
  Cell* bs = bitset::push_new(static_cast<uint32_t>(hex.size() / 2), false);
  uint8_t* bytes = bitset::bits_head(*bs);
  for (size_t k = 0; k < hex.size() / 2; ++k) bytes[k] = static_cast<uint8_t>(std::stoul(hex.substr(2 * k, 2), nullptr, 16));
  if (complemented) {
    // Every capacity byte past the array holds the fill of the flag.
    memory::Buffer* b = bitset::buffer(*bs);
    b->flags |= memory::flag_complement;
    for (uint32_t k = b->tail; k < b->size; ++k) b->data()[k] = 0xFF;
  }
  return bs;
}

std::string run_bitwise(std::istringstream& in) {
  int32_t code;
  std::string a, b;
  in >> code >> a >> b;
  Cell* first = push_array(a);
  Cell* second = push_array(b);
  Cell* saved = stack::arguments_;
  Cell* base = stack::push(*first);
  stack::push(*second);
  stack::arguments_ = base;
  bitset::bitwise(code);
  stack::arguments_ = saved;
  return describe_bitset(*base, bitset::byte_count(*base) * 8 + 16);
}

// Pushes one spec item token as a value (nested blocks are read by the caller).
void push_item(const std::string& token) {
  if (token == "not" || token == "-") {
    stack::push(word_cell(token));
  } else if (token[0] == 'f') {
    Cell c{TYPE_NONE, 0, 0, 0};
    stack::push(*float_::make_at(&c, std::stod(token.substr(1))));
  } else if (token[0] == 's') {
    std::vector<uint32_t> cps;
    if (token.size() > 1)
      for (const std::string& h : split(token.substr(1), ',')) cps.push_back(static_cast<uint32_t>(std::stoul(h, nullptr, 16)));
    push_string(cps);
  } else if (token[0] == 'c') {
    stack::push(Cell{TYPE_CHAR, 0, static_cast<uint32_t>(std::stol(token.substr(1))), 0});
  } else {
    stack::push(integer_cell(std::stoi(token)));
  }
}

// Pushes the values of a spec from `tokens[at]` up to a "]" or "|" (ranges "N-M" become three values).
void push_items(const std::vector<std::string>& tokens, size_t& at) {
  while (at < tokens.size() && tokens[at] != "]" && tokens[at] != "|") {
    const std::string& t = tokens[at++];
    if (t == "[") {
      Cell* first = stack::top;
      push_items(tokens, at);
      ++at;  // the "]"
      block_from_stack(first);
      continue;
    }
    size_t dash = t.find('-', 1);
    if (dash != std::string::npos && t[0] != 's' && t[0] != 'f') {
      bool chars = t[0] == 'c';
      std::string low = t.substr(chars ? 1 : 0, dash - (chars ? 1 : 0));
      std::string high = t.substr(dash + 1);
      push_item(chars ? "c" + low : low);
      push_item("-");
      push_item(chars ? "c" + high : high);
      continue;
    }
    push_item(t);
  }
}

std::string run_make(std::istringstream& in) {
  uint32_t limit;
  in >> limit;
  std::vector<std::string> tokens;
  std::string t;
  while (in >> t) tokens.push_back(t);
  return guarded([&] {
    size_t at = 0;
    Cell* first = stack::top;
    push_items(tokens, at);
    Cell* spec = block_from_stack(first);
    Cell proto{TYPE_DATATYPE, TYPE_BITSET, 0, 0};
    Cell* bs = bitset::make(&proto, spec, TYPE_BITSET);
    for (++at; at < tokens.size(); ++at) {
      const std::string& op = tokens[at];
      if (op[0] == '=') {
        std::vector<std::string> parts = split(op.substr(1), ':');
        Cell* index = stack::push(integer_cell(std::stoi(parts[0])));
        Cell* value = stack::push(Cell{TYPE_LOGIC, parts[1] == "1" ? 1u : 0u, 0, 0});
        bitset::poke(bs, 0, value, index);
        continue;
      }
      std::vector<std::string> one = {op.substr(1)};
      size_t k = 0;
      Cell* item = stack::top;
      push_items(one, k);
      Cell* value = stack::top - item == 1 ? item : block_from_stack(item);
      if (op[0] == '+')
        bitset::append(bs, value, {}, true);
      else
        bitset::remove(bs, nullptr, value);
    }
    return describe_bitset(*bs, limit);
  });
}

// --- maps -------------------------------------------------------------------------------------------------

Cell* push_key(const std::string& field) {
  switch (field[0]) {
    case 's': return push_string(std::vector<uint32_t>(field.begin() + 1, field.end()));
    case 'i': return stack::push(integer_cell(std::stoi(field.substr(1))));
    default: return stack::push(word_cell(field.substr(1)));
  }
}

std::string describe_key(const Cell& key) {
  switch (type_of(key)) {
    case TYPE_STRING: return "s" + string::to_utf8(key);
    case TYPE_INTEGER: return "i" + std::to_string(static_cast<int32_t>(key.data2));
    case TYPE_WORD: case TYPE_SET_WORD: return "w" + std::string(symbol::name(word::symbol(key)));
    default: return "?";
  }
}

std::string describe_value(const Cell& value) {
  if (type_of(value) == TYPE_NONE) return "none";
  if (type_of(value) == TYPE_INTEGER) return std::to_string(static_cast<int32_t>(value.data2));
  return describe_key(value);
}

std::string dump_map(Cell* m) {
  Cell* body = map::reflect(m, symbol::make("body"));
  memory::Buffer* b = memory::buffer_of(node_from(body->data2));
  std::string out = "|";
  for (uint32_t i = 0; i + 1 < b->used() / sizeof(Cell); i += 2)
    out += " " + describe_key(b->head_cell()[i]) + "=" + describe_value(b->head_cell()[i + 1]);
  return out + " # " + std::to_string(map::length_q(m));
}

std::string run_map(std::istringstream& in) {
  std::vector<std::string> ops;
  std::string t;
  while (in >> t) ops.push_back(t);
  return guarded([&] {
    Cell proto{TYPE_DATATYPE, TYPE_MAP, 0, 0};
    Cell* m = map::make(&proto, stack::push(integer_cell(0)), TYPE_MAP);
    std::string out;
    for (const std::string& op : ops) {
      std::vector<std::string> parts = split(op, ':');
      const std::string& name = parts[0];
      Cell* mark = stack::top;
      if (name == "copy") {
        Cell* result = stack::push(Cell{TYPE_NONE, 0, 0, 0});
        *m = *map::copy(m, result, {});
      } else if (name == "put" || name == "putc") {
        Cell* key = push_key(parts[1]);
        Cell* value = stack::push(integer_cell(std::stoi(parts[2])));
        map::put(m, key, value, name == "putc");
      } else if (name == "remove") {
        map::remove(m, nullptr, push_key(parts[1]));
      } else if (name == "extend") {
        Cell* first = stack::top;
        for (size_t k = 1; k + 1 < parts.size(); k += 2) {
          push_key(parts[k]);
          stack::push(integer_cell(std::stoi(parts[k + 1])));
        }
        map::extend(m, block_from_stack(first), false);
      } else {
        Cell* key = push_key(parts[1]);
        Cell* r = name == "find" ? map::find(m, key, {})
                                 : map::select(m, key, {.case_ = name == "selectc"});
        out += (name == "find" && type_of(*r) != TYPE_NONE ? describe_key(*r) : describe_value(*r)) + " ";
      }
      stack::top = mark;
    }
    return out + dump_map(m);
  });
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
    kiv::Cell* top = kiv::stack::top;
    std::string answer;
    if (op == "bitwise") answer = run_bitwise(in);
    else if (op == "make") answer = run_make(in);
    else if (op == "map") answer = run_map(in);
    else {
      std::cerr << "kiv_sets: unknown command " << op << '\n';
      return 2;
    }
    kiv::stack::top = top;
    std::cout << answer << '\n';
  }
  return 0;
}
