// map!: making, keys and their matching, entries kept in order, removal and revival, reflection, copies,
// text forms, comparison, extend and the foreach step.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/context.h"
#include "core/cycles.h"
#include "core/hashtable.h"
#include "core/typeset.h"
#include "core/word.h"
#include "datatypes/series/bitset.h"
#include "datatypes/series/map.h"
#include "sets_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

class Map : public ::testing::Test {
 protected:
  // The cycle tracker is reset for each test, so the later checks that its depth is 0 see only
  // what the test itself left behind.
  void SetUp() override {
    string_setup();
    cycles::reset();
  }
};

Cell* make_map(Cell* spec) {
  Cell proto = datatype_of(TYPE_MAP);
  return map::make(&proto, spec, TYPE_MAP);
}

Cell w(const char* spelling, uint32_t type = TYPE_WORD) { return word_value(spelling, type); }
Cell i(int32_t v) { return integer_value(v); }

Cell* put(Cell* m, Cell key, Cell value, bool case_ = false) {
  Cell* k = stack::push(key);
  Cell* v = stack::push(value);
  return map::put(m, k, v, case_);
}

// Returns the cell by value, so a test can compare the answers of two lookups without holding on
// to the pointer that map::select gave.
Cell select(Cell* m, Cell key, bool case_ = false, bool same = false) {
  Cell* k = stack::push(key);
  return *map::select(m, k, {.case_ = case_, .same = same});
}

Cell find(Cell* m, Cell key) {
  Cell* k = stack::push(key);
  return *map::find(m, k, {});
}

void remove_key(Cell* m, Cell key) { map::remove(m, nullptr, stack::push(key)); }

std::string text_of(Cell value) { return molded(stack::push(value)); }

TEST_F(Map, MakeFromNumbersAndBlocks) {
  // All three specs make an empty map; the float 3.9 is accepted as a size just as an integer is.
  for (Cell* spec : {stack::push(i(0)), block_of({}), stack::push(float_value(3.9))}) {
    Cell* m = make_map(spec);
    EXPECT_EQ(type_of(*m), TYPE_MAP);
    EXPECT_EQ(map::length_q(m), 0);
    EXPECT_EQ(molded(m), "#[]");
    EXPECT_EQ(formed(m), "");
  }
  // The table of a map made from 0 has room for 2 cells: the smallest table.
  EXPECT_EQ(hashtable::record(map::table_node(*make_map(stack::push(i(0))))).n, 8u);
  struct Case {
    const char* name;
    // The spec is built by a function so that its cells are made inside the catch_error call, just
    // before the map call that should refuse them.
    std::function<Cell*()> spec;
    // Picks map::to instead of map::make. The two differ on numbers: make takes one as a size,
    // while to refuses it with bad-to-arg.
    bool to;
    const char* category;
    const char* id;
  };
  const Case cases[] = {
      {"a negative number", [] { return stack::push(i(-1)); }, false, "script", "out-of-range"},
      {"a block of one value", [] { return block_of({i(1)}); }, false, "script", "invalid-arg"},
      {"a paren of three values", [] { return block_of({i(1), i(2), i(3)}, TYPE_PAREN); }, true, "script",
       "invalid-arg"},
      {"to from a number", [] { return stack::push(i(4)); }, true, "script", "bad-to-arg"},
      {"a string", [] { return text(U"a 1"); }, false, "script", "bad-to-arg"},
      {"a block key", [] { return block_of({*block_of({}), i(1)}); }, false, "script", "invalid-path"},
      {"a none key", [] { return block_of({w("a"), i(1), none_cell(), i(2)}); }, false, "script", "invalid-path"},
      {"a float beyond 32 bits", [] { return stack::push(float_value(1e10)); }, false, "script", "out-of-range"},
  };
  for (const Case& c : cases) {
    Cell proto = datatype_of(TYPE_MAP);
    auto caught = catch_error([&] { (c.to ? map::to : map::make)(&proto, c.spec(), TYPE_MAP); });
    EXPECT_TRUE(caught.raised) << c.name;
    EXPECT_EQ(caught.category, c.category) << c.name;
    EXPECT_EQ(caught.id, c.id) << c.name;
  }
  Cell proto = datatype_of(TYPE_MAP);
  Cell* from_paren = map::to(&proto, block_of({w("x"), i(1)}, TYPE_PAREN), TYPE_MAP);
  // The fourth argument of molded asks for the form on one line. A word key is written as a
  // set-word, so x comes out as x: here.
  EXPECT_EQ(molded(from_paren, false, false, true), "#[x: 1]");
}

TEST_F(Map, RepeatedKeysInASpec) {
  // Strings that differ in case are two keys; a word twice is one entry holding the later value.
  Cell* m = make_map(block_of({*text(U"a"), i(1), *text(U"A"), i(2), w("k"), i(3), w("x"), i(4), w("k", TYPE_SET_WORD), i(5)}));
  // Five pairs give four entries: the set-word k: matches the word k, and its 5 replaces the 3
  // where k already stands, before x.
  EXPECT_EQ(map::length_q(m), 4);
  EXPECT_EQ(molded(m, false, false, true), "#[\"a\" 1 \"A\" 2 k: 5 x: 4]");
  // The spec is copied: its cells and new-line marks stay as they were.
  Cell* spec = block_of({w("a"), i(1)});
  set_new_line(memory::buffer_of(node_from(spec->data2))->head_cell()[0], true);
  Cell* n = make_map(spec);
  put(n, w("b"), i(2));
  // The put into n adds two cells to the map's own entries. The spec must still hold only its two,
  // or the map would be sharing the caller's block.
  EXPECT_EQ(memory::buffer_of(node_from(spec->data2))->used(), 2 * sizeof(Cell));
  EXPECT_EQ(molded(n, false, false, true), "#[a: 1 b: 2]");
}

TEST_F(Map, KeysMatchByCaseAndStayAsStored) {
  Cell* m = make_map(stack::push(i(4)));
  put(m, *text(U"Abc"), i(1));
  EXPECT_EQ(text_of(select(m, *text(U"abc"))), "1");
  // A lookup by case that finds nothing gives none rather than an error.
  EXPECT_EQ(type_of(select(m, *text(U"abc"), true)), TYPE_NONE);
  EXPECT_EQ(text_of(select(m, *text(U"Abc"), true)), "1");
  // Removal matches strings by case, unlike a plain select: "abc" leaves the entry "Abc" in place,
  // and only the exact spelling takes it out.
  remove_key(m, *text(U"abc"));
  EXPECT_EQ(map::length_q(m), 1);
  remove_key(m, *text(U"Abc"));
  EXPECT_EQ(map::length_q(m), 0);
  // A matching key keeps its stored spelling.
  put(m, *text(U"a"), i(1));
  // The put without case finds "a" and changes only its value, so the length stays 1.
  put(m, *text(U"A"), i(2));
  EXPECT_EQ(molded(m, false, false, true), "#[\"a\" 2]");
  EXPECT_EQ(map::length_q(m), 1);
  // put/case stores a second entry.
  put(m, *text(U"A"), i(3), true);
  EXPECT_EQ(map::length_q(m), 2);
  // Integer and float keys of one number are two keys, as are a string and a file of one text.
  put(m, i(1), *text(U"int"));
  put(m, float_value(1.0), *text(U"float"));
  put(m, *text(U"f", 0, TYPE_FILE), i(9));
  put(m, *text(U"f"), i(8));
  EXPECT_EQ(text_of(select(m, i(1))), "\"int\"");
  EXPECT_EQ(text_of(select(m, float_value(1.0))), "\"float\"");
  EXPECT_EQ(text_of(select(m, *text(U"F"))), "8");
  // The six entries are "a", "A", the integer 1, the float 1.0, the file f and the string "f". The
  // lookup of "F" above ignores case but still keeps to strings, so it gives 8 and not the file's
  // 9.
  EXPECT_EQ(map::length_q(m), 6);
  // select/same needs the very value.
  put(m, w("key"), i(5));
  EXPECT_EQ(text_of(select(m, w("KEY"))), "5");
  EXPECT_EQ(type_of(select(m, w("KEY"), true)), TYPE_NONE);
  // The get-word finds the entry that was stored under a plain word, so even select/same looks
  // past the kind of word; only the spelling must agree.
  EXPECT_EQ(text_of(select(m, w("key", TYPE_GET_WORD), false, true)), "5");
}

// The key rule for numbers: a float key is its value exactly (no tolerance, unlike `=`), every NaN is one
// key that finds itself, and -0.0 is 0.0. Key equality and key hashing agree, so each key has one entry.
TEST_F(Map, FloatKeysAreTheirExactValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double stored, looked_up;
    bool found;
  };
  const Case cases[] = {
      {"NaN finds itself", nan, nan, true},
      {"NaN with another payload", nan, -nan, true},
      {"-0.0 is 0.0", -0.0, 0.0, true},
      {"0.0 is -0.0", 0.0, -0.0, true},
      {"0.1 + 0.2 is not 0.3", 0.1 + 0.2, 0.3, false},
      {"a value finds itself", 0.1 + 0.2, 0.1 + 0.2, true},
      {"infinity", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), true},
  };
  for (const Case& c : cases) {
    Cell* m = make_map(stack::push(i(4)));
    put(m, float_value(c.stored), i(1));
    put(m, float_value(c.looked_up), i(2));
    // When the two floats are one key, the second put overwrites the first: length 1, then 0 after
    // removal. Otherwise both are stored, and removal leaves 1. For 0.1 + 0.2 against 0.3 the
    // doubles differ in their last bits, so there are two entries.
    EXPECT_EQ(map::length_q(m), c.found ? 1 : 2) << c.name;
    EXPECT_EQ(text_of(select(m, float_value(c.looked_up))), "2") << c.name;
    remove_key(m, float_value(c.looked_up));
    EXPECT_EQ(map::length_q(m), c.found ? 0 : 1) << c.name;
  }
}

TEST_F(Map, WordKeys) {
  Cell* m = make_map(stack::push(i(2)));
  put(m, w("a"), i(1));
  Cell found = find(m, w("a", TYPE_LIT_WORD));
  // find answers with a plain word although a lit-word was asked for, since kinds of word do not
  // separate keys.
  EXPECT_EQ(type_of(found), TYPE_WORD);
  EXPECT_EQ(symbol::name(word::symbol(found)), "a");
  EXPECT_EQ(type_of(find(m, w("b"))), TYPE_NONE);
  Cell* words = map::reflect(m, symbol::make("words"));
  Cell* body = map::reflect(m, symbol::make("body"));
  Cell* values = map::reflect(m, symbol::make("values"));
  memory::Buffer* wb = memory::buffer_of(node_from(words->data2));
  ASSERT_EQ(wb->used(), sizeof(Cell));
  EXPECT_EQ(type_of(wb->head_cell()[0]), TYPE_WORD);
  memory::Buffer* bb = memory::buffer_of(node_from(body->data2));
  ASSERT_EQ(bb->used(), 2 * sizeof(Cell));
  // The body holds key and value cells in turn, with word keys as set-words. The new-line mark
  // sits on the key only, so a pair stays on one line. The words block above holds plain words
  // instead.
  EXPECT_EQ(type_of(bb->head_cell()[0]), TYPE_SET_WORD);
  EXPECT_TRUE(has_new_line(bb->head_cell()[0]));
  EXPECT_FALSE(has_new_line(bb->head_cell()[1]));
  // An integer cell keeps its number in data2, so the first value is read there directly.
  EXPECT_EQ(memory::buffer_of(node_from(values->data2))->head_cell()[0].data2, 1u);
  EXPECT_RAISES("internal", "not-done", [&] { map::reflect(m, symbol::make("spec")); });
  // Other kinds that are keys, and kinds that are not.
  put(m, w("r", TYPE_REFINEMENT), i(2));
  put(m, w("i", TYPE_ISSUE), i(3));
  put(m, char_value('c'), i(4));
  EXPECT_EQ(text_of(select(m, w("R", TYPE_REFINEMENT))), "2");
  EXPECT_EQ(text_of(select(m, w("i", TYPE_ISSUE))), "3");
  // An issue and a word of the same spelling are separate keys: the entry stored under the issue i
  // is not found by the word i.
  EXPECT_EQ(type_of(select(m, w("i"))), TYPE_NONE);
  EXPECT_EQ(text_of(select(m, char_value('c'))), "4");
  for (Cell bad : {*block_of({}), none_cell(), logic_value(true), *make_map(stack::push(i(0)))}) {
    auto caught = catch_error([&] { put(m, bad, i(1)); });
    EXPECT_EQ(caught.id, "invalid-path");
  }
  // The entries are a, the refinement, the issue and the char. The four refused keys must not have
  // left a half-made entry behind.
  EXPECT_EQ(map::length_q(m), 4);
}

TEST_F(Map, RemovedEntriesComeBackInPlace) {
  Cell* m = make_map(block_of({w("a"), i(1), w("b"), i(2), w("c"), i(3)}));
  // Storing none is not a removal: the entry still counts. select gives none for it either way, so
  // only the length or find can tell the two states apart.
  put(m, w("b"), none_cell());
  EXPECT_EQ(map::length_q(m), 3);
  EXPECT_EQ(type_of(select(m, w("b"))), TYPE_NONE);
  remove_key(m, w("b"));
  EXPECT_EQ(map::length_q(m), 2);
  EXPECT_EQ(type_of(find(m, w("b"))), TYPE_NONE);
  EXPECT_EQ(formed(m), "a: 1\nc: 3");
  // The key comes back in its old place between a and c, because its cells stayed in the entry
  // block after the removal.
  put(m, w("b"), i(2));
  EXPECT_EQ(map::length_q(m), 3);
  EXPECT_EQ(molded(m, false, false, true), "#[a: 1 b: 2 c: 3]");
  // Removing the last entry leaves its cells: the remaining last pair still gets a separator.
  remove_key(m, w("c"));
  EXPECT_EQ(formed(m), "a: 1\nb: 2\n");
  // Removing a key that is already gone changes nothing and raises nothing.
  remove_key(m, w("c"));
  EXPECT_EQ(map::length_q(m), 2);
  EXPECT_RAISES("script", "missing-arg", [&] { map::remove(m, nullptr, nullptr); });
  map::clear(m);
  EXPECT_EQ(map::length_q(m), 0);
  EXPECT_EQ(molded(m), "#[]");
  // A cleared map can be filled again; none of the old entries may show up in its text.
  put(m, w("z"), i(26));
  EXPECT_EQ(molded(m, false, false, true), "#[z: 26]");
}

TEST_F(Map, StringKeysAreCopies) {
  Cell* m = make_map(stack::push(i(2)));
  Cell* key = text(U"key");
  Cell* value = stack::push(i(1));
  // Calls map::put directly, so the test keeps the very cell it passed. The append that follows
  // changes that string, and the map's key must stay "key".
  map::put(m, key, value, false);
  string::append_char(key, 'x');
  EXPECT_EQ(molded(m, false, false, true), "#[\"key\" 1]");
  EXPECT_EQ(text_of(select(m, *text(U"KEY"))), "1");
  // Keys in a spec are copies too; a key from a later head position copies from there.
  Cell* spec_key = text(U"abc");
  // data1 is the head position, so the key starts at the second character: "abc" becomes "bc".
  spec_key->data1 = 1;
  Cell* n = make_map(block_of({*spec_key, i(1)}));
  EXPECT_EQ(molded(n, false, false, true), "#[\"bc\" 1]");
  // A binary key is a copy of its bytes.
  Cell* bin = binary_of({1, 2});
  put(n, *bin, i(2));
  memory::buffer_of(node_from(bin->data2))->data()[0] = 9;
  Cell* body = map::reflect(n, symbol::make("body"));
  // Cells 0 and 1 of the body are the "bc" pair, so index 2 is the binary key. It must have its
  // own node and still start with 1, although the source's first byte is now 9.
  Cell stored = memory::buffer_of(node_from(body->data2))->head_cell()[2];
  EXPECT_NE(stored.data2, bin->data2);
  EXPECT_EQ(memory::buffer_of(node_from(stored.data2))->head()[0], 1);
}

TEST_F(Map, TextForms) {
  Cell* m = make_map(block_of({w("a"), i(1), *text(U"b"), *text(U"x")}));
  EXPECT_EQ(molded(m), "#[\n    a: 1\n    \"b\" \"x\"\n]");
  EXPECT_EQ(formed(m), "a: 1\n\"b\" \"x\"");
  EXPECT_EQ(molded(m, false, false, true), "#[a: 1 \"b\" \"x\"]");
  // The second argument leaves out the outer brackets and their indentation.
  EXPECT_EQ(molded(m, true), "a: 1\n\"b\" \"x\"");
  // With an indent of 1 the entries move in to 8 spaces and the closing bracket to 4, while the
  // opening stays where the text already is.
  EXPECT_EQ(molded(m, false, false, false, 1), "#[\n        a: 1\n        \"b\" \"x\"\n    ]");
  // A map inside itself.
  put(m, w("self"), *m);
  EXPECT_EQ(molded(m, false, false, true), "#[a: 1 \"b\" \"x\" self: #[...]]");
  EXPECT_EQ(formed(m), "a: 1\n\"b\" \"x\"\nself: #[...]");  // values are molded, also by form
  // Nested values keep their brackets under /only.
  Cell* inner = make_map(block_of({w("k"), i(2)}));
  Cell* outer = make_map(block_of({w("in"), *inner}));
  EXPECT_EQ(molded(outer, true, false, true), "in: #[k: 2]");
  // With a part limit the writer stops after the pair that spends it.
  int32_t left;
  Cell* many = make_map(block_of({w("a"), i(1), w("b"), i(2), w("c"), i(3)}));
  // "#[", the new line and the indent take 7 characters and "a: 1" takes 4 more, so the limit of
  // 10 is spent within the first pair. The closing bracket is still written.
  std::string t = molded_part(many, 10, left);
  EXPECT_EQ(t, "#[\n    a: 1\n]");
  EXPECT_LE(left, 0);
  EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(Map, Comparison) {
  Cell* a = make_map(block_of({w("x"), i(1), w("y"), *text(U"s")}));
  Cell* b = make_map(block_of({w("Y"), *text(U"S"), w("x"), i(1)}));
  // Operation 0 ignores case in both the key y and the string value, and the entries' order too.
  // Operation 2 minds the case, so the same maps differ.
  EXPECT_EQ(map::compare(a, b, 0), 0);
  EXPECT_NE(map::compare(a, b, 2), 0);
  EXPECT_TRUE(actions::compare(a, b, 0));
  EXPECT_FALSE(actions::compare(a, b, 1));
  EXPECT_FALSE(actions::compare(a, b, 2));
  // Operation 9 orders the maps instead of testing equality: negative here, and 0 for a map
  // against itself.
  EXPECT_EQ(map::compare(a, b, 9), -1);
  EXPECT_EQ(map::compare(a, a, 9), 0);
  Cell* c = make_map(block_of({w("y"), *text(U"s"), w("x"), i(1)}));
  // Only the order of entries differs between a and c, so they are equal even when case counts.
  EXPECT_EQ(map::compare(a, c, 2), 0);
  put(c, w("z"), i(0));
  EXPECT_EQ(map::compare(a, c, 0), 1);
  remove_key(c, w("z"));
  // c's entry block still has the cells of z, but a removed entry must not count in a comparison.
  EXPECT_EQ(map::compare(a, c, 0), 0);
  EXPECT_EQ(map::compare(make_map(block_of({})), make_map(stack::push(i(5))), 0), 0);
  // A value that is not a map gives -2 from map::compare, apart from the results for unequal maps.
  // An operation that maps do not support raises an error through actions::compare.
  EXPECT_EQ(map::compare(a, stack::push(i(1)), 0), -2);
  EXPECT_RAISES("script", "invalid-compare", [&] { actions::compare(a, b, 3); });
  // Sort order is stable and opposite both ways.
  EXPECT_EQ(map::compare(a, b, 7), -map::compare(b, a, 7));
  // Maps that hold themselves.
  put(a, w("me"), *a);
  put(c, w("me"), *c);
  // Each map reaches itself under me, so the comparison must notice the repeated pair to end. The
  // depth check below shows that it also undid its tracking.
  EXPECT_EQ(map::compare(a, c, 0), 0);
  EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(Map, CopiesShareNothingOfTheTable) {
  Cell* m = make_map(block_of({w("a"), *block_of({i(1)}), w("b"), i(2)}));
  // The source is copied with a removed entry in it. The copy must count one entry, and it must
  // take the key b again later without touching the source.
  remove_key(m, w("b"));
  Cell* result = stack::push(none_cell());
  map::copy(m, result, {});
  EXPECT_NE(result->data2, m->data2);
  // data2 holds the entry block and data3 the lookup table; the copy needs its own of both, or a
  // put into it would change the source.
  EXPECT_NE(result->data3, m->data3);
  EXPECT_EQ(map::length_q(result), 1);
  put(result, w("c"), i(3));
  put(result, w("b"), i(4));
  EXPECT_EQ(map::length_q(m), 1);
  EXPECT_EQ(type_of(select(m, w("c"))), TYPE_NONE);
  EXPECT_EQ(text_of(select(result, w("b"))), "4");
  // Shallow copies share nested blocks, deep ones do not.
  Cell nested = select(m, w("a"));
  EXPECT_EQ(select(result, w("a")).data2, nested.data2);
  map::copy(m, result, {.deep = true});
  EXPECT_NE(select(result, w("a")).data2, nested.data2);
  // /types copies the values of the given types only.
  Cell* holder = make_map(block_of({w("s"), *bitset::make(stack::push(datatype_of(TYPE_BITSET)), text(U"a"),
                                                              TYPE_BITSET),
                                    w("t"), *block_of({i(1)})}));
  Cell* types = stack::push(datatype_of(TYPE_BITSET));
  // Only the bitset under s gets a new node; the block under t is not among the given types, so
  // both maps still share it.
  map::copy(holder, result, {.types = types});
  EXPECT_NE(select(result, w("s")).data2, select(holder, w("s")).data2);
  EXPECT_EQ(select(result, w("t")).data2, select(holder, w("t")).data2);
  // A map that holds itself cannot be copied deeply by type.
  put(holder, w("me"), *holder);
  Cell* any_map = stack::push(typeset::make_value());
  typeset::add(*any_map, TYPE_MAP);
  EXPECT_RAISES("internal", "no-cycle", [&] { map::copy(holder, result, {.deep = true, .types = any_map}); });
  // The copy ended by raising an error, and the cycle tracker must be back at 0 on that way out
  // too.
  EXPECT_EQ(cycles::depth(), 0u);
  // make from a map is a shallow copy.
  Cell* again = make_map(m);
  EXPECT_NE(again->data3, m->data3);
  EXPECT_EQ(select(again, w("a")).data2, nested.data2);
}

TEST_F(Map, Extend) {
  Cell* m = make_map(block_of({w("a"), i(1)}));
  // Removed first, so that the key A in the extend revives a: it keeps its old first place and
  // lower-case spelling, now with value 3.
  remove_key(m, w("a"));
  map::extend(m, block_of({w("b"), i(2), w("A"), i(3), *text(U"s"), i(4)}), false);
  EXPECT_EQ(map::length_q(m), 3);
  EXPECT_EQ(molded(m, false, false, true), "#[a: 3 b: 2 \"s\" 4]");
  // With true the keys match by case, so "S" does not meet "s" and becomes a fourth entry.
  map::extend(m, block_of({*text(U"S"), i(5)}), true);
  EXPECT_EQ(map::length_q(m), 4);
  EXPECT_RAISES("script", "invalid-arg", [&] { map::extend(m, block_of({w("c")}), false); });
  // A failing key leaves the pairs before it.
  auto caught = catch_error([&] { map::extend(m, block_of({w("c"), i(6), *block_of({}), i(7), w("d"), i(8)}), false); });
  EXPECT_EQ(caught.id, "invalid-path");
  EXPECT_EQ(text_of(select(m, w("c"))), "6");
  // The extend stops at the block key, so the pair of c before it is stored and that of d after it
  // is not.
  EXPECT_EQ(type_of(select(m, w("d"))), TYPE_NONE);
}

TEST_F(Map, PathsReadAndWrite) {
  Cell* m = make_map(stack::push(i(2)));
  Cell* path = block_of({w("m"), w("k")}, TYPE_SET_PATH);
  Cell* element = stack::push(w("k"));
  Cell* value = stack::push(i(42));
  // A non-null value makes this a write, and the call gives back that same value cell. The reads
  // below pass null in its place.
  EXPECT_EQ(map::eval_path(m, element, value, path, nullptr, nullptr, 0, false, false, true, false), value);
  Cell read = *map::eval_path(m, stack::push(w("K")), nullptr, nullptr, nullptr, nullptr, 0, false, false, true, false);
  EXPECT_EQ(text_of(read), "42");
  // The eighth argument asks for matching by case, so K no longer finds k.
  read = *map::eval_path(m, stack::push(w("K")), nullptr, nullptr, nullptr, nullptr, 0, true, false, true, false);
  EXPECT_EQ(type_of(read), TYPE_NONE);
  *element = *block_of({});
  auto caught = catch_error([&] { map::eval_path(m, element, value, path, nullptr, nullptr, 0, false, false, true, false); });
  EXPECT_EQ(caught.id, "invalid-path");
  EXPECT_EQ(type_of(caught.error), TYPE_ERROR);
  // The refused write with a block as key added nothing; the one entry is still k.
  EXPECT_EQ(actions::length_direct(m), 1);
}

TEST_F(Map, ForeachStepSkipsRemovedEntries) {
  Cell* m = make_map(block_of({w("a"), i(1), w("b"), i(2), w("c"), i(3)}));
  remove_key(m, w("b"));
  Cell k = w("k"), v = w("v");
  word::set(&k, none_cell());
  word::set(&v, none_cell());
  Cell* loop_words = block_of({k, v});
  // The cursor is a block cell over the map's entry block, and data1 is the index of the next key
  // cell.
  Cell* cursor = stack::push(Cell{TYPE_BLOCK, 0, m->data2, 0});
  std::vector<std::string> visited;
  while (map::assign_words(loop_words, cursor, 2)) {
    visited.push_back(text_of(*word::get(&k)) + " " + text_of(*word::get(&v)));
    // assign_words must itself move the cursor past removed pairs. After a it stands at 2, the
    // removed b; were it left there while c was assigned, adding 2 would give 4 and visit c again.
    cursor->data1 += 2;
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"a 1", "c 3"}));
  // The step that finds no further entry also sets the loop words to none.
  EXPECT_EQ(type_of(*word::get(&k)), TYPE_NONE);
  Cell* three = block_of({k, v, w("x")});
  // Index 4 is the key c. With three words, the first two take the pair and the third becomes
  // none.
  cursor->data1 = 4;
  EXPECT_TRUE(map::assign_words(three, cursor, 3));
  EXPECT_EQ(text_of(*word::get(&v)), "3");
  Cell x = w("x");
  EXPECT_EQ(type_of(*word::get(&x)), TYPE_NONE);
  Cell* bad = block_of({i(1), v});
  cursor->data1 = 0;
  EXPECT_RAISES("script", "invalid-arg", [&] { map::assign_words(bad, cursor, 2); });
}

TEST_F(Map, ManyEntriesUnderCollections) {
  Cell* m = make_map(stack::push(i(0)));
  for (int32_t n = 0; n < 3000; ++n) {
    put(m, i(n), *text(std::u32string(1, U'a' + n % 26)));
    // The key depends on n % 26 and n % 7. Since 3 shares no factor with 182, the 1000 multiples
    // of 3 reach all 26 * 7 = 182 pairs, and later ones overwrite earlier entries.
    if (n % 3 == 0) put(m, *text(U"k" + std::u32string(1, U'a' + n % 26) + std::u32string(n % 7, U'x')), i(n));
    // Collects at n = 0, 500 and so on up to 2500, so collections fall between the growth steps of
    // a map that started with the smallest table.
    if (n % 500 == 0) collector::do_cycle();
  }
  for (int32_t n = 0; n < 3000; n += 2) remove_key(m, i(n));
  collector::do_cycle();
  // Half of the 3000 integer keys are left, with the 182 string keys untouched.
  EXPECT_EQ(map::length_q(m), 1500 + 26 * 7);
  for (int32_t n = 0; n < 3000; ++n) {
    Cell got = select(m, i(n));
    if (n % 2 == 0) {
      EXPECT_EQ(type_of(got), TYPE_NONE) << n;
    } else {
      EXPECT_EQ(string::to_utf8(got), std::string(1, static_cast<char>('a' + n % 26))) << n;
    }
  }
  // Finds "kaxxx", made where n % 26 is 0 and n % 7 is 3, without regard to case.
  EXPECT_EQ(type_of(select(m, *text(U"KAXXX"))), TYPE_INTEGER);
}

TEST_F(Map, LiteralsFromTheLexer) {
  EXPECT_TRUE(map::valid_key_q(TYPE_TUPLE));
  EXPECT_FALSE(map::valid_key_q(TYPE_BLOCK));
  EXPECT_FALSE(map::valid_key_q(TYPE_MAP));
  Cell* block = block_of({w("a", TYPE_LIT_WORD), i(1), *text(U"s"), i(2), w("a"), i(3)});
  // The last argument counts cells, not pairs: 6 cells are three pairs. The lit-word a and the
  // word a are one key, so two entries remain and a holds 3.
  Cell* m = map::make_at(stack::push(none_cell()), block, 6);
  EXPECT_EQ(map::count(*m), 2u);
  EXPECT_EQ(molded(m, false, false, true), "#[a: 3 \"s\" 2]");
  EXPECT_EQ(m->data2, block->data2);  // the block itself became the entry block
  // A block seen from a later position gives its cells from there.
  Cell* later = block_of({i(0), w("a"), i(1)});
  later->data1 = 1;
  Cell* n = map::make_at(stack::push(none_cell()), later, 2);
  EXPECT_EQ(molded(n, false, false, true), "#[a: 1]");
  // The map starts at position 0 although the given block was seen from 1, so the skipped cell
  // does not become part of the entries.
  EXPECT_EQ(n->data1, 0u);
}

}  // namespace
}  // namespace kiv
