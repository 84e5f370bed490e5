#include "library/loader.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/collector.h"
#include "core/context.h"
#include "core/cells.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "eval/callable.h"
#include "eval/interpreter.h"
#include "eval/library_code.h"
#include "eval/made.h"
#include "io/kivbin.h"
#include "io/lexer.h"
#include "library/predicates.h"
#include "library/routines.h"
#include "library/routines_csv.h"
#include "library/routines_json.h"
#include "library/routines_kivbin.h"
#include "library/routines_state.h"
#include "library/sources.h"
#include "runtime/fatal.h"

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

bool interpreted_source(std::string_view name) {
  for (const char* interpreted : interpreted_sources)
    if (name == interpreted) return true;
  return false;
}

// Runs a stage source's loaded code, marked as the library's own unless the source is interpreted code, whose
// calls are still resolved as the library's. Both start-up paths come here, so the marking is the same from the
// image as from the sources.
void eval_stage_code(std::string_view name, const Cell* code) {
  if (interpreted_source(name))
    library_code::mark_calls(*code);
  else
    library_code::mark(*code);
  collector::Rooted result;
  eval_loaded(result.get(), code);
}

void eval_stage_source(const Source& s) {
  collector::Rooted code;
  load_text(code.get(), s.text, s.size);
  eval_stage_code(s.name, code.get());
}

// Where the start-up image's literals begin in the root block, and how many there are (0: no image decoded).
uint32_t literal_base = 0, literal_count = 0;

bool from_image() { return !start_up_image().empty(); }

[[noreturn]] void damaged_image(const char* what) {
  std::fprintf(stderr, "Error: the start-up image %s!\n", what);
  std::fflush(stderr);
  sys::quit(1);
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
                                               {1, register_json_routines}, {1, register_csv_routines},
                                               {8, install_system_seams}};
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
  Cell* saved_top = stack::top;
  stack::mark(interp::body_word(), stack::header_native);
  interp::eval(code, interp::Delivery::result);
  *result = *stack::arguments();
  stack::unwind();
  stack::top = saved_top;
}

void decode_start_up_image() {
  const std::span<const uint8_t> image = start_up_image();
  if (image.empty() || literal_count) return;
  literal_base = kivbin::decode_boot(image.data(), image.size());
  // Every stage has its literal, a block, even when it has no code: a file name and a block of code for each
  // of the stage's sources.
  const uint32_t count = root::length() - literal_base;
  if (count != max_stage) damaged_image("holds no code for some stage");
  for (uint32_t n = 0; n < count; ++n) {
    const Cell stage = cells::get(*root::cell(), literal_base + n);
    if (type_of(stage) != TYPE_BLOCK) damaged_image("holds a stage that is no block");
    const uint32_t length = cells::tail_of(stage);
    for (uint32_t k = 0; k < length; k += 2)
      if (k + 1 == length || type_of(cells::get(stage, k)) != TYPE_FILE || type_of(cells::get(stage, k + 1)) != TYPE_BLOCK)
        damaged_image("holds a stage source that is no file name and block");
  }
  literal_count = count;
}

Cell* boot_literal(uint32_t n) {
  if (n >= literal_count) fire(err::internal_not_done);
  return cells::at(*root::cell(), literal_base + n);
}

void load_boot() {
  if (from_image()) {
    decode_start_up_image();
    callable::seal_entries();
    return;
  }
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
  if (from_image() && number >= 1 && number <= max_stage) {
    collector::Rooted stage(*boot_literal(static_cast<uint32_t>(number - 1)));
    for (uint32_t k = 0; k + 1 < cells::tail_of(*stage); k += 2) {
      const std::string name = text_buffer::to_utf8(cells::get(*stage, k));
      collector::Rooted code(cells::get(*stage, k + 1));
      eval_stage_code(name, code.get());
    }
  } else {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "stages/%02d-", number);
    size_t count;
    const Source* all = sources(count);
    for (size_t i = 0; i < count; ++i)
      if (starts_with(all[i].name, prefix)) eval_stage_source(all[i]);
  }
  for (const StartUpValue& v : start_up_values)
    if (v.stage == number) v.set();
  if (number >= 1 && number <= max_stage)
    made_in_stage[number] = {made::counts.functions - before.functions, made::counts.routines - before.routines,
                             made::counts.objects - before.objects};
}

std::vector<uint8_t> write_start_up_image() {
  collector::Rooted roots(cells::make_block(256));
  auto assign = [&](const char* name, const Cell& value) {
    Cell w = *word::load(name);
    w.header = (w.header & ~header_type_mask) | TYPE_SET_WORD;
    collector::Rooted kept(value);
    cells::append(roots.get(), w);
    cells::append(roots.get(), *kept);
  };
  load_boot();
  for (uint32_t id = 1; id <= TYPE_EVENT; ++id)
    if (id != TYPE_SYMBOL && id != TYPE_CONTEXT && id != TYPE_SERIES) assign(type_names[id], datatype::make_value(id));
  // `make` first: the natives and actions are made with it. Then each boot source's words, in its order.
  assign("make", *word::get_slot(word::load("make")));
  size_t count;
  const Source* all = sources(count);
  for (size_t i = 0; i < count; ++i) {
    if (!starts_with(all[i].name, "boot/")) continue;
    collector::Rooted code;
    load_text(code.get(), all[i].text, all[i].size);
    for (uint32_t k = 0; k < cells::tail_of(*code); ++k) {
      Cell w = cells::get(*code, k);
      if (type_of(w) != TYPE_SET_WORD || word::symbol(w) == word::symbol(*word::load("make"))) continue;
      w.header = TYPE_WORD;
      collector::Rooted value(*word::get_slot(&w));
      w.header = TYPE_SET_WORD;
      cells::append(roots.get(), w);
      cells::append(roots.get(), *value);
    }
  }
  // One block per stage: the name of each of its sources, in name order, and the block the source loads to.
  // The sources stay apart because start-up marks each as library code, or not, by its name.
  for (int number = 1; number <= max_stage; ++number) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "stages/%02d-", number);
    collector::Rooted stage(cells::make_block(8));
    for (size_t i = 0; i < count; ++i) {
      if (!starts_with(all[i].name, prefix)) continue;
      collector::Rooted name(text_buffer::make_from_utf8(all[i].name, TYPE_FILE));
      cells::append(stage.get(), *name);
      collector::Rooted code;
      load_text(code.get(), all[i].text, all[i].size);
      cells::append(stage.get(), *code);
    }
    cells::append(roots.get(), *stage);
  }
  return kivbin::encode_boot(*roots);
}

made::Counts made_by_stage(int number) {
  return number >= 1 && number <= max_stage ? made_in_stage[number] : made::Counts{};
}

}  // namespace kiv::library
