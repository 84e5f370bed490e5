#include "library/loader.h"

#include <cstdio>
#include <cstring>

#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "eval/callable.h"
#include "eval/interpreter.h"
#include "eval/library_code.h"
#include "eval/made.h"
#include "io/lexer.h"
#include "library/predicates.h"
#include "library/routines.h"
#include "library/routines_json.h"
#include "library/routines_kivbin.h"
#include "library/routines_state.h"
#include "library/sources.h"

namespace kiv::library {

namespace {

// The name of every datatype id, registered yet or not, so that specs and typesets can name them all.
const char* const type_names[] = {
    nullptr, "datatype!", "unset!", "none!", "logic!", "block!", "paren!", "string!", "file!", "url!", "char!",
    "integer!", "float!", "symbol!", "context!", "word!", "set-word!", "lit-word!", "get-word!", "refinement!",
    "issue!", "native!", "action!", "op!", "function!", "path!", "lit-path!", "set-path!", "get-path!",
    "routine!", "bitset!", "triple!", "object!", "typeset!", "error!", "vector!", "hash!", "pair!",
    "percent!", "tuple!", "map!", "binary!", "series!", "time!", "tag!", "email!", "handle!", "date!",
    "port!", "money!", "ref!", "point2D!", "point3D!", "image!", "event!",
};

void set_type_words() {
  for (uint32_t id = 1; id <= TYPE_EVENT; ++id) {
    if (id == TYPE_SYMBOL || id == TYPE_CONTEXT || id == TYPE_SERIES) continue;
    Cell w = *word::load(type_names[id]);
    word::set(&w, datatype::make_value(id));
  }
}

// `make` itself is needed to make the actions, `make` among them.
void define_make() {
  collector::Rooted spec;
  load_text(spec.get(), "type spec", 9);
  collector::Rooted make(callable::make_native(*spec, 1, TYPE_ACTION));  // word::load may allocate
  Cell w = *word::load("make");
  word::set(&w, *make);
}

void eval_source(const Source& s) {
  collector::Rooted result;
  do_text(result.get(), s.text, s.size);
}

// do-file's body is interpreted code, not the library's native code: a script run under a tracer shows its steps.
constexpr const char* interpreted_sources[] = {"stages/07-16-do-file.kiv"};

bool interpreted_source(const Source& s) {
  for (const char* name : interpreted_sources)
    if (std::strcmp(s.name, name) == 0) return true;
  return false;
}

// Runs a stage's source, its code marked as the library's own unless the source is interpreted code.
void eval_stage_source(const Source& s) {
  collector::Rooted code;
  load_text(code.get(), s.text, s.size);
  if (!interpreted_source(s)) library_code::mark(*code);
  collector::Rooted result;
  eval_loaded(result.get(), code.get());
}

bool starts_with(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// What start-up sets up for a stage, once its source has run.
struct StartUpValue {
  int stage;
  void (*set)();
};
// What each stage made, by stage number.
made::Counts made_in_stage[max_stage + 1];

constexpr StartUpValue start_up_values[] = {{1, install_routine_maker}, {1, register_type_predicates},
                                               {1, register_kivbin_routines}, {1, register_codec_routines},
                                               {1, register_json_routines}, {8, install_system_seams}};
// What start-up sets up before a stage's source runs; not counted among the values the stage makes.
constexpr StartUpValue before_stage[] = {{7, make_start_up_hook}};

}  // namespace

void load_text(Cell* result, const char* text, size_t size) {
  lexer::scan(result, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(size), false, true, true, nullptr,
              nullptr, nullptr, nullptr);
}

void do_text(Cell* result, const char* text, size_t size) {
  collector::Rooted code;
  load_text(code.get(), text, size);
  eval_loaded(result, code.get());
}

void eval_loaded(Cell* result, const Cell* code) {
  Cell* base = stack::arguments();
  Cell* saved_top = stack::top;
  stack::mark(interp::body_word(), stack::header_native);
  interp::eval(code, interp::Delivery::result);
  *result = *stack::arguments();
  stack::unwind();
  stack::top = saved_top;
  (void)base;
}

void load_boot() {
  set_type_words();
  define_make();
  size_t count;
  const Source* all = sources(count);
  for (size_t i = 0; i < count; ++i)
    if (starts_with(all[i].name, "boot/")) eval_source(all[i]);
  callable::seal_entries();
}

void run_stage(int number) {
  for (const StartUpValue& v : before_stage)
    if (v.stage == number) v.set();
  made::Counts before = made::counts;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "stages/%02d-", number);
  size_t count;
  const Source* all = sources(count);
  for (size_t i = 0; i < count; ++i)
    if (starts_with(all[i].name, prefix)) eval_stage_source(all[i]);
  for (const StartUpValue& v : start_up_values)
    if (v.stage == number) v.set();
  if (number >= 1 && number <= max_stage)
    made_in_stage[number] = {made::counts.functions - before.functions, made::counts.routines - before.routines,
                             made::counts.objects - before.objects};
}

made::Counts made_by_stage(int number) {
  return number >= 1 && number <= max_stage ? made_in_stage[number] : made::Counts{};
}

}  // namespace kiv::library
