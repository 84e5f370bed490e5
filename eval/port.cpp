// port!: make, form and mold, and one forwarder per series and I/O action that hands the call to the port's
// actor (see eval/port.h).
#include "eval/port.h"

#include <exception>
#include <initializer_list>
#include <string_view>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/handle_registry.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"
#include "datatypes/series/url.h"
#include "eval/interpreter.h"
#include "eval/natives_eval.h"
#include "eval/object.h"

namespace kiv::port {

namespace {

using collector::Rooted;

constexpr uint32_t field_spec = 0;
constexpr uint32_t field_scheme = 1;
constexpr uint32_t field_actor = 2;
constexpr uint32_t scheme_field_actor = 3;

// Puts the value stack back where it was when the scope ends normally (a throw leaves it to its catcher).
class StackScope {
 public:
  StackScope() : top_(stack::top), exceptions_(std::uncaught_exceptions()) {}
  ~StackScope() {
    if (std::uncaught_exceptions() == exceptions_) stack::top = top_;
  }
  StackScope(const StackScope&) = delete;
  StackScope& operator=(const StackScope&) = delete;

 private:
  Cell* top_;
  int exceptions_;
};

// --- the system registries -----------------------------------------------------------------------------

// The object held by a field of an object, or null.
Cell* object_field(const Cell& object, const char* name) {
  Cell* field = context::value_slot(symbol::make(name), object::context(object));
  return field && type_of(*field) == TYPE_OBJECT ? field : nullptr;
}

Cell* system_object() {
  Cell* system = context::global_slot(symbol::make("system"));
  return system && type_of(*system) == TYPE_OBJECT ? system : nullptr;
}

// A prototype of `system/standard`; before the system object exists ports cannot be made.
Cell* standard(const char* name) {
  Cell* system = system_object();
  Cell* standard = system ? object_field(*system, "standard") : nullptr;
  Cell* proto = standard ? object_field(*standard, name) : nullptr;
  if (!proto) fire(err::internal_not_done);
  return proto;
}

// The value that follows the first cell of `system/schemes` equal to the scheme word, or null (valid until
// the next allocation).
Cell* registered_scheme(Cell* scheme) {
  Cell* system = system_object();
  Cell* list = system ? context::value_slot(symbol::make("schemes"), object::context(*system)) : nullptr;
  if (!list || !any_block_type(type_of(*list))) return nullptr;
  memory::Buffer* b = series::buffer(*list);
  Cell* end = b->tail_cell();
  for (Cell* at = b->head_cell() + series::head_index(*list); at < end; ++at)
    if (actions::compare(at, scheme, 0)) return at + 1 < end ? at + 1 : nullptr;
  return nullptr;
}

// --- making ports --------------------------------------------------------------------------------------

// The parts object the library's URL parser (`url-parser/parse-url`) answers for a url!, pushed; a URL it
// cannot parse is an invalid argument.
Cell* parsed_url(Cell* url) {
  Cell* parser = context::global_slot(symbol::make("url-parser"));
  Cell* parse_url = parser && type_of(*parser) == TYPE_OBJECT
                        ? context::value_slot(symbol::make("parse-url"), object::context(*parser))
                        : nullptr;
  if (!parse_url || type_of(*parse_url) != TYPE_FUNCTION) fire(err::internal_not_done);
  Rooted name(*word::load("parse-url"));
  Cell parts = *natives::call_function(*parse_url, name.get(), {*url, cell::logic(false)});
  stack::pop(1);
  if (type_of(parts) != TYPE_OBJECT) fire(err::script_invalid_arg, {*url});
  return stack::push(parts);
}

// The spec object: the one given, the parts of a url!, or a copy of `system/standard/url-parts` (no class, no hooks) with the
// spec block evaluated in it.
Cell* spec_object(Cell* spec) {
  if (type_of(*spec) == TYPE_OBJECT) return stack::push(*spec);
  if (type_of(*spec) == TYPE_URL) return parsed_url(spec);
  if (type_of(*spec) != TYPE_BLOCK) fire(err::syntax_malconstruct, {*spec});
  // The prototype is copied from the stack: its own cell lies in a buffer that the copy's allocations may move.
  Cell* proto = stack::push(*standard("url-parts"));
  Cell* parts = stack::push(cell::unset());
  object::copy_deep(proto, parts, false, nullptr, false);
  object::set_class_id(*parts, 0);
  object::set_hook_record(*parts, no_node);
  object::refresh_self(*parts);
  return object::make(parts, spec, TYPE_OBJECT);
}

Cell* make(Cell*, Cell* spec, uint32_t) {
  Cell* parts = spec_object(spec);
  if (object::field_count(*parts) == 0 || type_of(*object::field_at(*parts, 0)) != TYPE_WORD)
    fire(err::access_no_scheme, {*spec});
  Cell* scheme_word = stack::push(*object::field_at(*parts, 0));
  Cell* proto = stack::push(*standard("port"));
  Cell* port = stack::push(cell::unset());
  object::copy_deep(proto, port, false, nullptr, true);
  cell::set_type(port, TYPE_PORT);
  object::set_class_id(*port, class_id);
  object::refresh_self(*port);
  *object::field_at(*port, field_spec) = *parts;
  *object::field_at(*port, field_scheme) = *scheme_word;
  Cell* scheme = registered_scheme(scheme_word);
  if (!scheme || type_of(*scheme) != TYPE_OBJECT) fire(err::access_unknown_scheme, {*spec});
  Cell actor = object::field_count(*scheme) > scheme_field_actor ? *object::field_at(*scheme, scheme_field_actor)
                                                                  : cell::none();
  if (type_of(actor) != TYPE_OBJECT && type_of(actor) != TYPE_HANDLE) fire(err::access_invalid_actor, {*spec});
  *object::field_at(*port, field_actor) = actor;
  return port;
}

// --- form and mold -------------------------------------------------------------------------------------

int32_t append_text(Cell* buffer, std::string_view text, int32_t limit) {
  string::append_ascii(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

// Unlike an object, a port writes its opening and closing texts even with /only.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  if (cycles::detect(value, buffer, limit, true)) return limit;
  limit = append_text(buffer, "make port! [", limit);
  limit = object::serialize_fields(value, buffer, only, all, flat, part, limit, true, indent + 1, true);
  if (indent >= 1) limit = kiv::mold::indent(buffer, indent, limit);
  return append_text(buffer, "]", limit);
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  return mold(value, buffer, false, false, false, part, limit, 0);
}

// --- calling the actor ---------------------------------------------------------------------------------

// The entry of a native actor for the slot, or null when the port's actor is not a handle!. A handle that
// names no actor table makes the port invalid; a table without the slot refuses the action.
template <typename Fn>
Fn native_entry(Cell* port, uint32_t slot) {
  Cell actor = *object::field_at(*port, field_actor);
  if (type_of(actor) != TYPE_HANDLE) return nullptr;
  uintptr_t table = 0;
  if (handle_registry::find(handle::id(actor), handle_registry::Kind::port_actor, table) !=
      handle_registry::Lookup::found)
    fire(err::access_invalid_port);
  void* entry = reinterpret_cast<const NativeActor*>(table)->entries[slot - first_actor_slot];
  if (!entry) fire(err::access_no_port_action);
  return reinterpret_cast<Fn>(entry);
}

// One call of an object actor's function: the frame is named by the action word and holds the port, then
// the cells pushed, cut to what the function's context holds and completed with none.
class ActorCall {
 public:
  ActorCall(Cell* port, uint32_t slot) : name_(action::word(slot)) {
    Cell actor = *object::field_at(*port, field_actor);
    if (type_of(actor) != TYPE_OBJECT) fire(err::access_invalid_port);
    Cell* fn = object::select_field(actor, name_);
    if (!fn || type_of(*fn) != TYPE_FUNCTION) fire(err::access_no_port_action, {name_});
    function_.set(*fn);
    Node ctx = callable::context(*function_);
    words_ = context::word_count(ctx);
    stack::mark_func(&name_, ctx);
    push(*port);
  }
  ActorCall(const ActorCall&) = delete;
  ActorCall& operator=(const ActorCall&) = delete;

  ActorCall& push(const Cell& value) {
    if (pushed() < words_) stack::push(value);
    return *this;
  }
  ActorCall& push_logic(bool on) { return push(cell::logic(on)); }
  // A refinement with an argument: whether it was used, then its argument or none.
  ActorCall& push_ref(const Cell* argument) {
    push_logic(argument != nullptr);
    return push(argument ? *argument : cell::none());
  }

  // Runs the function; answers its result.
  Cell run() {
    while (pushed() < words_) stack::push(cell::none());
    interp::eval_function(*function_, callable::context(*function_), &name_, interp::callback_port);
    stack::unwind_func();
    return stack::top[-1];
  }

 private:
  uint32_t pushed() const { return static_cast<uint32_t>(stack::top - stack::arguments()); }

  Cell name_;
  Rooted function_;
  uint32_t words_ = 0;
};

// Calls the actor's function for the slot with the port and `arguments`; answers the result in the port's
// own cell, which the action's frame holds.
Cell* forward(Cell* port, uint32_t slot, std::initializer_list<Cell> arguments) {
  Cell result;
  {
    StackScope scope;
    ActorCall call(port, slot);
    for (const Cell& a : arguments) call.push(a);
    result = call.run();
  }
  *port = result;
  return port;
}

Cell* forward_ref(Cell* port, uint32_t slot, const Cell* argument) {
  return forward(port, slot, {cell::logic(argument != nullptr), argument ? *argument : cell::none()});
}

Cell ref_flag(const Cell* argument) { return cell::logic(argument != nullptr); }
Cell ref_value(const Cell* argument) { return argument ? *argument : cell::none(); }

// The count refinements of append, insert and change: /part when the count is not negative, /dup when it is
// above 1.
void push_insert_refinements(ActorCall& call, const InsertRefinements& how) {
  call.push_logic(how.part >= 0).push(how.part >= 0 ? cell::integer(how.part) : cell::none());
  call.push_logic(how.only);
  call.push_logic(how.dup > 1).push(how.dup > 1 ? cell::integer(how.dup) : cell::none());
}

Cell* insert_like(Cell* port, uint32_t slot, Cell* value, const InsertRefinements& how) {
  Cell result;
  {
    StackScope scope;
    ActorCall call(port, slot);
    call.push(*value);
    push_insert_refinements(call, how);
    result = call.run();
  }
  *port = result;
  return port;
}

// --- forwarders, one per slot --------------------------------------------------------------------------

Cell* port_arg() { return stack::arguments(); }

// Actions that read their arguments from the frame: the port, and for at and skip the index.
template <uint32_t Slot>
Cell* frame_forwarder() {
  Cell* port = port_arg();
  if (auto fn = native_entry<sig::Frame>(port, Slot)) return fn();
  if (Slot == action::at || Slot == action::skip) return forward(port, Slot, {port_arg()[1]});
  return forward(port, Slot, {});
}

template <uint32_t Slot>
Cell* unary_forwarder(Cell* port) {
  if (auto fn = native_entry<sig::Unary>(port, Slot)) return fn(port);
  return forward(port, Slot, {});
}

Cell* append_or_insert(Cell* port, Cell* value, const InsertRefinements& how, bool append) {
  uint32_t slot = append ? action::append : action::insert;
  if (auto fn = native_entry<sig::Insert>(port, slot)) return fn(port, value, how, append);
  return insert_like(port, slot, value, how);
}

Cell* change(Cell* port, Cell* value, const InsertRefinements& how) {
  if (auto fn = native_entry<sig::Change>(port, action::change)) return fn(port, value, how);
  return insert_like(port, action::change, value, how);
}

Cell* copy(Cell* port, Cell* result, const CopyRefinements& how) {
  if (auto fn = native_entry<sig::Copy>(port, action::copy)) return fn(port, result, how);
  Cell answer = *forward(port, action::copy,
                         {ref_flag(how.part), ref_value(how.part), cell::logic(how.deep), ref_flag(how.types),
                          ref_value(how.types)});
  *result = answer;
  return result;
}

Cell* find_or_select(Cell* port, uint32_t slot, Cell* value, const FindRefinements& how) {
  Cell result;
  {
    StackScope scope;
    ActorCall call(port, slot);
    call.push(*value).push_ref(how.part);
    call.push_logic(how.only).push_logic(how.case_).push_logic(how.same).push_logic(how.any);
    call.push_ref(how.with).push_ref(how.skip).push_logic(how.last).push_logic(how.reverse);
    if (slot == action::find) call.push_logic(how.tail).push_logic(how.match);
    result = call.run();
  }
  *port = result;
  return port;
}

Cell* find(Cell* port, Cell* value, const FindRefinements& how) {
  if (auto fn = native_entry<sig::Find>(port, action::find)) return fn(port, value, how);
  return find_or_select(port, action::find, value, how);
}

Cell* select(Cell* port, Cell* value, const FindRefinements& how) {
  if (auto fn = native_entry<sig::Select>(port, action::select)) return fn(port, value, how);
  return find_or_select(port, action::select, value, how);
}

// length? answers the actor's integer; any other answer is none (the entry shows a negative length so).
int32_t length(Cell* port) {
  if (auto fn = native_entry<sig::Length>(port, action::length_q)) return fn(port);
  Cell answer = *forward(port, action::length_q, {});
  return type_of(answer) == TYPE_INTEGER ? integer::value(answer) : -1;
}

Cell* move(Cell* port, Cell* target, Cell* part) {
  if (auto fn = native_entry<sig::Move>(port, action::move)) return fn(port, target, part);
  return forward(port, action::move, {*target, ref_flag(part), ref_value(part)});
}

Cell* pick(Cell* port, int32_t index, Cell* index_cell) {
  if (auto fn = native_entry<sig::Pick>(port, action::pick)) return fn(port, index, index_cell);
  return forward(port, action::pick, {*index_cell});
}

Cell* poke(Cell* port, int32_t index, Cell* value, Cell* index_cell) {
  if (auto fn = native_entry<sig::Poke>(port, action::poke)) return fn(port, index, value, index_cell);
  return forward(port, action::poke, {*index_cell, *value});
}

Cell* put(Cell* port, Cell* key, Cell* value, bool case_) {
  if (auto fn = native_entry<sig::Put>(port, action::put)) return fn(port, key, value, case_);
  return forward(port, action::put, {*key, *value, cell::logic(case_)});
}

// remove's /key and reverse's /skip do not reach the actor.
Cell* remove(Cell* port, Cell* part, Cell* key) {
  if (auto fn = native_entry<sig::Remove>(port, action::remove)) return fn(port, part, key);
  return forward_ref(port, action::remove, part);
}

Cell* reverse(Cell* port, Cell* part, Cell* skip) {
  if (auto fn = native_entry<sig::Reverse>(port, action::reverse)) return fn(port, part, skip);
  return forward_ref(port, action::reverse, part);
}

Cell* sort(Cell* port, const SortRefinements& how) {
  if (auto fn = native_entry<sig::Sort>(port, action::sort)) return fn(port, how);
  return forward(port, action::sort,
                 {cell::logic(how.case_), ref_flag(how.skip), ref_value(how.skip), ref_flag(how.comparator),
                  ref_value(how.comparator), ref_flag(how.part), ref_value(how.part), cell::logic(how.all),
                  cell::logic(how.reverse), cell::logic(how.stable)});
}

Cell* swap(Cell* port, Cell* other) {
  if (auto fn = native_entry<sig::Swap>(port, action::swap)) return fn(port, other);
  return forward(port, action::swap, {*other});
}

Cell* take(Cell* port, Cell* part, bool deep, bool last) {
  if (auto fn = native_entry<sig::Take>(port, action::take)) return fn(port, part, deep, last);
  return forward(port, action::take, {ref_flag(part), ref_value(part), cell::logic(deep), cell::logic(last)});
}

Cell* trim(Cell* port, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  if (auto fn = native_entry<sig::Trim>(port, action::trim)) return fn(port, head, tail, auto_, lines, all, with);
  return forward(port, action::trim,
                 {cell::logic(head), cell::logic(tail), cell::logic(auto_), cell::logic(lines), cell::logic(all),
                  ref_flag(with), ref_value(with)});
}

Cell* modify(Cell* port, Cell* field, Cell* value, bool case_) {
  if (auto fn = native_entry<sig::Modify>(port, action::modify)) return fn(port, field, value, case_);
  return forward(port, action::modify, {*field, *value, cell::logic(case_)});
}

Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow) {
  if (auto fn = native_entry<sig::Open>(port, action::open)) return fn(port, new_, read, write, seek, allow);
  return forward(port, action::open,
                 {cell::logic(new_), cell::logic(read), cell::logic(write), cell::logic(seek), ref_flag(allow),
                  ref_value(allow)});
}

// open? has no object-actor form: only a native actor can answer it.
Cell* open_q(Cell* port) {
  if (auto fn = native_entry<sig::Unary>(port, action::open_q)) return fn(port);
  actions::unsupported(TYPE_PORT, action::open_q);
}

Cell* rename(Cell* port, Cell* to) {
  if (auto fn = native_entry<sig::Binary>(port, action::rename)) return fn(port, to);
  return forward(port, action::rename, {*to});
}

// open, copy and close in that order; copy's answer is the result. An error in copy leaves the port open.
Cell* read(Cell* port, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as) {
  if (auto fn = native_entry<sig::Read>(port, action::read)) return fn(port, part, seek, binary, lines, info, as);
  StackScope scope;
  Cell* target = stack::push(*port);
  open(target, false, false, false, seek != nullptr, nullptr);
  *target = *port;
  Cell* result = stack::push(cell::unset());
  copy(target, result, {.part = part});
  *target = *port;
  unary_forwarder<action::close>(target);
  *port = *result;
  return port;
}

// open for writing, insert the data (with the /part count when it is an integer), then copy and close; copy's
// answer is the result. An error in insert or copy leaves the port open.
Cell* write(Cell* port, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as) {
  if (auto fn = native_entry<sig::Write>(port, action::write))
    return fn(port, data, binary, lines, info, append, part, seek, allow, as);
  StackScope scope;
  Cell* target = stack::push(*port);
  open(target, false, false, true, seek != nullptr, nullptr);
  *target = *port;
  int32_t count = part && type_of(*part) == TYPE_INTEGER ? integer::value(*part) : -1;
  append_or_insert(target, data, {.part = count, .only = false, .dup = 1}, false);
  *target = *port;
  Cell* result = stack::push(cell::unset());
  copy(target, result, {.part = part});
  *target = *port;
  unary_forwarder<action::close>(target);
  *port = *result;
  return port;
}

// url/to-port through the library's URL parser (`url-parser/parse-url`).
Cell* url_to_port(Cell* url, bool new_, bool read, bool write, bool seek, Cell* allow, bool open_it) {
  Cell* port = make(nullptr, url, TYPE_PORT);
  // The answer is the port itself, whatever the actor's open answers.
  if (open_it) open(stack::push(*port), new_, read, write, seek, allow);
  return port;
}

}  // namespace

Cell make_native_actor(const NativeActor* table) {
  return handle::register_object(handle_registry::Kind::port_actor, reinterpret_cast<uintptr_t>(table));
}

Cell* from_url(Cell* url, bool new_, bool read, bool write, bool seek, Cell* allow, bool open_it) {
  return url_to_port(url, new_, read, write, seek, allow, open_it);
}

void init() {
  // make, form, mold and the series and I/O slots are the port's own; reflect, path access and comparison
  // are object!'s; everything else (random, to, arithmetic, logic) is refused.
  ActionRow r{};
  r.make = make;
  r.reflect = KIV_INHERIT(reflect);
  r.form = form;
  r.mold = mold;
  r.eval_path = KIV_INHERIT(eval_path);
  r.compare = KIV_INHERIT(compare);
  r.append = append_or_insert;
  r.at = frame_forwarder<action::at>;
  r.back = frame_forwarder<action::back>;
  r.change = change;
  r.clear = unary_forwarder<action::clear>;
  r.copy = copy;
  r.find = find;
  r.head = frame_forwarder<action::head>;
  r.head_q = frame_forwarder<action::head_q>;
  r.index_q = frame_forwarder<action::index_q>;
  r.insert = append_or_insert;
  r.length_q = length;
  r.move = move;
  r.next = frame_forwarder<action::next>;
  r.pick = pick;
  r.poke = poke;
  r.put = put;
  r.remove = remove;
  r.reverse = reverse;
  r.select = select;
  r.sort = sort;
  r.skip = frame_forwarder<action::skip>;
  r.swap = swap;
  r.tail = frame_forwarder<action::tail>;
  r.tail_q = frame_forwarder<action::tail_q>;
  r.take = take;
  r.trim = trim;
  r.create = unary_forwarder<action::create>;
  r.close = unary_forwarder<action::close>;
  r.delete_ = unary_forwarder<action::delete_>;
  r.modify = modify;
  r.open = open;
  r.open_q = open_q;
  r.query = unary_forwarder<action::query>;
  r.read = read;
  r.rename = rename;
  r.update = unary_forwarder<action::update>;
  r.write = write;
  datatype::register_type(TYPE_PORT, TYPE_OBJECT, "port!", r);
  url::set_to_port_hook(url_to_port);
}

}  // namespace kiv::port
