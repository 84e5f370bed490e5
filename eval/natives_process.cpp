// call: runs another program. The command becomes an argument list here (a string split without a shell, a
// file! taken as the program's path), the redirections become plain bytes and paths, and io/process does the
// rest; captured bytes come back into the caller's string or binary only after the child is done.

#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/file.h"
#include "datatypes/series/string.h"
#include "eval/natives.h"
#include "io/process.h"
#include "io/process_split.h"
#include "runtime/fatal.h"
#include "runtime/interrupt.h"

namespace kiv::natives {

namespace {

// call's refinements, in the order of its spec.
enum CallRefinement { r_wait, r_show, r_console, r_shell, r_input, r_output, r_error };

Cell* arg(int32_t i) { return stack::arguments() + i; }

void set_integer_result(int32_t v) {
  Cell value{};
  integer::make_at(&value, v);
  stack::set_last_result(value);
}

// A text that must reach the system whole: a NUL would cut it short without a word.
std::string system_text(Cell* value) {
  std::string text = text_buffer::to_utf8(*value);
  if (text.find('\0') != std::string::npos) fire(err::script_invalid_arg, {*value});
  return text;
}

// The argument list. /shell hands a string to /bin/sh as one argument, since running shell code is then what
// was asked; a file! stays one word even then (the shell gets it as $0, never inside its code).
std::vector<std::string> arguments_of(Cell* command, bool shell) {
  std::string text = system_text(command);
  if (type_of(*command) == TYPE_FILE) {
    // A bare name would send the shell searching PATH; the file is the one in the current folder.
    if (shell) return {"/bin/sh", "-c", "\"$0\"", text.find('/') == std::string::npos ? "./" + text : text};
    return {text};
  }
  if (shell) return {"/bin/sh", "-c", text};
  std::vector<std::string> argv;
  if (process::split_command(text, argv) != process::SplitFault::none || argv.empty())
    fire(err::script_invalid_arg, {*command});
  return argv;
}

// Input bytes are copied out of their series before anything else can allocate.
void set_input(process::Input& input, Cell* source) {
  switch (type_of(*source)) {
    case TYPE_FILE:
      input.kind = process::Input::file;
      input.path = system_text(source);
      break;
    case TYPE_BINARY: {
      const uint8_t* p = binary::ks_head(*source);
      input.kind = process::Input::bytes;
      input.data.assign(p, p + binary::length(*source));
      break;
    }
    case TYPE_STRING: {
      std::string text = text_buffer::to_utf8(*source);
      input.kind = process::Input::bytes;
      input.data.assign(text.begin(), text.end());
      break;
    }
    default: fire(err::script_invalid_arg, {*source});
  }
}

void set_output(process::Output& output, Cell* target) {
  switch (type_of(*target)) {
    case TYPE_FILE:
      output.kind = process::Output::file;
      output.path = system_text(target);
      break;
    case TYPE_BINARY:
    case TYPE_STRING: output.kind = process::Output::capture; break;
    default: fire(err::script_invalid_arg, {*target});
  }
}

// Whether `b` may follow a lead byte at `k` bytes in (k = 1: the first continuation, whose range depends on
// the lead, ruling out overlong forms, surrogates and code points past U+10FFFF).
bool continues(uint8_t lead, int k, uint8_t b) {
  if (k == 1) {
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  }
  return b >= 0x80 && b <= 0xBF;
}

// Valid UTF-8 from any bytes: each maximal ill-formed part becomes one U+FFFD (the usual practice, so the
// result matches other decoders that replace errors).
std::string repaired_utf8(const std::vector<uint8_t>& in) {
  static const char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0, n = in.size();
  while (i < n) {
    uint8_t lead = in[i];
    int need = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
             : lead >= 0xF0 && lead <= 0xF4 ? 3 : -1;
    if (need < 0) {
      out += replacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int k = 1;
    while (k <= need && j < n && continues(lead, k, in[j])) ++j, ++k;
    if (k > need) out.append(reinterpret_cast<const char*>(in.data() + i), j - i);
    else out += replacement;
    i = j;
  }
  return out;
}

// A binary takes the raw bytes at its head; a string the decoded text at its tail.
void deliver(int32_t refinement_index, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > 0x7FFFFFF0u) fire(err::script_too_long);
  if (type_of(*arg(refinement_index)) == TYPE_BINARY) {
    binary::insert_bytes(arg(refinement_index), 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return;
  }
  Cell* text = stack::push(text_buffer::make_from_utf8(repaired_utf8(bytes)));
  string::concatenate(arg(refinement_index), text, -1, 0, true, string::concat_append);
  stack::pop(1);
}

void call_native(bool, const int32_t* r) {
  auto given = [r](CallRefinement which) { return r[which] >= 0; };
  Cell* command = arg(0);
  if (type_of(*command) != TYPE_STRING && type_of(*command) != TYPE_FILE) fire(err::script_invalid_arg, {*command});
  if (string::length(*command) == 0) {
    set_integer_result(0);
    return;
  }
  if (given(r_console)) fire(err::internal_not_done);
  // /show asks for a visible window: there is none to show here.

  process::Request request;
  request.argv = arguments_of(command, given(r_shell));
  request.search_path = type_of(*command) != TYPE_FILE || given(r_shell);
  request.wait = given(r_wait);
  if (given(r_input)) set_input(request.input, arg(r[r_input]));
  if (given(r_output)) set_output(request.output, arg(r[r_output]));
  if (given(r_error)) set_output(request.error, arg(r[r_error]));

  process::Result result = process::run(request);
  switch (result.outcome) {
    case process::Outcome::cannot_open: {
      Cell* file = arg(r[result.failed_stream == 1 ? r_output : r_error]);
      fire(err::access_cannot_open, {*file, text_buffer::make_from_utf8(result.reason)});
    }
    case process::Outcome::capture_too_long: fire(err::script_too_long);
    // Ctrl+C stopped the child: the halt goes on to the console.
    case process::Outcome::interrupted: sys::take_halt(); sys::quit(0);
    default: break;
  }
  if (result.outcome == process::Outcome::exited) {
    if (request.output.kind == process::Output::capture) deliver(r[r_output], request.output.captured);
    if (request.error.kind == process::Output::capture) deliver(r[r_error], request.error.captured);
  }
  set_integer_result(result.value);
}

}  // namespace

void init_process_natives() { set_entry(natives::call, call_native); }

}  // namespace kiv::natives
