/*
 * Checks how spellings are interned: each distinct spelling gets its own id, and ASCII case
 * variants point through an alias to the first one seen. The symbol table lives as long as the
 * process, since the runtime is initialised once and the tests share it. For that reason the tests
 * use spellings of their own and compare symbol::count() with an earlier reading instead of a
 * fixed number. Further tests cover the name and string kept in a symbol's record, the ordering of
 * spellings, and whether ids and names outlive a collection.
 */
#include "core/symbol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/hashtable.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

class Symbols : public ::testing::Test {
 protected:
  void SetUp() override { init_runtime_once(); }
};

TEST_F(Symbols, CaseVariantsRecordTheFirstSpellingAsAlias) {
  Symbol abc = symbol::make("symabc");
  Symbol upper = symbol::make("SYMABC");
  Symbol mixed = symbol::make("SymAbc");
  EXPECT_NE(abc, upper);
  EXPECT_NE(upper, mixed);
  EXPECT_EQ(symbol::alias_of(abc), symbol::no_alias);
  EXPECT_EQ(symbol::alias_of(upper), static_cast<int32_t>(abc));
  // The third variant points straight at the first spelling, not at SYMABC, so aliases form no
  // chain.
  EXPECT_EQ(symbol::alias_of(mixed), static_cast<int32_t>(abc));
  for (Symbol id : {abc, upper, mixed}) EXPECT_EQ(symbol::resolve(id), abc);
  // Interning a spelling again answers its own id.
  uint32_t count = symbol::count();
  EXPECT_EQ(symbol::make("SYMABC"), upper);
  EXPECT_EQ(symbol::count(), count);
  EXPECT_EQ(symbol::name(upper), "SYMABC");
}

TEST_F(Symbols, MakeAltAnswersAnyCaseVariant) {
  Symbol lower = symbol::make("altname");
  uint32_t count = symbol::count();
  // make would add a new id for this spelling; make_alt is content with the variant already
  // present.
  EXPECT_EQ(symbol::make_alt("ALTNAME"), lower);
  EXPECT_EQ(symbol::count(), count);
  // With no variant at all, it adds.
  Symbol fresh = symbol::make_alt("AltFresh");
  EXPECT_EQ(symbol::count(), count + 1);
  EXPECT_EQ(symbol::alias_of(fresh), symbol::no_alias);
}

TEST_F(Symbols, NonAsciiCaseVariantsAreUnrelated) {
  // Only ASCII letters are folded, so names that differ in É and é get no alias.
  Symbol upper = symbol::make("\xC3\x89t\xC3\xA9");  // Été
  Symbol lower = symbol::make("\xC3\xA9t\xC3\xA9");  // été
  EXPECT_NE(upper, lower);
  EXPECT_EQ(symbol::alias_of(lower), symbol::no_alias);
  EXPECT_EQ(symbol::resolve(lower), lower);
}

TEST_F(Symbols, LongNamesUseABufferOfTheirOwn) {
  std::string long_name(300, 'x');
  long_name[0] = 'L';
  Symbol id = symbol::make(long_name.c_str());
  EXPECT_EQ(symbol::name(id), long_name);
  std::string upper = long_name;
  // Upper differs from long_name by case alone, at its second letter, so it must be found as a
  // variant even at 300 bytes.
  upper[1] = 'X';
  EXPECT_EQ(symbol::alias_of(symbol::make(upper.c_str())), static_cast<int32_t>(symbol_index(id)));
  EXPECT_EQ(symbol::make(long_name.c_str()), id);
  // The fold of a long name is complete.
  const uint8_t* folded = symbol::fold_case_key(reinterpret_cast<const uint8_t*>(upper.data()), 300);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(folded), 300), "l" + std::string(299, 'x'));
}

TEST_F(Symbols, NameAndStringCache) {
  Symbol id = symbol::make("caf\xC3\xA9");
  Cell* rec = symbol::get(id);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(type_of(*rec), TYPE_SYMBOL);
  ASSERT_NE(rec->data2, 0u);
  EXPECT_EQ(text_of(Cell{TYPE_STRING, 0, rec->data2, 0}), "caf\xC3\xA9");
  memory::Buffer* name = memory::buffer_of(node_from(rec->data3));
  // The spelling takes five UTF-8 bytes, as é needs two; the zero after them is not counted in
  // used().
  EXPECT_EQ(name->used(), 5u);
  EXPECT_EQ(name->head()[5], 0);
  // c_text ends the units with a zero outside the spelling.
  auto* text = static_cast<const uint8_t*>(symbol::c_text(id));
  // In this form é is the single unit E9, so the zero comes after four units rather than five.
  EXPECT_EQ(std::memcmp(text, "caf\xE9", 4), 0);
  EXPECT_EQ(text[4], 0);
  // Reading the cached string again shows that the added zero did not lengthen it.
  EXPECT_EQ(text_of(Cell{TYPE_STRING, 0, symbol::get(id)->data2, 0}), "caf\xC3\xA9");
}

TEST_F(Symbols, MakeFromStringAndText) {
  collector::Rooted s(string::make_from_utf8("fromstring"));
  EXPECT_EQ(symbol::make_from_string(*s), symbol::make("fromstring"));
  // The length of 8 cuts the text before XYZ.
  EXPECT_EQ(symbol::make_from_text("fromtextXYZ", 8), symbol::make("fromtext"));
}

TEST_F(Symbols, CompareOrdersSpellings) {
  Symbol a = sym("apple"), b = sym("Banana"), a2 = sym("APPLE");
  // A plain byte comparison would put "Banana" first, since B is 0x42 and a is 0x61; -1 shows that
  // case is folded here.
  EXPECT_EQ(symbol::compare_spellings(a, b, 3), -1);
  EXPECT_EQ(symbol::compare_spellings(b, a, 7), 1);
  EXPECT_EQ(symbol::compare_spellings(a, a2, 0), 0);
  EXPECT_NE(symbol::compare_spellings(a, a2, 8), 0);
  Cell x = *symbol::get(a), y = *symbol::get(a2);
  EXPECT_EQ(symbol::compare(&x, &y, 0), 0);
  EXPECT_EQ(symbol::compare(&x, &y, 2), 1);
  Cell not_symbol = integer(1);
  // The answer -2 means the two values cannot be ordered, unlike -1, 0 and 1.
  EXPECT_EQ(symbol::compare(&x, &not_symbol, 0), -2);
}

TEST_F(Symbols, InterningSurvivesCollections) {
  const int n = collector::torture_q() ? 60 : 600;
  std::vector<Symbol> ids;
  for (int i = 0; i < n; ++i) ids.push_back(sym(("collect-" + std::to_string(i)).c_str()));
  collector::do_cycle();
  for (int i = 0; i < n; ++i) {
    // Interning after the collection must find the old entry, not add a second one under a new id.
    EXPECT_EQ(sym(("collect-" + std::to_string(i)).c_str()), ids[i]);
    EXPECT_EQ(symbol::name(ids[i]), "collect-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace kiv
