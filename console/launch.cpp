#include "console/launch.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/reader.h"
#include "console/terminal.h"
#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "datatypes/scalar/pair.h"
#include "eval/interpreter.h"
#include "eval/library_code.h"
#include "eval/routine.h"
#include "io/http_transfer.h"
#include "io/process.h"
#include "library/loader.h"
#include "library/routines.h"
#include "platform/command_line.h"
#include "runtime/interrupt.h"
#include "runtime/print.h"
#include "runtime/stdout.h"
#include "runtime/throw.h"

namespace kiv::console {

namespace {

using routine::Value;

Value own_result(const Cell& v) {
  stack::set_last_result(v);
  return Value{};
}

// --- routines ------------------------------------------------------------------------------------------

// system/console/init: the terminal's title (an xterm control sequence; nothing off a terminal).
Value console_title(const Value* p, uint32_t) {
  if (stdout_::is_terminal()) {
    std::string title = text_buffer::to_utf8(*p[0].cell);
    std::string sequence;
    for (char c : title)
      if (static_cast<unsigned char>(c) >= 32 && c != 127) sequence += c;
    sequence = "\x1b]0;" + sequence + "\x07";
    stdout_::flush();
    (void)!::write(STDOUT_FILENO, sequence.data(), sequence.size());
  }
  return own_result(cell::unset());
}

const library::RoutineRow stage_routines[] = {
    {"console-title", nullptr, console_title, routine::return_code},
};

std::vector<std::string> history_strings(const Cell& block) {
  std::vector<std::string> out;
  for (uint32_t i = cells::head_of(block); i < cells::tail_of(block); ++i) {
    Cell entry = cells::get(block, i);
    if (type_of(entry) == TYPE_STRING) out.push_back(text_buffer::to_utf8(entry));
  }
  return out;
}

// The text of a string from its buffer's start, and its head as the caret.
std::string whole_text(const Cell& s, size_t& caret) {
  Cell whole = s;
  caret = series::head_index(s);
  series::set_head_index(whole, 0);
  return text_buffer::to_utf8(whole);
}

// What Tab's completion answered: a block whose first string is the new line positioned at the caret, and
// the candidates after it.
reader::Completion completion_of(const Cell& result) {
  reader::Completion c;
  if (type_of(result) != TYPE_BLOCK) return c;
  uint32_t head = cells::head_of(result), tail = cells::tail_of(result);
  if (head >= tail || type_of(cells::get(result, head)) != TYPE_STRING) return c;
  c.given = true;
  c.line = whole_text(cells::get(result, head), c.pos);
  for (uint32_t i = head + 1; i < tail; ++i) {
    Cell candidate = cells::get(result, i);
    if (type_of(candidate) == TYPE_STRING) c.candidates.push_back(text_buffer::to_utf8(candidate));
  }
  return c;
}

// read-line question hist hide resume completion: the line, "quit" at the end of input, or for Tab a
// block holding the input positioned at the caret (the caller completes and resumes).
Value read_line(const Value* p, uint32_t) {
  reader::Request request;
  request.prompt = text_buffer::to_utf8(*p[0].cell);
  request.history = history_strings(*p[1].cell);
  request.hide = p[2].integer != 0;
  request.resume = p[3].integer != 0;
  if (request.resume) request.completion = completion_of(*p[4].cell);
  reader::Result r = reader::read_line(request);
  if (r.kind != reader::Kind::tab) return own_result(text_buffer::make_from_utf8(r.text));
  collector::Rooted input(text_buffer::make_from_utf8(r.text));
  series::set_head_index(*input, static_cast<uint32_t>(r.pos));
  collector::Rooted block(cells::make_block(1));
  cells::append(block.get(), *input);
  return own_result(*block);
}

Value console_size(const Value*, uint32_t) {
  terminal::Size s = terminal::size();
  return own_result(pair::make_value(s.columns, s.rows));
}

// Standard error, after what standard output holds.
Value write_error(const Value* p, uint32_t) {
  stdout_::flush();
  std::string text = text_buffer::to_utf8(*p[0].cell) + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  return own_result(cell::unset());
}

// The arguments after the program's path, as strings.
Value command_arguments(const Value*, uint32_t) {
  const auto& args = platform::arguments();
  collector::Rooted block(cells::make_block(static_cast<uint32_t>(args.size())));
  for (size_t i = 1; i < args.size(); ++i) cells::append(block.get(), text_buffer::make_from_utf8(args[i]));
  return own_result(*block);
}

// The arguments after the program's path as one text (an argument with white space in double quotes), or
// none when there are none.
Value command_text(const Value*, uint32_t) {
  const auto& args = platform::arguments();
  if (args.size() < 2) return own_result(cell::none());
  std::string text;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) text += ' ';
    bool quote = args[i].find_first_of(" \t\n\r") != std::string::npos;
    text += quote ? '"' + args[i] + '"' : args[i];
  }
  return own_result(text_buffer::make_from_utf8(text));
}

struct FrontEndRoutine {
  const char* word;
  const char* spec;
  routine::Code code;
};

// Made for the front end's own functions only: the words are unset again once those took the values.
const FrontEndRoutine front_end_routines[] = {
    {"_read-line", "question [string!] hist [block!] hide [logic!] resume [logic!] completion", read_line},
    {"_console-size", "", console_size},
    {"_write-error", "text [string!]", write_error},
    {"_command-arguments", "", command_arguments},
    {"_command-text", "", command_text},
};

void make_front_end_routines() {
  for (const FrontEndRoutine& r : front_end_routines) {
    Cell* top = stack::top;
    {
      collector::Rooted spec, body;
      library::load_text(spec.get(), r.spec, std::strlen(r.spec));
      std::string body_text = std::string("#system ") + r.word;
      library::load_text(body.get(), body_text.data(), body_text.size());
      int32_t index = routine::register_code(r.word, r.code);
      routine::create(*spec, *body, index, routine::return_code, false);
    }
    Cell w = *word::load(r.word);
    word::set(&w, *top);
    stack::top = top;
  }
}

// The front end in the language: `ask` with the line editor, `input`, nothing to save at quit, and the end
// of a script that failed. The system object's command-line fields are filled here while start-up leaves
// them empty.
const char front_end_source[] = R"kiv(
unless object? system/options [system/options: make object! [script: none args: none path: none]]
unless system/options/args [system/options/args: _command-arguments]
unless system/options/path [system/options/path: to file! get-current-dir]
unless object? system/script [system/script: make object! [title: header: parent: path: args: none]]
unless system/script/args [system/script/args: _command-text]
_save-cfg: func [] []
ask: func [
	"Prompt the user for input"
	question [string!]
	/hide
	/history "specify the history block" blk [block!]
	return: [string!]
	/local hist line completion
] compose/deep [
	hist: either history [blk] [system/console/history]
	line: (:_read-line) question hist hide false none
	while [block? line] [
		set/any 'completion none
		if value? 'kiv-complete-input [completion: attempt [kiv-complete-input first line true]]
		line: (:_read-line) question hist hide true :completion
	]
	system/console/size: (:_console-size)
	if all [
		not hide
		not empty? line
		#"^[" <> last line
		any [empty? hist not line == first hist]
	] [insert/only hist line]
	line
]
input: func ["Wait for console user input" return: [string!]] [ask ""]
_script-failed: func [text [string!] status [integer!]] compose [
	(:_write-error) text
	quit-return status
]
system/console/gui?: false
system/console/size: _console-size
unset [_read-line _console-size _write-error _command-arguments _command-text]
)kiv";

// --- printing and halting --------------------------------------------------------------------------------

void print_to_stdout(const Cell* text, bool line_feed) {
  std::string utf8 = text_buffer::to_utf8(*text);
  stdout_::write_utf8(utf8.data(), utf8.size(), line_feed);
  reader::note_output(utf8.data(), utf8.size(), line_feed);
}

Cell halt_request_word, console_word;

// Ctrl+C: throws as `halt` does, to the console's catch.
void throw_halt() {
  // The terminal echoed ^C where the cursor was: "(halted)" starts a line of its own.
  if (stdout_::is_terminal()) {
    stdout_::write_utf8("", 0, true);
    reader::note_output("", 0, true);
  }
  stack::mark(interp::body_word(), stack::header_native);
  stack::push(halt_request_word);
  stack::push(console_word);
  stack::throw_code(sys::code_throw);
}

void install_halt() {
  halt_request_word = *word::load("halt-request");
  console_word = *word::load("console");
  sys::set_halt_handler(throw_halt);
  process::set_interrupt_check(sys::halt_pending);
  http::set_interrupt_poll(sys::check_halt);
}

void run_text(const char* text, size_t size) {
  collector::Rooted result;
  library::do_text(result.get(), text, size);
}

}  // namespace

void register_routines() { library::register_routines(stage_routines); }

void make_front_end() {
  make_front_end_routines();
  collector::Rooted code, result;
  library::load_text(code.get(), front_end_source, sizeof front_end_source - 1);
  library_code::mark_calls(*code);
  library::eval_loaded(result.get(), code.get());
}

int launch() {
  print_hooks::add(print_to_stdout, nullptr);
  terminal::install_signal_handlers();
  install_halt();
  static const char start[] = "system/console/launch";
  run_text(start, sizeof start - 1);
  stdout_::flush();
  return 0;
}

}  // namespace kiv::console
