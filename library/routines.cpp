#include "library/routines.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "library/loader.h"
#include "library/routines_state.h"
#include "runtime/fatal.h"

namespace kiv::library {

namespace {

using routine::Value;

bool start_up_running = true;

std::vector<RoutineRow>& registered() {
  static std::vector<RoutineRow> rows;
  return rows;
}

const RoutineRow* find_row(std::string_view name) {
  for (const RoutineRow& r : registered())
    if (name == r.word) return &r;
  return nullptr;
}

// A library stage asked for something the program cannot give: start-up cannot go on.
[[noreturn]] void stop_start_up(std::string_view what, std::string_view name) {
  std::string line = "*** start-up stopped: ";
  line.append(what).append(name).append("\n");
  (void)!::write(2, line.data(), line.size());
  sys::quit(sys::fatal_unknown);
}

// The name in a body block [#system name], or empty when the block has another shape.
std::string_view system_name(const Cell& body) {
  uint32_t head = cells::head_of(body);
  if (cells::tail_of(body) - head != 2) return {};
  Cell tag = cells::get(body, head), name = cells::get(body, head + 1);
  if (type_of(tag) != TYPE_ISSUE || symbol::name(word::symbol(tag)) != "system" || type_of(name) != TYPE_WORD) return {};
  return symbol::name(word::symbol(name));
}

// Pushes the routine of `row` made from its spec and body.
Cell* push_routine(const Cell& spec, const Cell& body, const RoutineRow& row) {
  int32_t index = routine::register_code(row.word, row.code);
  Cell* made = stack::top;
  routine::create(spec, body, index, row.result, false);
  return made;
}

// system-routine spec body: the routine whose code the body names.
Value make_system_routine(const Value* p, uint32_t) {
  if (!start_up_running) fire(err::internal_routines);
  std::string name(system_name(*p[1].cell));
  if (name.empty()) stop_start_up("a system routine's body is not [#system name]", "");
  const RoutineRow* row = find_row(name);
  if (!row) stop_start_up("no system routine is named ", name);
  Cell* made = push_routine(*p[0].cell, *p[1].cell, *row);
  stack::set_last_result(*made);
  return Value{};
}

void set_word(const char* name, const Cell& value) {
  Cell w = *word::load(name);
  word::set(&w, value);
}

}  // namespace

void make_routines(std::span<const RoutineRow> rows) {
  if (!start_up_running) fire(err::internal_routines);
  for (const RoutineRow& r : rows) {
    Cell* top = stack::top;
    collector::Rooted spec, body;
    load_text(spec.get(), r.spec, std::strlen(r.spec));
    std::string body_text = std::string("#system ") + r.word;
    load_text(body.get(), body_text.data(), body_text.size());
    Cell* made = push_routine(*spec, *body, r);
    set_word(r.word, *made);
    stack::top = top;
  }
}

void register_routines(std::span<const RoutineRow> rows) { registered().insert(registered().end(), rows.begin(), rows.end()); }

void install_routine_maker() {
  register_system_routines();
  register_state_routines();
  int32_t index = routine::register_code("system-routine", make_system_routine);
  Cell* top = stack::top;
  {
    collector::Rooted spec;
    static const char text[] = "spec [block!] body [block!]";
    load_text(spec.get(), text, sizeof text - 1);
    routine::create(*spec, cell::none(), index, routine::return_code, false);
  }
  set_word("system-routine", *top);
  stack::top = top;
}

void end_routine_making() {
  start_up_running = false;
  set_word("system-routine", cell::unset());
  set_word("system-hook", cell::unset());
}

bool start_up_running_q() { return start_up_running; }

}  // namespace kiv::library
