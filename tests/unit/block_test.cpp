// Block cell arrays and the block! actions.
#include "core/root.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

class Block : public SeriesTest {};

// Only data1, the head index, changes. data2 stays, so the returned cell is another position in
// the same buffer. The index isn't checked against the tail, which lets tests build heads past the
// end, such as 9 in a block of two cells.
Cell at(const Cell& s, int32_t head) {
  Cell c = s;
  c.data1 = static_cast<uint32_t>(head);
  return c;
}

// --- Cell arrays -----------------------------------------------------------------------------------------

TEST_F(Block, HeadPastAShortenedTailIsWrittenBack) {
  Cell* b = B({I(1), I(2), I(3)});
  Cell* later = stack::push(at(*b, 3));
  block::set_tail_index(*b, 1);
  // The length is tail minus head, 1 - 3 = -2, and isn't clamped at zero. It has to be read before
  // ks_head, which stores the corrected head 1 in the cell and so hides the difference.
  EXPECT_EQ(block::ks_length_q(*later), -2);
  EXPECT_EQ(block::ks_head(later), block::ks_tail(*b));
  EXPECT_EQ(later->data1, 1u);
  EXPECT_TRUE(block::ks_tail_q(*later));
}

TEST_F(Block, MadeBlocksGrowWhenAppendedTo) {
  // Zero and negative sizes are accepted. Forty appends exceed each of these sizes, so every pass
  // makes the buffer grow, and the last value read back shows that growth kept the cells.
  for (int32_t size : {0, -5, 1, 3}) {
    Cell* b = block::make_at(stack::push(cell::unset()), size);
    for (int i = 0; i < 40; ++i) block::append_value(b, I(i));
    EXPECT_EQ(block::ks_length_q(*b), 40);
    EXPECT_EQ(molded(*block::ks_abs_at(*b, 39)), "39");
  }
  Cell* none_yet = block::make_at(stack::push(cell::unset()), 0);
  // A block made with size 0 starts with no cell space at all; the buffer gets some only when a
  // value is appended.
  EXPECT_EQ(memory::buffer_of(node_from(none_yet->data2))->size, 0u);
  Cell* pushed = block::push_only(0);
  EXPECT_EQ(molded(*pushed), "[]");
  Cell* fixed = block::make_fixed_at(stack::push(cell::unset()), 4, false);
  EXPECT_EQ(molded(*fixed), "[]");
}

TEST_F(Block, MakeInAppendsANewBlockToItsParent) {
  Cell* parent = B({I(1)});
  block::make_in(parent, 2);
  // The copied cell refers to the same node as the one inside the parent, so a value appended
  // through the copy shows when the parent is molded.
  Cell* nested = stack::push(*block::ks_abs_at(*parent, 1));
  block::append_value(nested, W("x"));
  EXPECT_EQ(molded(*parent), "[1 [x]]");
  uint32_t root_cells = root::length();
  // Without a parent the new block goes into the root block, which grows by one cell and so keeps
  // it reachable.
  Cell* in_root = block::make_in(nullptr, 1);
  EXPECT_EQ(root::length(), root_cells + 1);
  EXPECT_TRUE(root::contains(in_root));
  EXPECT_EQ(molded(*in_root), "[]");
  Cell* fixed = block::make_fixed_in(nullptr, 2);
  EXPECT_TRUE(root::contains(fixed));
  EXPECT_NE(memory::buffer_of(node_from(fixed->data2))->flags & memory::flag_fixed, 0u);
}

TEST_F(Block, AppendAllAndInsertAllKeepOrder) {
  Cell* b = B({I(1), I(2)});
  // The source cells are counted before the append. Otherwise the source would grow along with the
  // target and the copying would have no end.
  block::append_all(b, b);
  EXPECT_EQ(molded(*b), "[1 2 1 2]");
  Cell* d = B({W("a"), W("b")});
  Cell* src = B({I(7), I(8)});
  Cell* after_a = stack::push(at(*d, 1));
  // Two cells go in at index 1 and the head moves past them, 1 + 2 = 3, so it still stands on b.
  block::insert_all(after_a, src);
  EXPECT_EQ(molded(*d), "[a 7 8 b]");
  EXPECT_EQ(after_a->data1, 3u);
  block::insert_all(d, d);  // a block inserted into itself
  EXPECT_EQ(d->data1, 4u);
  // The head of d now sits behind the four inserted cells, so the whole block has to be viewed
  // from index 0.
  EXPECT_EQ(molded(at(*d, 0)), "[a 7 8 b a 7 8 b]");
}

TEST_F(Block, InsertValueAtHeadOrFirstCell) {
  Cell* b = B({I(1), I(2)});
  Cell* from_2 = stack::push(at(*b, 1));
  // The new cell goes in at the head, index 1, and the head moves to 2, so it still stands on the
  // value 2.
  block::insert_value(from_2, W("x"), true, false);
  EXPECT_EQ(molded(*b), "[1 x 2]");
  EXPECT_EQ(from_2->data1, 2u);
  // This time the cell goes in at the very start of the buffer and the head index is left alone.
  // All cells shift by one, so index 2 now names x and no longer the value 2.
  block::insert_value(from_2, W("y"), false, true);
  EXPECT_EQ(molded(*b), "[y 1 x 2]");
  EXPECT_EQ(from_2->data1, 2u);
}

TEST_F(Block, StackTopOperationsAppendAndInsert) {
  Cell word{TYPE_WORD, 0, 0, 0};
  Cell* b = B({I(1)});
  // The target block and then the value are pushed after the mark, as the two arguments of the
  // call. The pushed block cell is a copy, but it shares the buffer, so the change is still seen
  // through b after unwinding.
  stack::mark_native(&word);
  stack::push(*b);
  stack::push(I(2));
  block::append_argument();
  stack::unwind_last();
  EXPECT_EQ(molded(*b), "[1 2]");

  // Here the target lies below the mark and only the value above it. The append leaves z on the
  // stack, so the insert can use the same cell again. The append doesn't move the head of holder;
  // the insert moves it from 0 to 1.
  Cell* holder = stack::push(*b);
  stack::mark_native(&word);
  stack::push(W("z"));
  block::append_stack_top();
  block::insert_stack_top();
  stack::unwind_last();
  EXPECT_EQ(molded(*b), "[z 1 2 z]");
  EXPECT_EQ(holder->data1, 1u);
}

TEST_F(Block, SelectAndRemoveByValue) {
  Cell* b = B({W("a"), I(1), W("b"), I(2), W("b")});
  Cell* key = stack::push(W("b"));
  // The answer is the cell after the first match: b is found at index 2, so index 3 gives 2. A
  // missing key gives a null pointer.
  EXPECT_EQ(molded(*block::select_value(*b, key)), "2");
  Cell* last = stack::push(W("q"));
  EXPECT_EQ(block::select_value(*b, last), nullptr);
  Cell* from_2 = stack::push(at(*b, 4));
  EXPECT_TRUE(block::remove_value(from_2, key, false));  // the b at the head (index 4) is removed
  EXPECT_EQ(molded(*b), "[a 1 b 2]");
  // With the last flag set, the search starts at the first cell and ignores the head. The head is
  // 4, already the tail of the four remaining cells, yet the b at index 2 is found and removed.
  EXPECT_TRUE(block::remove_value(from_2, key, true));
  EXPECT_EQ(molded(*b), "[a 1 2]");
  EXPECT_FALSE(block::remove_value(b, last, true));
}

TEST_F(Block, FindWordAfterTheFirstMatch) {
  Cell* b = B({W("Foo"), I(1), W("bar")});
  // The result is the cell after the matched word, not the word itself. Without strict, foo and
  // Foo count as the same word.
  EXPECT_EQ(molded(*block::find_word(*b, W("foo"), false)), "1");
  EXPECT_EQ(block::find_word(*b, W("foo"), true), nullptr);  // strict: the case variant is another symbol
  EXPECT_EQ(molded(*block::find_word(*b, W("Foo"), true)), "1");
  Cell* kinds = B({W("x", TYPE_SET_WORD), I(2), W("y", TYPE_REFINEMENT), I(3)});
  // The kind of word may differ: the plain word x finds the set-word x.
  EXPECT_EQ(molded(*block::find_word(*kinds, W("x"), false)), "2");
  EXPECT_EQ(block::find_word(*kinds, W("y"), false), nullptr);  // refinements never match
  EXPECT_EQ(block::find_word(*b, W("bar"), true), nullptr);  // the last cell has nothing after it
  EXPECT_EQ(block::find_word(*b, W("baz"), false), nullptr);
}

TEST_F(Block, CloneShallowAndDeep) {
  Cell* empty = B({});
  Cell copy = *block::clone(empty, false, false);
  EXPECT_EQ(molded(copy), "[]");
  // A clone of an empty block still gets a buffer of size 16, unlike make_at with size 0, whose
  // buffer has size 0.
  EXPECT_EQ(memory::buffer_of(node_from(copy.data2))->size, 16u);

  Cell* inner = B({W("x")});
  Cell* middle = B({W("b"), *inner});
  Cell* paren = B({W("d")}, TYPE_PAREN);
  Cell* source = B({W("a"), NL(*middle), *paren});
  // A deep clone always descends into nested blocks, here two levels down. The flag decides only
  // whether the paren is copied too.
  for (bool all_blocks : {false, true}) {
    Cell deep = *block::clone(source, true, all_blocks);
    EXPECT_EQ(molded(deep), molded(*source));
    Cell nested = *block::ks_abs_at(deep, 1);
    // data2 names the buffer, so different values mean that the clone has cells of its own. The
    // line-break mark belongs to the cell and has to survive the copying.
    EXPECT_NE(nested.data2, middle->data2);
    EXPECT_TRUE(has_new_line(nested));
    EXPECT_NE(block::ks_abs_at(nested, 1)->data2, inner->data2);
    // The expectation turns with the flag: the paren shares its buffer with the source when
    // all_blocks is false and has its own when it is true.
    EXPECT_EQ(block::ks_abs_at(deep, 2)->data2 == paren->data2, !all_blocks);
  }
  Cell* self = B({I(1)});
  // The block now contains itself, so a deep clone would descend for ever; it has to raise an
  // error instead. A shallow clone of such a block works, since it copies only the cells.
  block::append_value(self, *self);
  EXPECT_EQ(error_of([&] { block::clone(self, true, false); }), "internal/no-cycle");
}

TEST_F(Block, CopyByTypeCopiesOnlyTheChosenTypes) {
  Cell* text = stack::push(S("s"));
  Cell* nested = B({I(1)});
  Cell* b = B({*text, *nested, *text});
  Cell* types = stack::push(datatype::make_value(TYPE_STRING));
  // The copying works in place on b. The string cells at 0 and 2 get new buffers, while the block
  // at 1 keeps its old one because the type filter names only string!.
  block::copy_by_type(b, 0, 3, 2, false, types);
  EXPECT_NE(block::ks_abs_at(*b, 0)->data2, text->data2);
  EXPECT_EQ(block::ks_abs_at(*b, 1)->data2, nested->data2);
  EXPECT_NE(block::ks_abs_at(*b, 2)->data2, text->data2);
  EXPECT_EQ(molded(*b), "[\"s\" [1] \"s\"]");
}

// --- Mold, form, compare -----------------------------------------------------------------------------------

TEST_F(Block, MoldWritesLineBreaksAndIndentation) {
  // A mark on the first cell breaks the line after the bracket, indents the contents by four
  // spaces and puts the closing bracket on its own line. A mark on a later cell only breaks the
  // line before it, without indentation of its own. Flat turns every break into a space or
  // nothing, and only leaves out the brackets together with the indentation and the outer breaks.
  struct Case {
    Cell value;
    bool only, flat;
    const char* expected;
  } cases[] = {
      {*B({NL(W("a")), W("b")}), false, false, "[\n    a b\n]"},
      {*B({W("a"), NL(W("b"))}), false, false, "[a\nb]"},
      {*B({NL(W("a")), W("b")}), false, true, "[a b]"},
      {*B({W("a"), NL(W("b"))}), false, true, "[a b]"},
      {*B({NL(W("a")), NL(W("b"))}), true, false, "a\nb"},
      {*B({NL(W("a")), NL(*B({NL(W("b"))}))}), false, false, "[\n    a\n    [\n        b\n    ]\n]"},
      {*B({}), false, false, "[]"},
      {*B({I(1), *B({}, TYPE_PAREN)}), false, false, "[1 ()]"},
  };
  for (const Case& c : cases) EXPECT_EQ(molded(c.value, c.only, c.flat), c.expected);
}

TEST_F(Block, MoldAndFormStopAtACycle) {
  Cell* b = B({W("a")});
  // The appended cell shares the buffer of b. When the walk meets that buffer again it writes a
  // placeholder and doesn't descend: [...] in molded text, where blocks have brackets, and ... in
  // formed text.
  block::append_value(b, *b);
  EXPECT_EQ(molded(*b), "[a [...]]");
  EXPECT_EQ(formed(*b), "a ...");
}

TEST_F(Block, NestingDeeperThanTheCycleStackRaisesTooDeep) {
  // The outer block counts as the first level and the loop adds depth - 1 more, so 999 and 1000
  // stand on the two sides of the limit.
  for (int32_t depth : {999, 1000}) {
    Cell* outer = B({I(0)});
    Cell current = *outer;
    for (int32_t i = 1; i < depth; ++i) {
      Cell* inner = B({});
      // The pushed copy shares its buffer with the block already nested in outer, so each append
      // deepens the same chain.
      block::append_value(stack::push(current), *inner);
      current = *inner;
    }
    std::string error = error_of([&] { molded(*outer); });
    EXPECT_EQ(error, depth == 999 ? "" : "internal/too-deep") << depth;
    // The error leaves the walk half done, so the cycle stack must be emptied on that path too;
    // otherwise later walks would start with less room.
    EXPECT_EQ(cycles::depth(), 0u);
    // Each level pushed cells that are no longer wanted. Resetting the stack gives the next depth
    // the full room, and no pointer from this pass may be used after it.
    stack::init();
  }
}

TEST_F(Block, MoldUnderPartChecksTheBudgetBeforeEachElement) {
  Cell* b = B({I(100), I(200), I(300)});
  Cell* buffer = stack::push(string::make(16));
  Cell part = I(5);
  int32_t left = block::mold(b, buffer, false, false, false, &part, 5, 0);
  EXPECT_EQ(string::to_utf8(*buffer), "[100 200]");  // 200 was started with a budget of 1
  // Nine characters were written against a budget of five, 5 - 9 = -4. The budget is no exact
  // limit on the text: an element once started is written whole, the closing bracket still
  // follows, and the caller must expect a negative rest.
  EXPECT_EQ(left, -4);
}

TEST_F(Block, FormJoinsElementsWithSpaces) {
  // A nested block is formed without brackets, so its elements read like those of the outer block.
  Cell* b = B({W("a"), *B({W("b"), W("e")}), S("d")});
  EXPECT_EQ(formed(*b), "a b e d");
  // No space is added after an element that already ends in white space: y follows the newline and
  // w follows the tab directly, while y and z get a space between them.
  Cell* lines = B({S("x\n"), W("y"), S("z\t"), W("w")});
  EXPECT_EQ(formed(*lines), "x\ny z\tw");
}

TEST_F(Block, CompareCellsElementByElement) {
  // Zero means equal. Under op_equal a difference is reported as 1 without any order, so []
  // against [1] gives 1 there but -1 under op_lesser, where the shorter block comes first. Cells
  // of different types are ordered by type, except that the integer 2 equals the float 2.0. Under
  // op_same equal contents aren't enough: two separate buffers give -1.
  struct Case {
    Cell a, b;
    int32_t op;
    int32_t expected;
  } cases[] = {
      {*B({I(1), I(2)}), *B({I(1), F(2.0)}), seams::op_equal, 0},
      {*B({I(1), W("a")}), *B({I(1), S("a")}), seams::op_lesser, 1},  // word! (15) after string! (7)
      {*B({}), *B({I(1)}), seams::op_lesser, -1},
      {*B({}), *B({I(1)}), seams::op_equal, 1},
      {*B({I(1), I(2)}), *B({I(1), I(3)}), seams::op_lesser, -1},
      {*B({I(1), I(2)}), *B({I(1), I(2)}), seams::op_same, -1},
  };
  for (const Case& c : cases) {
    Cell* a = stack::push(c.a);
    Cell* b = stack::push(c.b);
    EXPECT_EQ(block::compare_cells(a, b, c.op), c.expected) << molded(c.a) << " " << molded(c.b) << " " << c.op;
  }
  Cell* one = B({I(1)});
  EXPECT_EQ(block::compare_cells(one, one, seams::op_same), 0);
  Cell* paren = B({I(1)}, TYPE_PAREN);
  // A block and a paren don't compare even when their cells are equal. The -2 sets this apart from
  // -1, 0 and 1, which come from the contents.
  EXPECT_EQ(block::compare(one, paren, seams::op_equal), -2);
}

TEST_F(Block, ComparingSelfContainingBlocksEnds) {
  Cell* b = B({I(1)});
  block::append_value(b, *b);
  // The shallow clone holds the integer and a cell that refers to b, not to the clone. Both blocks
  // therefore contain b as their second cell.
  Cell* copy = stack::push(*block::clone(b, false, false));
  EXPECT_EQ(block::compare_cells(b, copy, seams::op_equal), 0);
  EXPECT_TRUE(seams::compare(b, copy, seams::op_equal));
  Cell* other = B({I(1)});
  block::append_value(other, *other);
  EXPECT_EQ(block::compare_cells(b, other, seams::op_equal), 0);  // met again inside: the guard ends it
  Cell* longer = B({I(1)});
  block::append_value(longer, *longer);
  block::append_value(longer, I(2));
  // The nested pair is b against longer once more, which counts as equal when met again. That
  // leaves the lengths to decide: two cells against three gives -1.
  EXPECT_EQ(block::compare_cells(b, longer, seams::op_lesser), -1);
}

// --- make and to ----------------------------------------------------------------------------------------

TEST_F(Block, MakeFromSizesAndBlocks) {
  // A number is only a size to reserve, so the result is empty, even for a negative or fractional
  // one. A block is copied from its head onwards, which is why the spec at index 1 gives [b].
  struct Case {
    Cell spec;
    uint32_t type;
    const char* expected;
  } cases[] = {
      {I(0), TYPE_BLOCK, "[]"},        {I(-5), TYPE_BLOCK, "[]"},           {F(3.7), TYPE_BLOCK, "[]"},
      {*B({W("a"), W("b")}), TYPE_BLOCK, "[a b]"}, {*B({W("a"), W("b")}), TYPE_PAREN, "(a b)"},
      {at(*B({W("a"), W("b")}), 1), TYPE_BLOCK, "[b]"},
  };
  for (const Case& c : cases) {
    Cell* spec = stack::push(c.spec);
    Cell* result = stack::push(cell::unset());
    block::make(result, spec, c.type);
    EXPECT_EQ(molded(*result), c.expected);
    // For the block specs this shows that the result has a buffer of its own and later changes to
    // it can't reach the spec.
    EXPECT_NE(result->data2, spec->data2);
  }
  Cell* result = stack::push(cell::unset());
  // This number is far beyond a 32-bit size, so the conversion has to be refused before any memory
  // is asked for.
  Cell* huge = stack::push(F(1e12));
  EXPECT_EQ(error_of([&] { block::make(result, huge, TYPE_BLOCK); }), "script/out-of-range");
  Cell* word = stack::push(W("a"));
  EXPECT_EQ(error_of([&] { block::make(result, word, TYPE_BLOCK); }), "script/bad-make-arg");
}

TEST_F(Block, ToWrapsOrCopies) {
  Cell typeset{TYPE_TYPESET, 0, 0, 0};
  // Bits count from the top of each byte: 11 & 7 = 3 and 0x80 >> 3 = 0x10. Writing through a byte
  // pointer makes the position independent of the machine's byte order.
  reinterpret_cast<uint8_t*>(&typeset.data1)[1] = 0x80 >> (TYPE_INTEGER & 7);  // integer! is id 11: byte 1
  // Unlike make, a number here becomes the single element. A string is read as source text, so "1
  // 2.5" gives two values and brackets give nested blocks. A typeset gives its member types, and a
  // block or paren gives its cells under the new type.
  struct Case {
    Cell spec;
    uint32_t type;
    const char* expected;
  } cases[] = {
      {I(3), TYPE_BLOCK, "[3]"},
      {*B({W("a"), W("b")}, TYPE_PAREN), TYPE_BLOCK, "[a b]"},
      {*B({W("a")}), TYPE_PAREN, "(a)"},
      {typeset, TYPE_BLOCK, "[integer!]"},
      {S("1 2.5"), TYPE_BLOCK, "[1 2.5]"},
      {S("1 [2 [3]]"), TYPE_BLOCK, "[1 [2 [3]]]"},
      {S(""), TYPE_BLOCK, "[]"},
      {S("4 5"), TYPE_PAREN, "(4 5)"},
  };
  for (const Case& c : cases) {
    Cell* spec = stack::push(c.spec);
    Cell* result = stack::push(cell::unset());
    block::to(result, spec, c.type);
    EXPECT_EQ(molded(*result), c.expected);
  }
}

// --- append, insert, change -----------------------------------------------------------------------------

TEST_F(Block, AppendAndInsert) {
  // A part of -1 means no limit. Part cuts the value first and dup then repeats what is left: part
  // 1 of [b d] three times gives b b b. Append answers the unchanged head, insert the position
  // after the new cells: two cells twice from 0 gives 4. A head of 9 is first brought back to the
  // tail, 2, so one insert ends at 3.
  struct Case {
    int32_t head;
    Cell value;
    int32_t part;
    bool only;
    int32_t dup;
    bool append;
    const char* expected;
    int32_t result_head;
  } cases[] = {
      {0, *B({W("b"), W("d")}), -1, false, 1, true, "[a e b d]", 0},
      {0, *B({W("b"), W("d")}), -1, true, 1, true, "[a e [b d]]", 0},
      {0, W("x"), -1, false, 3, true, "[a e x x x]", 0},
      {0, *B({W("b"), W("d"), W("f")}), 2, false, 1, true, "[a e b d]", 0},
      {0, *B({W("b"), W("d")}), 1, false, 3, true, "[a e b b b]", 0},
      {0, *B({}), -1, false, 1, true, "[a e]", 0},
      {1, *B({W("b"), W("d")}), -1, false, 1, false, "[a b d e]", 3},
      {2, W("x"), -1, false, 2, false, "[a e x x]", 4},
      {0, *B({W("b"), W("d")}), -1, false, 2, false, "[b d b d a e]", 4},
      {9, W("x"), -1, false, 1, false, "[a e x]", 3},
  };
  for (const Case& c : cases) {
    // s keeps its head at 0, so molding it shows the whole block wherever the head of the series
    // cell goes.
    Cell* s = B({W("a"), W("e")});
    Cell* series = stack::push(at(*s, c.head));
    Cell* value = stack::push(c.value);
    Cell* r = block::append(series, value, {.part = c.part, .only = c.only, .dup = c.dup}, c.append);
    EXPECT_EQ(molded(*s), c.expected) << molded(c.value);
    EXPECT_EQ(static_cast<int32_t>(r->data1), c.result_head) << molded(c.value);
  }
}

TEST_F(Block, AppendingABlockToItselfUsesItsCellsBeforeTheChange) {
  Cell* s = B({I(1), I(2), I(3)});
  Cell* series = stack::push(at(*s, 1));
  Cell* value = stack::push(*s);
  // All of 1 2 3 goes in at index 1, in front of the old 2 3. The cells must be taken from a state
  // before the gap is opened, because opening it moves the source cells themselves.
  block::append(series, value, {}, false);
  EXPECT_EQ(molded(*s), "[1 1 2 3 2 3]");
  // Six cells are appended twice, 6 + 2 * 6 = 18, so the second round must not pick up what the
  // first one added.
  block::append(s, s, {.dup = 2}, true);
  EXPECT_EQ(molded(*s), "[1 1 2 3 2 3 1 1 2 3 2 3 1 1 2 3 2 3]");
}

TEST_F(Block, AppendRefusesTotalsPastTheLimit) {
  Cell* s = B({I(1)});
  Cell* value = B({I(1), I(2), I(3), I(4)});
  // Four cells times 2^26 is 2^28 cells, which is refused.
  EXPECT_EQ(error_of([&] { block::append(s, value, {.dup = 1 << 26}, true); }), "internal/no-memory");
  // In 32 bits, 4 * INT32_MAX would wrap to -4 and slip under a plain limit check, so the total
  // has to be judged without wrapping.
  EXPECT_EQ(error_of([&] { block::append(s, value, {.dup = INT32_MAX}, true); }), "internal/no-memory");
  // Both refusals come before any cell is written.
  EXPECT_EQ(molded(*s), "[1]");
}

TEST_F(Block, Change) {
  // Here part counts the cells to replace in the target and doesn't cut the value: part 1 with [x
  // y z] replaces a by three cells, and an empty value with part 2 just removes two. Without part,
  // as many cells are overwritten as are written, and the block grows when they pass the tail. The
  // result stands after the new cells.
  struct Case {
    int32_t head;
    Cell value;
    int32_t part;
    bool only;
    int32_t dup;
    const char* expected;
    int32_t result_head;
  } cases[] = {
      {1, W("x"), -1, false, 1, "[a x d]", 2},
      {0, *B({W("x"), W("y"), W("z")}), 1, false, 1, "[x y z b d]", 3},
      {0, W("x"), 3, false, 1, "[x]", 1},
      {0, *B({W("x"), W("y")}), -1, true, 1, "[[x y] b d]", 1},
      {2, *B({W("x"), W("y")}), -1, false, 1, "[a b x y]", 4},
      {1, W("x"), -1, false, 3, "[a x x x]", 4},
      {3, W("x"), -1, false, 1, "[a b d x]", 4},
      {9, *B({W("x"), W("y")}), -1, false, 1, "[a b d x y]", 5},
      {0, *B({}), 2, false, 1, "[d]", 0},
  };
  for (const Case& c : cases) {
    Cell* s = B({W("a"), W("b"), W("d")});
    Cell* series = stack::push(at(*s, c.head));
    Cell* value = stack::push(c.value);
    Cell* r = block::change(series, value, {.part = c.part, .only = c.only, .dup = c.dup});
    EXPECT_EQ(molded(*s), c.expected) << molded(c.value) << " part " << c.part;
    EXPECT_EQ(static_cast<int32_t>(r->data1), c.result_head) << molded(c.value);
  }
  Cell* s = B({I(1), I(2), I(3)});
  Cell* series = stack::push(at(*s, 1));
  // Writing 1 2 3 from index 1 overwrites cells still to be read; a direct forward copy would give
  // [1 1 1 1].
  block::change(series, s, {});  // the source is the block itself, read before the change
  EXPECT_EQ(molded(*s), "[1 1 2 3]");
}

// --- take, swap, trim, copy -----------------------------------------------------------------------------

TEST_F(Block, TakeAnswersTheValueOrTheRun) {
  // Without a part the bare value is answered; with one it is always a block, even for a single
  // cell, so d and [d] differ. Last takes from the tail.
  struct Case {
    int32_t part;  // 0: none
    bool last;
    const char* taken;
    const char* left;
  } cases[] = {{0, false, "a", "[b d]"}, {2, false, "[a b]", "[d]"}, {0, true, "d", "[a b]"}, {1, true, "[d]", "[a b]"}};
  for (const Case& c : cases) {
    Cell* s = B({W("a"), W("b"), W("d")});
    Cell* part = c.part ? stack::push(I(c.part)) : nullptr;
    EXPECT_EQ(molded(*block::take(s, part, false, c.last)), c.taken);
    EXPECT_EQ(molded(*s), c.left);
  }
  Cell* empty = B({});
  EXPECT_EQ(type_of(*block::take(empty, nullptr, false, false)), TYPE_NONE);
  Cell* inner = B({I(1)});
  Cell* s = B({*inner});
  // The deep flag makes the taken block a copy with its own buffer, so it no longer shares cells
  // with inner.
  Cell taken = *block::take(s, nullptr, true, false);
  EXPECT_EQ(molded(taken), "[1]");
  EXPECT_NE(taken.data2, inner->data2);
}

TEST_F(Block, SwapExchangesHeadCells) {
  Cell* a = B({W("a")});
  Cell* b = B({W("b")});
  EXPECT_EQ(block::swap(a, b), a);
  EXPECT_EQ(molded(*a), "[b]");
  EXPECT_EQ(molded(*b), "[a]");
  Cell* empty = B({});
  // When one side has no cell at its head there is nothing to exchange, and the other block stays
  // as it was.
  block::swap(a, empty);
  EXPECT_EQ(molded(*a), "[b]");
  Cell* number = stack::push(I(1));
  EXPECT_EQ(error_of([&] { block::swap(a, number); }), "script/invalid-arg");
}

TEST_F(Block, TrimDropsNoneValuesOnly) {
  // Of the five cells the two none! values go, in the middle and at the tail. The word spelled
  // none is an ordinary word and stays, which leaves three.
  Cell* s = B({W("a"), N(), W("none"), W("b"), N()});
  block::trim(s, false, false, false, false, false, nullptr);
  EXPECT_EQ(molded(*s), "[a none b]");
  EXPECT_EQ(block::ks_length_q(*s), 3);
}

TEST_F(Block, CopyDeepAndByType) {
  Cell* text = stack::push(S("t"));
  Cell* nested = B({I(1)});
  Cell* s = B({*nested, *text});
  Cell* deep = stack::push(cell::unset());
  block::copy(s, deep, {.deep = true});
  EXPECT_EQ(molded(*deep), "[[1] \"t\"]");
  EXPECT_NE(block::ks_abs_at(*deep, 0)->data2, nested->data2);
  // Deep copying reaches strings as well as blocks.
  EXPECT_NE(block::ks_abs_at(*deep, 1)->data2, text->data2);

  Cell* typed = stack::push(cell::unset());
  Cell* types = stack::push(datatype::make_value(TYPE_STRING));
  // Without deep, the type filter alone decides: the string is copied and the nested block stays
  // shared.
  block::copy(s, typed, {.types = types});
  EXPECT_EQ(block::ks_abs_at(*typed, 0)->data2, nested->data2);
  EXPECT_NE(block::ks_abs_at(*typed, 1)->data2, text->data2);

  Cell* shallow = stack::push(cell::unset());
  Cell* part = stack::push(I(1));
  // Part limits the copy to the first cell, and a shallow copy shares the nested buffer.
  block::copy(s, shallow, {.part = part});
  EXPECT_EQ(molded(*shallow), "[[1]]");
  EXPECT_EQ(block::ks_abs_at(*shallow, 0)->data2, nested->data2);

  Cell* self = B({I(1)});
  block::append_value(self, *self);
  Cell* result = stack::push(cell::unset());
  EXPECT_EQ(error_of([&] { block::copy(self, result, {.deep = true}); }), "internal/no-cycle");
}

}  // namespace
}  // namespace kiv
