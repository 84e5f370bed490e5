// The system object's C++ side: the collector's routines of system/state/GC, the start-up hook through which
// the library's Kiv code reaches what only the program knows (the build, the global context, the error
// catalogue, the command line, the float text switches), and the seams that let lower layers read the tree.
#include "library/routines_state.h"

#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/money.h"
#include "datatypes/series/file.h"
#include "eval/error.h"
#include "eval/system_object.h"
#include "io/lexer.h"
#include "library/routines.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "runtime/file_io.h"

namespace kiv::library {

extern const char* const build_facts;  // tools/build_facts.py

namespace {

using routine::Value;

Value own_result(const Cell& v) {
  stack::set_last_result(v);
  return Value{};
}

// --- system/state/GC ------------------------------------------------------------------------------------

Value gc_active(const Value*, uint32_t) { return Value{.integer = collector::active_q ? 1 : 0}; }
Value series_cycles(const Value*, uint32_t) { return Value{.integer = static_cast<int32_t>(collector::stats().cycles)}; }
Value nodes_cycles(const Value*, uint32_t) {
  return Value{.integer = static_cast<int32_t>(collector::stats().nodes_cycles)};
}

constexpr RoutineRow gc_routines[] = {
    {"gc-active?", nullptr, gc_active, routine::return_logic},
    {"series-cycles", nullptr, series_cycles, routine::return_integer},
    {"nodes-cycles", nullptr, nodes_cycles, routine::return_integer},
};

// --- the start-up hook ----------------------------------------------------------------------------------

bool truthy(const Cell& v) { return type_of(v) != TYPE_NONE && !(type_of(v) == TYPE_LOGIC && v.data1 == 0); }

// The global context as an object! value, stored as the context's own object so that the two are one.
Cell global_object() {
  Node g = context::global();
  Cell object = object::make_value(TYPE_OBJECT, g);
  *context::owner_cell(g) = object;
  return object;
}

// The arguments after the program path, as the process received them.
Cell argument_block() {
  const std::vector<std::string>& args = platform::arguments();
  collector::Rooted block(series::make_value(TYPE_BLOCK, memory::alloc_cells(static_cast<uint32_t>(args.size()) + 1)));
  for (const std::string& a : args) {
    collector::Rooted text(text_buffer::make_from_utf8(a));
    memory::Buffer* b = series::buffer(*block);
    b->head_cell()[b->used() / sizeof(Cell)] = *text;
    b->tail += sizeof(Cell);
  }
  return *block;
}

// The command line after the program path, joined as one text.
Cell argument_text() {
  const std::vector<std::string>& args = platform::arguments();
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  return text_buffer::make_from_utf8(platform::join_command_line(rest));
}

// The folder made if missing and checked to be the user's alone; raises access no-create or not-private.
Cell private_folder(const Cell& folder) {
  if (type_of(folder) != TYPE_FILE) fire(err::script_invalid_arg, {folder});
  std::string reason;
  file_io::PrivateFolder state = file_io::make_private_folder(file::to_os_path(folder), &reason);
  if (state == file_io::PrivateFolder::ready) return folder;
  collector::Rooted text(text_buffer::make_from_utf8(reason));
  fire(state == file_io::PrivateFolder::refused ? err::access_not_private : err::access_no_create, {folder, *text});
}

// system-hook what value: one entry for each thing the library's Kiv code cannot say itself.
Value system_hook(const Value* p, uint32_t) {
  const Cell& what = *p[0].cell;
  const Cell& value = *p[1].cell;
  std::string_view job = symbol::name(word::symbol(what));
  if (job == "build") return own_result(text_buffer::make_from_utf8(build_facts));
  if (job == "global-object") return own_result(global_object());
  if (job == "error-catalogue") return own_result(error::remake_catalog());
  if (job == "currencies") return own_result(money::currency_list());
  if (job == "command-line") return own_result(text_buffer::make_from_utf8(platform::command_line()));
  if (job == "arguments") return own_result(argument_block());
  if (job == "argument-text") return own_result(argument_text());
  if (job == "config-folder") {
    std::string folder = platform::user_config_folder();
    return own_result(folder.empty() ? cell::none() : text_buffer::make_from_utf8(folder, TYPE_FILE));
  }
  if (job == "cache-folder") {
    std::string folder = platform::user_cache_folder();
    return own_result(folder.empty() ? cell::none() : text_buffer::make_from_utf8(folder, TYPE_FILE));
  }
  if (job == "private-folder") return own_result(private_folder(value));
  if (job == "starting-up?") return own_result(cell::logic(start_up_running_q()));
  if (job == "pretty?") {
    float_::pretty_print_q = truthy(value);
    return own_result(value);
  }
  if (job == "full?") {
    float_::full_support_q = truthy(value);
    return own_result(value);
  }
  fire(err::script_invalid_arg, {what});
}

constexpr RoutineRow start_up_hook[] = {
    {"system-hook", "what [word!] value [any-type!]", system_hook, routine::return_code},
};

// --- seams ----------------------------------------------------------------------------------------------

Cell money_digits() { return system_object::field({"options", "money-digits"}); }
Cell lexer_exit_states() { return system_object::field({"lexer", "exit-states"}); }

}  // namespace

void register_state_routines() { register_routines(gc_routines); }

void make_start_up_hook() { make_routines(start_up_hook); }

void install_system_seams() {
  money::set_digits_option_reader(money_digits);
  lexer::callback_hooks().exit_states = lexer_exit_states;
}

}  // namespace kiv::library
