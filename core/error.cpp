/*
 * Builds error values through a replaceable hook table and sends them on their way. fire creates
 * the error, shows it to the tracer if one is installed, then hands it to the stack to throw. The
 * two report functions print instead: one ends the process, the other returns to its caller. The
 * plain hooks keep their data in a shared record list that only grows, so a record number inside
 * an error value stays valid.
 */
#include "core/error.h"

#include <unistd.h>

#include <deque>

#include "core/collector.h"
#include "core/stack.h"
#include "runtime/fatal.h"
#include "runtime/print.h"
#include "runtime/stdout.h"

namespace kiv {

namespace error {

namespace {

// Plain error records, used until the error! datatype installs its own hooks. An error value then is
// {error!, 0, record number + 1, 0}.
struct Record {
  err::Id id;
  Cell args[3];
  int count;
};

std::deque<Record>& records() {
  static std::deque<Record> r;
  return r;
}

Cell plain_create(err::Id id, const Cell* args, int count) {
  // Arguments past the third are dropped, as a record has room for three.
  Record r{id, {}, count > 3 ? 3 : count};
  for (int i = 0; i < r.count; ++i) r.args[i] = args[i];
  records().push_back(r);
  // The size after the push is the number plus one: the first record is stored as 1, leaving 0 to
  // mean no record.
  return Cell{TYPE_ERROR, 0, static_cast<uint32_t>(records().size()), 0};
}

const Record* record_of(const Cell& e) {
  if (type_of(e) != TYPE_ERROR || e.data1 != 0 || e.data2 == 0 || e.data2 > records().size()) return nullptr;
  return &records()[e.data2 - 1];
}

void plain_where(Cell&) {}
void plain_stack(Cell&, uint32_t) {}

std::string plain_form(const Cell& e) {
  const Record* r = record_of(e);
  if (!r) return "*** Error";
  std::string title = err::category_name(r->id);
  if (!title.empty()) title[0] = static_cast<char>(title[0] - 32 * (title[0] >= 'a' && title[0] <= 'z'));
  return "*** " + title + " Error: " + err::name(r->id);
}

bool plain_ids(const Cell& e, std::string& category, std::string& id) {
  const Record* r = record_of(e);
  if (!r) return false;
  category = err::category_name(r->id);
  id = err::name(r->id);
  return true;
}

}  // namespace

Hooks& hooks() {
  // trace is left out and so stays null, which is why fire tests it before calling.
  static Hooks h{plain_create, plain_where, plain_stack, plain_form, plain_ids};
  return h;
}

bool ids(const Cell& error, std::string& category, std::string& id) { return hooks().ids(error, category, id); }

void report_uncaught(const Cell& error) {
  // The write below bypasses buffered output, so flushing first keeps earlier prints ahead of the
  // error text.
  stdout_::flush();
  std::string text = form(error) + "\n";
  (void)!::write(2, text.data(), text.size());
  sys::quit(-2);
}

void mark_records() {
  for (Record& r : records()) collector::mark_values(r.args, r.args + r.count);
}

void raise_bad_make_arg(const Cell& what, const Cell& from) { fire(err::script_bad_make_arg, {what, from}); }

void report_from_callback(err::Id id, std::initializer_list<Cell> args) {
  stack::mark_symbol(stack::symbols().body, no_node, stack::header_native);
  stack::set_last(create(id, args.begin(), static_cast<int>(args.size())));
  std::string text = form(*stack::arguments());
  sys::print_line({text.c_str()});
  // Replaces the error in the marked frame before unwinding, so the caller does not receive it as
  // a result.
  stack::set_last(cell::unset());
  stack::unwind_last();
}

}  // namespace error

void fire(err::Id id, std::initializer_list<Cell> args) {
  Cell error = error::create(id, args.begin(), static_cast<int>(args.size()));
  if (error::hooks().trace) error::hooks().trace(error);
  stack::throw_error(error);
}

void fire_throw(err::Id id, const Cell* arg) {
  if (arg)
    fire(id, {*arg});
  else
    fire(id);
}

}  // namespace kiv
