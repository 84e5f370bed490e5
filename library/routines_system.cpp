// The code of the system routines stage: the value stack, the print state, the current folder, the
// operating system's description, tuples from components, UTF-8 counting, the clipboard's
// entries and standard output.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/word.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/file.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "eval/object.h"
#include "library/routines.h"
#include "library/routines_clipboard.h"
#include "platform/os_info.h"
#include "runtime/fatal.h"
#include "runtime/os.h"
#include "runtime/stdout.h"

namespace kiv::library {

namespace {

using routine::Value;

Value integer_result(int32_t v) { return Value{.integer = v}; }
Value logic_result(bool v) { return Value{.integer = v ? 1 : 0}; }
Value own_result(const Cell& v) {
  stack::set_last_result(v);
  return Value{};
}

[[noreturn]] void refuse_argument(const char* routine_word, const Cell& argument, const char* parameter) {
  Cell p = *word::load(parameter);
  fire(err::script_expect_arg, {*word::load(routine_word), datatype::make_value(type_of(argument)), p});
}

// --- process and stacks -------------------------------------------------------------------------------

// Standard output is flushed on the way out, so a script's last print is never lost.
Value quit_return(const Value* p, uint32_t) { sys::quit(p[0].integer); }

Value stack_size(const Value*, uint32_t) { return integer_result(static_cast<int32_t>(stack::top - stack::bottom)); }

// Slots count from 1 at the bottom; the topmost slot (this call's own) is never handed out.
Value pick_stack(const Value* p, uint32_t) {
  int32_t idx = p[0].integer;
  int64_t size = stack::top - stack::bottom;
  return own_result(idx > 0 && idx < size ? stack::bottom[idx - 1] : cell::none());
}

Value frame_index(const Value*, uint32_t) {
  return integer_result(static_cast<int32_t>(stack::arguments() - stack::bottom));
}

Value collect_calls(const Value* p, uint32_t) {
  stack::collect_calls(p[0].cell);
  return Value{};
}

Value tracing(const Value*, uint32_t) { return logic_result(interp::tracing()); }

Value last_lf(const Value*, uint32_t) { return logic_result(natives::last_output_line_feed()); }

// --- quiet stores ---------------------------------------------------------------------------------------

bool any_word(uint32_t t) { return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD; }

// Stores past the context's change notification: no on-change* runs.
Value set_quiet(const Value* p, uint32_t) {
  Cell w = *p[0].cell;
  if (!any_word(type_of(w))) refuse_argument("set-quiet", w, "word");
  if (word::context(w) == no_node) fire(err::script_not_defined, {w});
  _context::set_in(&w, *p[1].cell, word::context(w), false);
  return own_result(*p[1].cell);
}

bool slot_series(uint32_t t) { return t == TYPE_BLOCK || t == TYPE_PAREN || (t >= TYPE_PATH && t <= TYPE_GET_PATH); }

// Overwrites the value at the series' position, telling no owner; at the tail nothing happens.
Value set_slot_quiet(const Value* p, uint32_t) {
  const Cell& s = *p[0].cell;
  if (!slot_series(type_of(s))) refuse_argument("set-slot-quiet", s, "series");
  uint32_t at = series::head_index(s);
  if (at < cells::tail_of(s)) *cells::at(s, at) = *p[1].cell;
  return Value{};
}

// --- tuples -------------------------------------------------------------------------------------------

void refuse_negative(const Value* p, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (p[i].integer < 0) fire(err::script_invalid_arg, {cell::integer(p[i].integer)});
}

Value as_color(const Value* p, uint32_t) {
  refuse_negative(p, 3);
  uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) bytes[i] = static_cast<uint8_t>(p[i].integer % 256);
  return own_result(*tuple::push(bytes, 3));
}

// The components are packed into one 32-bit value without reduction: a large one spills into the next.
Value as_ipv4(const Value* p, uint32_t) {
  refuse_negative(p, 4);
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) packed |= static_cast<uint32_t>(p[i].integer) << (8 * i);
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(packed >> (8 * i));
  return own_result(*tuple::push(bytes, 4));
}

// --- UTF-8 ----------------------------------------------------------------------------------------------

// Sequences of start's buffer from start's index on, while the position lies before pos's index; a
// sequence begun before it counts whole. Never reads past the buffer's tail.
Value count_chars(const Value* p, uint32_t) {
  const Cell& start = *p[0].cell;
  memory::Buffer* b = series::buffer(start);
  const uint8_t* head = b->head();
  const uint8_t* tail = head + b->used();
  const uint8_t* at = head + series::head_index(start);
  uint32_t stop_index = series::head_index(*p[1].cell);
  const uint8_t* stop = stop_index < b->used() ? head + stop_index : tail;
  int32_t count = 0;
  int32_t code_point;
  while (at < stop) {
    at = utf8::decode_char(at, tail, code_point);
    ++count;
  }
  return integer_result(count);
}

// --- files and folders ----------------------------------------------------------------------------------

// The path for the system calls; false when it holds a NUL, which no system call could take whole.
bool os_path(const Cell& file, std::string* path) {
  *path = file::to_os_path(file);
  return path->find('\0') == std::string::npos;
}

Cell reason_text(int error) { return text_buffer::make_from_utf8(std::strerror(error)); }

// A current folder that was removed has no name: an error, never a made-up one.
Value get_current_dir(const Value*, uint32_t) {
  std::string dir = os::get_current_dir();
  if (dir.empty()) {
    collector::Rooted reason(reason_text(errno));
    fire(err::access_cannot_open, {text_buffer::make_from_utf8("./", TYPE_FILE), *reason});
  }
  if (dir.back() != '/') dir += '/';
  return own_result(text_buffer::make_from_utf8(dir));
}

Value set_current_dir(const Value* p, uint32_t) {
  std::string path;
  if (!os_path(*p[0].cell, &path)) fire(err::access_cannot_open, {*p[0].cell, reason_text(EINVAL)});
  if (!os::set_current_dir(path.c_str())) fire(err::access_cannot_open, {*p[0].cell, reason_text(errno)});
  return Value{};
}

// One folder, no parents; new folders get 0777 less the umask.
Value create_dir(const Value* p, uint32_t) {
  std::string path;
  if (!os_path(*p[0].cell, &path)) fire(err::access_no_create, {*p[0].cell, reason_text(EINVAL)});
  if (::mkdir(path.c_str(), 0777) != 0) fire(err::access_no_create, {*p[0].cell, reason_text(errno)});
  return Value{};
}

// A dangling link exists too: the system reports attributes for the link itself.
Value exists(const Value* p, uint32_t) {
  std::string path;
  if (!os_path(*p[0].cell, &path)) return logic_result(false);
  struct stat st;
  return logic_result(::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0);
}

// --- operating system -------------------------------------------------------------------------------------

void put_field(Cell* object, const char* name, const Cell& value) {
  collector::Rooted kept(value);
  Cell w = *word::load(name);
  context::put_in(object::context(*object), w, *kept);
}

Value os_info(const Value*, uint32_t) {
  platform::OsInfo info = platform::os_info();
  Cell* result = stack::push(cell::none());
  object::make_at(result, 8);
  put_field(result, "name", text_buffer::make_from_utf8(info.name));
  put_field(result, "arch", *word::load(info.arch.c_str()));
  put_field(result, "version", *tuple::push(info.version, 3));
  stack::pop(1);
  put_field(result, "build", cell::integer(info.build));
  return own_result(*result);
}

// --- standard output ------------------------------------------------------------------------------------

// A string as UTF-8, a binary as it is, anything else molded; through the buffer print uses, so the order
// of the two is kept.
Value write_stdout(const Value* p, uint32_t) {
  Cell* data = p[0].cell;
  if (type_of(*data) == TYPE_BINARY) {
    memory::Buffer* b = series::buffer(*data);
    uint32_t at = series::head_index(*data);
    if (at < b->used()) stdout_::write_bytes(reinterpret_cast<const char*>(b->head() + at), b->used() - at);
    return Value{};
  }
  Cell* text = data;
  if (type_of(*data) != TYPE_STRING) {
    text = stack::push(text_buffer::make(16));
    actions::mold_direct(data, text, false, false, false, false, 0x7FFFFFFF, 0);
  }
  int32_t length = -1;
  const uint8_t* bytes = unicode::to_utf8(text, length);
  stdout_::write_utf8(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length), false);
  return Value{};
}

// The constants stage's null handle: handle! has no literal and no make.
Value null_handle(const Value*, uint32_t) {
  Cell* empty = handle::push_empty();
  return own_result(*empty);
}

// --- shifts -----------------------------------------------------------------------------------------------

Value shift_right(const Value* p, uint32_t) { return integer_result(natives::shift_bits(p[0].integer, p[1].integer, false, false)); }
Value shift_left(const Value* p, uint32_t) { return integer_result(natives::shift_bits(p[0].integer, p[1].integer, true, false)); }
Value shift_logical(const Value* p, uint32_t) { return integer_result(natives::shift_bits(p[0].integer, p[1].integer, false, true)); }

// The specs are in the stage's source; as-rgba is as-ipv4 with other names.
constexpr RoutineRow system_routines[] = {
    {"quit-return", nullptr, quit_return, routine::return_code},
    {"set-quiet", nullptr, set_quiet, routine::return_code},
    {"set-slot-quiet", nullptr, set_slot_quiet, routine::return_code},
    {"shift-right", nullptr, shift_right, routine::return_integer},
    {"shift-left", nullptr, shift_left, routine::return_integer},
    {"shift-logical", nullptr, shift_logical, routine::return_integer},
    {"last-lf?", nullptr, last_lf, routine::return_logic},
    {"get-current-dir", nullptr, get_current_dir, routine::return_code},
    {"set-current-dir", nullptr, set_current_dir, routine::return_code},
    {"create-dir", nullptr, create_dir, routine::return_code},
    {"exists?", nullptr, exists, routine::return_logic},
    {"os-info", nullptr, os_info, routine::return_code},
    {"as-color", nullptr, as_color, routine::return_code},
    {"as-ipv4", nullptr, as_ipv4, routine::return_code},
    {"as-rgba", nullptr, as_ipv4, routine::return_code},
    {"count-chars", nullptr, count_chars, routine::return_integer},
    {"stack-size?", nullptr, stack_size, routine::return_integer},
    {"pick-stack", nullptr, pick_stack, routine::return_code},
    {"frame-index?", nullptr, frame_index, routine::return_integer},
    {"collect-calls", nullptr, collect_calls, routine::return_code},
    {"tracing?", nullptr, tracing, routine::return_logic},
    {"read-clipboard", nullptr, clipboard_routines::read, routine::return_code},
    {"write-clipboard", nullptr, clipboard_routines::write, routine::return_logic},
    {"write-stdout", nullptr, write_stdout, routine::return_code},
    {"null-handle", nullptr, null_handle, routine::return_code},
};

}  // namespace

void register_system_routines() { register_routines(system_routines); }

}  // namespace kiv::library
