// Ids of different tables are distinct types: a symbol id passed where a node id or a plain number is
// expected, or the other way round, does not compile.

#include <cstdint>
#include <type_traits>

#include "core/cell.h"
#include "core/context.h"

namespace kiv {
namespace {

static_assert(!std::is_convertible_v<Symbol, uint32_t>);
static_assert(!std::is_convertible_v<uint32_t, Symbol>);
static_assert(!std::is_convertible_v<int, Symbol>);
static_assert(sizeof(Symbol) == sizeof(uint32_t));
static_assert(symbol_index(symbol_from(7)) == 7);

template <typename Context, typename Spelling>
concept finds_word = requires(Context ctx, Spelling symbol) { context::find_word(ctx, symbol, true); };
static_assert(finds_word<Node, Symbol>);
static_assert(!finds_word<Symbol, Node>);

}  // namespace
}  // namespace kiv
