#pragma once
// The datatype registry and the per-type action table.
//
// Every datatype registers once at start-up: its id, its parent's id, its name and one implementation per
// action slot (62 slots). An entry marked `inherit` takes the parent's entry at registration, once; later
// changes to the parent's row do not reach the child. Dispatch is one table read: type x slot.
//
// Implementations receive decoded arguments: flags as bool, counts as integers, and a refinement's argument
// as the address of its cell (null when the refinement is absent). Cells passed in lie on the value stack,
// which never moves; implementations that answer a value answer the cell that holds it.

#include <array>
#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv {

namespace action {
// Action slots, counted from 1, in the order of core/actions.def.
enum Slot : uint32_t {
  before_first_slot,
#define KIV_ACTION(ident, word) ident,
#include "core/actions.def"
#undef KIV_ACTION
  after_last_slot,
  slot_count = after_last_slot - 1,
};
static_assert(slot_count == 62, "the action table's width is part of every datatype's row");

// The word that names an action in the language ("append", "even?"), for error arguments; slots without
// a word of their own (eval-path, 8, compare) and slots out of range answer none!.
Cell word(uint32_t slot);
}  // namespace action

// Typed signatures, one per slot.
// The refinements of sort.
struct SortRefinements {
  bool case_ = false;
  Cell* skip = nullptr;        // record size
  Cell* comparator = nullptr;  // a function, or the offset of the field that orders the records
  Cell* part = nullptr;
  bool all = false;            // records compare whole
  bool reverse = false;
  bool stable = false;
};

// The refinements of copy.
struct CopyRefinements {
  Cell* part = nullptr;
  bool deep = false;
  Cell* types = nullptr;  // with /deep: the datatype or typeset of the values copied too
};

// The refinements of append, insert and change, as counts.
struct InsertRefinements {
  int32_t part = -1;  // -1 without /part
  bool only = false;  // a series value goes in as one element
  int32_t dup = 1;    // how many times the value goes in
};

// The refinements of find and select (select has no /tail or /match).
struct FindRefinements {
  Cell* part = nullptr;
  bool only = false;    // a series value is one element to find
  bool case_ = false;
  bool same = false;
  bool any = false;     // wildcards
  Cell* with = nullptr;  // the wildcard characters of /any
  Cell* skip = nullptr;  // record size
  bool last = false;
  bool reverse = false;
  bool tail = false;
  bool match = false;
};

namespace sig {
using Make = Cell* (*)(Cell* proto, Cell* spec, uint32_t type);
using Random = Cell* (*)(Cell* value, bool seed, bool secure, bool only);
using Reflect = Cell* (*)(Cell* value, Symbol field_symbol);
using Form = int32_t (*)(Cell* value, Cell* buffer, Cell* part, int32_t limit);
using Mold = int32_t (*)(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
using EvalPath = Cell* (*)(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous,
                           int32_t index, bool case_, bool get, bool tail, bool notify);
using Compare = int32_t (*)(Cell* value1, Cell* value2, int32_t op);
using Frame = Cell* (*)();  // reads its arguments from the current frame
using Unary = Cell* (*)(Cell* value);
using Round = Cell* (*)(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling, bool half_ceiling);
using Predicate = bool (*)(Cell* value);
using Insert = Cell* (*)(Cell* series, Cell* value, const InsertRefinements& how, bool append);
using Change = Cell* (*)(Cell* series, Cell* value, const InsertRefinements& how);
using Copy = Cell* (*)(Cell* value, Cell* result, const CopyRefinements& how);
using Find = Cell* (*)(Cell* series, Cell* value, const FindRefinements& how);
using Length = int32_t (*)(Cell* value);
using Move = Cell* (*)(Cell* origin, Cell* target, Cell* part);
using Pick = Cell* (*)(Cell* series, int32_t index, Cell* index_cell);
using Poke = Cell* (*)(Cell* series, int32_t index, Cell* value, Cell* index_cell);
using Put = Cell* (*)(Cell* series, Cell* key, Cell* value, bool case_);
using Remove = Cell* (*)(Cell* series, Cell* part, Cell* key);
using Reverse = Cell* (*)(Cell* series, Cell* part, Cell* skip);
using Select = Cell* (*)(Cell* series, Cell* value, const FindRefinements& how);
using Sort = Cell* (*)(Cell* series, const SortRefinements& how);
using Swap = Cell* (*)(Cell* series1, Cell* series2);
using Take = Cell* (*)(Cell* series, Cell* part, bool deep, bool last);
using Trim = Cell* (*)(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
using Modify = Cell* (*)(Cell* target, Cell* field, Cell* value, bool case_);
using Open = Cell* (*)(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow);
using Read = Cell* (*)(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as);
using Binary = Cell* (*)(Cell* value1, Cell* value2);
using Write = Cell* (*)(Cell* destination, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part,
                        Cell* seek, Cell* allow, Cell* as);
using None = void*;
}  // namespace sig

// One row of implementations, in slot order. A null member means "unsupported"; a row written with
// designated initializers names only what the type implements.
struct ActionRow {
  sig::Make make{}; sig::Random random{}; sig::Reflect reflect{}; sig::Make to{}; sig::Form form{}; sig::Mold mold{};
  sig::EvalPath eval_path{}; sig::None empty8{}; sig::Compare compare{}; sig::Frame absolute{}; sig::Frame add{};
  sig::Frame divide{}; sig::Frame multiply{}; sig::Unary negate{}; sig::Frame power{}; sig::Frame remainder{};
  sig::Round round{}; sig::Frame subtract{}; sig::Predicate even_q{}; sig::Predicate odd_q{}; sig::Frame and_{};
  sig::Unary complement{}; sig::Frame or_{}; sig::Frame xor_{}; sig::Insert append{}; sig::Frame at{};
  sig::Frame back{}; sig::Change change{}; sig::Unary clear{}; sig::Copy copy{}; sig::Find find{}; sig::Frame head{};
  sig::Frame head_q{}; sig::Frame index_q{}; sig::Insert insert{}; sig::Length length_q{}; sig::Move move{};
  sig::Frame next{}; sig::Pick pick{}; sig::Poke poke{}; sig::Put put{}; sig::Remove remove{}; sig::Reverse reverse{};
  sig::Select select{}; sig::Sort sort{}; sig::Frame skip{}; sig::Swap swap{}; sig::Frame tail{}; sig::Frame tail_q{};
  sig::Take take{}; sig::Trim trim{}; sig::Unary create{}; sig::Unary close{}; sig::Unary delete_{};
  sig::Modify modify{}; sig::Open open{}; sig::Unary open_q{}; sig::Unary query{}; sig::Read read{};
  sig::Binary rename{}; sig::Unary update{}; sig::Write write{};
};
static_assert(sizeof(ActionRow) == action::slot_count * sizeof(void*));

// The marker of an entry that takes the parent's implementation.
template <typename Fn>
inline Fn inherit() {
  return reinterpret_cast<Fn>(static_cast<uintptr_t>(-1));
}
#define KIV_INHERIT(member) ::kiv::inherit<decltype(::kiv::ActionRow::member)>()

namespace datatype {

struct TypeName {
  const char* name;  // ends in "!"
  uint32_t length;   // without the "!"
  Cell word;         // the word for the name, none until the symbol table exists
};

// A row whose every entry takes the parent's implementation: a child datatype starts from it, sets its own
// entries and clears (nullptr) the parent's actions it does not support.
ActionRow inheriting_row();

// Registers a datatype from a typed row.
void register_type(uint32_t id, uint32_t parent, const char* name, const ActionRow& row);
// Registers from a raw entry list as the registration array gives it (entries: implementation, 0 or -1).
// A list of other than 62 entries is a defect: three diagnostic lines and exit status 0.
void register_raw(uint32_t id, uint32_t parent, const char* name, const void* const* entries, uint32_t count);

const ActionRow& row(uint32_t type);
// The type rows: row_width entries per type id, slot s at s - 1; null until the first registration.
// Read here so that every action call finds its implementation without a call of its own.
constexpr uint32_t row_width = 256;  // slots 63.. are never read
extern const void** type_table;

// Entry of slot `s` (1..62) for `type`, or null.
inline void* entry(uint32_t type, uint32_t slot) {
  if (type >= TYPE_TOTAL || slot == 0 || slot > action::slot_count || !type_table) return nullptr;
  return const_cast<void*>(type_table[static_cast<size_t>(type) * row_width + slot - 1]);
}
const TypeName& name_of(uint32_t type);
uint32_t highest_id();

void init_tables();
void init_names();
void init();  // registers datatype! itself

// datatype! values.
inline Cell make_value(uint32_t type) { return Cell{TYPE_DATATYPE, type, 0, 0}; }
// Raises script invalid-arg with the value when its datatype is not `type` (the image code's check of
// values handed to it).
void check_type(const Cell& value, uint32_t type);
// The type id a datatype! value stands for.
inline uint32_t id_of(const Cell& c) {
  KIV_ASSERT(type_of(c) == TYPE_DATATYPE);
  return c.data1;
}
Cell* push(uint32_t type);
void append_to(Cell* block, uint32_t type);

}  // namespace datatype

namespace actions {
inline const ActionRow& row_of(const Cell* value) { return datatype::row(type_of(*value)); }
}  // namespace actions

}  // namespace kiv
