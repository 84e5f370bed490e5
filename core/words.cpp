/*
 * Fills the runtime's start-up vocabulary: static tables pair a spelling with a member pointer,
 * and init walks them to store an interned symbol id or a word cell pointer in the matching slot.
 * Other code then reads the slots as plain global structs, with no lookup by text. init needs the
 * symbol table and the global context, and it takes the ids of the call stack's frame names from
 * slots it has just filled. init_refinements and init_constant fill the remaining slots and do not
 * depend on init. Until these functions have run, the cell pointers are null.
 */
#include "core/words.h"

#include "core/context.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "runtime/record.h"

namespace kiv::words {

// Value-initialised, like the three structs below, so a slot without a row in its table would keep
// that initial value with no error. Add a slot and its row together.
SymbolSlots symbols{};
GlobalWordSlots globals{};
// These pointers are kept for the life of the process, so init must run while
// runtime::keep_in_root is on.
WordSlots word_cells{};
// Filled by plain assignments in init_refinements rather than from a table.
RefinementSlots refinements{};
// Derived from the cell in word_cells.changed, so it can only be set after that slot.
Symbol changed_symbol{};
// Null until init_constant has run.
WordRef ooo = nullptr;

namespace {

// One spelling and the field that receives its id. The two are written separately because a C++
// field cannot be called `class`, `|` or `events?`; those live in class_, bar and events_q.
struct SymbolName {
  const char* text;
  Symbol SymbolSlots::*slot;
};

// The same pairing for slots that hold cells. Slots is the struct being filled, so a row that
// names a field of another struct does not compile: &WordSlots::at cannot stand in global_names.
template <typename Slots>
struct WordName {
  const char* text;
  WordRef Slots::*slot;
};

// Rows are interned from top to bottom, so their order decides which new spelling reaches the
// symbol table first. When two rows share a slot, as the `code` rows do, the later store is the
// one that stays.
const SymbolName symbol_names[] = {
    {"spec", &SymbolSlots::spec}, {"body", &SymbolSlots::body}, {"words", &SymbolSlots::words},
    {"class", &SymbolSlots::class_}, {"logic!", &SymbolSlots::logic}, {"integer!", &SymbolSlots::integer},
    {"char!", &SymbolSlots::char_}, {"float!", &SymbolSlots::float_}, {"percent!", &SymbolSlots::percent},
    {"any-type!", &SymbolSlots::any_type}, {"exit", &SymbolSlots::exit}, {"return", &SymbolSlots::return_},
    {"Windows", &SymbolSlots::Windows}, {"Syllable", &SymbolSlots::Syllable}, {"macOS", &SymbolSlots::macOS},
    {"Linux", &SymbolSlots::Linux}, {"NetBSD", &SymbolSlots::NetBSD}, {"repeat", &SymbolSlots::repeat},
    {"foreach", &SymbolSlots::foreach}, {"map-each", &SymbolSlots::map_each},
    {"remove-each", &SymbolSlots::remove_each}, {"any", &SymbolSlots::any}, {"break", &SymbolSlots::break_},
    {"copy", &SymbolSlots::copy}, {"end", &SymbolSlots::end}, {"fail", &SymbolSlots::fail},
    {"into", &SymbolSlots::into}, {"opt", &SymbolSlots::opt}, {"not", &SymbolSlots::not_},
    {"quote", &SymbolSlots::quote}, {"case", &SymbolSlots::case_}, {"reject", &SymbolSlots::reject},
    {"set", &SymbolSlots::set}, {"skip", &SymbolSlots::skip}, {"some", &SymbolSlots::some},
    {"thru", &SymbolSlots::thru}, {"to", &SymbolSlots::to}, {"none", &SymbolSlots::none},
    {"|", &SymbolSlots::bar}, {"-", &SymbolSlots::minus}, {"if", &SymbolSlots::if_},
    {"remove", &SymbolSlots::remove}, {"while", &SymbolSlots::while_}, {"insert", &SymbolSlots::insert},
    {"only", &SymbolSlots::only}, {"collect", &SymbolSlots::collect}, {"keep", &SymbolSlots::keep},
    {"pick", &SymbolSlots::pick}, {"ahead", &SymbolSlots::ahead}, {"after", &SymbolSlots::after},
    {"x", &SymbolSlots::x}, {"y", &SymbolSlots::y}, {"z", &SymbolSlots::z}, {"self", &SymbolSlots::self},
    {"values", &SymbolSlots::values}, {"owner", &SymbolSlots::owner}, {"owned", &SymbolSlots::owned},
    {"events?", &SymbolSlots::events_q}, {"true", &SymbolSlots::true_}, {"false", &SymbolSlots::false_},
    {"yes", &SymbolSlots::yes}, {"no", &SymbolSlots::no}, {"on", &SymbolSlots::on}, {"off", &SymbolSlots::off},
    {"type", &SymbolSlots::type}, {"face", &SymbolSlots::face}, {"window", &SymbolSlots::window},
    {"offset", &SymbolSlots::offset}, {"key", &SymbolSlots::key}, {"flag", &SymbolSlots::flag},
    {"code", &SymbolSlots::code}, {"picked", &SymbolSlots::picked}, {"flags", &SymbolSlots::flags},
    {"away?", &SymbolSlots::away_q}, {"ctrl?", &SymbolSlots::ctrl_q}, {"shift?", &SymbolSlots::shift_q},
    {"down?", &SymbolSlots::down_q}, {"mid-down?", &SymbolSlots::mid_down_q},
    {"alt-down?", &SymbolSlots::alt_down_q}, {"aux-down?", &SymbolSlots::aux_down_q},
    {"orientation", &SymbolSlots::orientation}, {"get", &SymbolSlots::get}, {"put", &SymbolSlots::put},
    {"post", &SymbolSlots::post}, {"head", &SymbolSlots::head}, {"size", &SymbolSlots::size},
    {"rgb", &SymbolSlots::rgb}, {"alpha", &SymbolSlots::alpha}, {"argb", &SymbolSlots::argb},
    {"date", &SymbolSlots::date}, {"year", &SymbolSlots::year}, {"month", &SymbolSlots::month},
    {"day", &SymbolSlots::day}, {"zone", &SymbolSlots::zone}, {"isoweek", &SymbolSlots::isoweek},
    {"week", &SymbolSlots::week}, {"weekday", &SymbolSlots::weekday}, {"yearday", &SymbolSlots::yearday},
    {"julian", &SymbolSlots::julian}, {"time", &SymbolSlots::time}, {"hour", &SymbolSlots::hour},
    {"minute", &SymbolSlots::minute}, {"second", &SymbolSlots::second}, {"timezone", &SymbolSlots::timezone},
    {"code", &SymbolSlots::code}, {"amount", &SymbolSlots::amount}, {"user", &SymbolSlots::user},
    {"host", &SymbolSlots::host}, {"system", &SymbolSlots::system},
    {"system-global", &SymbolSlots::system_global}, {"stack", &SymbolSlots::stack},
    {"trace", &SymbolSlots::trace}, {"no-trace", &SymbolSlots::no_trace},
};

// Some of these spellings, such as `copy` and `|`, also stand in symbol_names. There the slot
// holds an id to compare with; here it holds a cell to push or copy.
const WordName<GlobalWordSlots> global_names[] = {
    {"Windows", &GlobalWordSlots::Windows}, {"Syllable", &GlobalWordSlots::Syllable},
    {"macOS", &GlobalWordSlots::macOS}, {"Linux", &GlobalWordSlots::Linux},
    {"NetBSD", &GlobalWordSlots::NetBSD}, {"to", &GlobalWordSlots::to}, {"thru", &GlobalWordSlots::thru},
    {"not", &GlobalWordSlots::not_}, {"remove", &GlobalWordSlots::remove}, {"while", &GlobalWordSlots::while_},
    {"collect", &GlobalWordSlots::collect}, {"keep", &GlobalWordSlots::keep},
    {"ahead", &GlobalWordSlots::ahead}, {"|", &GlobalWordSlots::bar}, {"any", &GlobalWordSlots::any},
    {"some", &GlobalWordSlots::some}, {"copy", &GlobalWordSlots::copy}, {"opt", &GlobalWordSlots::opt},
    {"into", &GlobalWordSlots::into}, {"insert", &GlobalWordSlots::insert}, {"if", &GlobalWordSlots::if_},
    {"quote", &GlobalWordSlots::quote}, {"collect", &GlobalWordSlots::collect}, {"set", &GlobalWordSlots::set},
    {"case", &GlobalWordSlots::case_}, {"end", &GlobalWordSlots::end},
};

// The texts are the words' real spellings, unusual ones such as `swaped` and `put-ed` included, so
// changing a text gives the slot a different word. A spelling may fill two slots: `throw` is
// loaded once for throw_ and once for throw_category.
const WordName<WordSlots> word_names[] = {
    {"at", &WordSlots::at}, {"back", &WordSlots::back}, {"find", &WordSlots::find}, {"head", &WordSlots::head},
    {"head?", &WordSlots::head_q}, {"index?", &WordSlots::index_q}, {"length?", &WordSlots::length_q},
    {"next", &WordSlots::next}, {"pick", &WordSlots::pick}, {"skip", &WordSlots::skip},
    {"select", &WordSlots::select}, {"tail", &WordSlots::tail}, {"tail?", &WordSlots::tail_q},
    {"change", &WordSlots::change}, {"changed", &WordSlots::changed}, {"clear", &WordSlots::clear},
    {"cleared", &WordSlots::cleared}, {"set-path", &WordSlots::set_path}, {"append", &WordSlots::append},
    {"appended", &WordSlots::appended}, {"move", &WordSlots::move}, {"moved", &WordSlots::moved},
    {"poke", &WordSlots::poke}, {"poked", &WordSlots::poked}, {"put", &WordSlots::put},
    {"put-ed", &WordSlots::put_ed}, {"removed", &WordSlots::removed}, {"random", &WordSlots::random},
    {"randomized", &WordSlots::randomized}, {"reverse", &WordSlots::reverse},
    {"reversed", &WordSlots::reversed}, {"sort", &WordSlots::sort}, {"sorted", &WordSlots::sorted},
    {"swap", &WordSlots::swap}, {"swaped", &WordSlots::swaped}, {"take", &WordSlots::take},
    {"taken", &WordSlots::taken}, {"trim", &WordSlots::trim}, {"trimmed", &WordSlots::trimmed},
    {"inserted", &WordSlots::inserted}, {"uppercase", &WordSlots::uppercase},
    {"lowercase", &WordSlots::lowercase}, {"checksum", &WordSlots::checksum}, {"push", &WordSlots::push},
    {"pop", &WordSlots::pop}, {"fetch", &WordSlots::fetch}, {"match", &WordSlots::match},
    {"iterate", &WordSlots::iterate}, {"paren", &WordSlots::paren}, {"<anon>", &WordSlots::anon},
    {"<body>", &WordSlots::body}, {"<not-found>", &WordSlots::not_found}, {"add", &WordSlots::add},
    {"subtract", &WordSlots::subtract}, {"divide", &WordSlots::divide},
    {"on-parse-event", &WordSlots::on_parse_event}, {"on-change*", &WordSlots::on_change},
    {"on-deep-change*", &WordSlots::on_deep_change}, {"type", &WordSlots::type}, {"id", &WordSlots::id},
    {"try", &WordSlots::try_}, {"catch", &WordSlots::catch_}, {"name", &WordSlots::name},
    {"multiply", &WordSlots::multiply}, {"browse", &WordSlots::browse}, {"open", &WordSlots::open},
    {"create", &WordSlots::create}, {"close", &WordSlots::close}, {"delete", &WordSlots::delete_},
    {"modify", &WordSlots::modify}, {"query", &WordSlots::query}, {"read", &WordSlots::read},
    {"rename", &WordSlots::rename}, {"update", &WordSlots::update}, {"write", &WordSlots::write},
    {"prescan", &WordSlots::prescan}, {"scan", &WordSlots::scan}, {"load", &WordSlots::load},
    {"error", &WordSlots::error}, {"comment", &WordSlots::comment}, {"init", &WordSlots::init},
    {"exec", &WordSlots::exec}, {"call", &WordSlots::call}, {"return", &WordSlots::return_},
    {"enter", &WordSlots::enter}, {"exit", &WordSlots::exit}, {"prolog", &WordSlots::prolog},
    {"epilog", &WordSlots::epilog}, {"throw", &WordSlots::throw_}, {"expr", &WordSlots::expr},
    {"<interp-callback>", &WordSlots::interp_callback}, {"<lexer-callback>", &WordSlots::lexer_callback},
    {"<parse-callback>", &WordSlots::parse_callback}, {"<compare-callback>", &WordSlots::compare_callback},
    {"throw", &WordSlots::throw_category}, {"note", &WordSlots::note}, {"syntax", &WordSlots::syntax},
    {"script", &WordSlots::script}, {"math", &WordSlots::math}, {"access", &WordSlots::access},
    {"user", &WordSlots::user}, {"internal", &WordSlots::internal},
    {"invalid-error", &WordSlots::invalid_error}, {"local", &WordSlots::local},
    {"<applied>", &WordSlots::applied},
};

}  // namespace

// The loops must finish before the lines after them, which dereference the changed, body, anon and
// not_found cells; those pointers are null until the third loop has stored them.
void init() {
  // The member pointer lets one loop fill fields of any name: for the first row this amounts to
  // symbols.spec = symbol::make("spec").
  for (const SymbolName& n : symbol_names) symbols.*n.slot = symbol::make(n.text);
  // add_global takes a symbol id, not text, so the spelling is interned first. The global context
  // must already exist.
  for (const auto& n : global_names) globals.*n.slot = context::add_global(symbol::make(n.text));
  // Later loads may allocate, which would invalidate a pointer into the global word list; a copy
  // in the root block keeps its address.
  for (const auto& n : word_names) word_cells.*n.slot = word::load(n.text);
  changed_symbol = word::symbol(*word_cells.changed);
  // A reference to the stack's own record, so the four stores below reach the stack directly. A
  // copy here would leave it without its frame ids.
  stack::Symbols& frames = stack::symbols();
  frames.body = word::symbol(*word_cells.body);
  frames.anon = word::symbol(*word_cells.anon);
  frames.not_found = word::symbol(*word_cells.not_found);
  // WordSlots has no `self` cell, so this id comes from the slot the first loop filled.
  frames.self = symbols.self;
}

// The cells have context 0 and therefore no value slot to read or write. They serve for their
// symbol, and building them needs the root block but not the global context.
void init_refinements() {
  refinements.local = word_kind::refinement_in_root("local");
  refinements.extern_ = word_kind::refinement_in_root("extern");
  refinements.compare = word_kind::refinement_in_root("compare");
  refinements.part = word_kind::refinement_in_root("part");
  refinements.skip = word_kind::refinement_in_root("skip");
  refinements.with = word_kind::refinement_in_root("with");
}

// Needs both the global context and the root block, since the cell records the one and lives in
// the other. Each call appends a further cell and redirects ooo to it, so one call at start-up is
// enough.
void init_constant() {
  // An issue tied to the global context with an unresolved index, kept in the root block.
  ooo = root::append(word::make_value(TYPE_ISSUE, context::global(), symbol::make("ooo"), -1));
}

}  // namespace kiv::words
