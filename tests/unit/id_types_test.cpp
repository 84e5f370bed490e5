// Ids of different tables are distinct types: a symbol id or a node id passed where the other or a plain
// number is expected, or the other way round, does not compile.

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
static_assert(!std::is_convertible_v<Node, uint32_t>);
static_assert(!std::is_convertible_v<uint32_t, Node>);
static_assert(!std::is_convertible_v<int, Node>);
static_assert(!std::is_convertible_v<Node, Symbol>);
static_assert(!std::is_convertible_v<Symbol, Node>);
static_assert(sizeof(Node) == sizeof(uint32_t));
static_assert(node_index(node_from(7)) == 7 && node_index(no_node) == 0);

template <typename Context, typename Spelling>
concept finds_word = requires(Context ctx, Spelling symbol) { context::find_word(ctx, symbol, true); };
static_assert(finds_word<Node, Symbol>);
static_assert(!finds_word<Symbol, Node>);
static_assert(!finds_word<uint32_t, Symbol>);
static_assert(!finds_word<Node, uint32_t>);

}  // namespace
}  // namespace kiv
