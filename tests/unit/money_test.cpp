// The currency list money! values index: its fixed start order and the byte that holds an index.
#include <gtest/gtest.h>

#include <string>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/money.h"
#include "support.h"

namespace kiv {
namespace {

uint32_t list_length() {
  const Cell& list = money::currency_list();
  // used() is divided by the cell size to count cells, and the head index is subtracted so that
  // cells before the list's head are left out.
  return series::buffer(list)->used() / sizeof(Cell) - series::head_index(list);
}

std::string code_at(uint32_t index) { return std::string(symbol::name(word::symbol(money::currency_word(index)))); }

class MoneyCurrencies : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_runtime_once(); }
};

TEST_F(MoneyCurrencies, StartListKeepsItsOrder) {
  // Stored values name currencies by position, so these positions may never move.
  struct Position {
    uint32_t index;
    const char* code;
  } positions[] = {{1, "AED"}, {13, "BDT"}, {14, "BTC"}, {15, "BGN"}, {47, "EUR"}, {123, "KIV"},
                   {155, "USD"}, {162, "CFA"}, {163, "XAF"}, {166, "CFP"}, {167, "XPF"}, {170, "ZMW"}};
  // A lower bound, so entries appended after the start list do not fail the test.
  ASSERT_GE(list_length(), 170u);
  // Each pair is checked both ways, index to code and code to index.
  for (const Position& p : positions) {
    EXPECT_EQ(code_at(p.index), p.code) << p.index;
    EXPECT_EQ(money::currency_index(p.code), static_cast<int32_t>(p.index)) << p.code;
  }
  // Lookup ignores case, but needs a whole known code: a prefix such as "US" gives -1.
  EXPECT_EQ(money::currency_index("usd"), 155);
  EXPECT_EQ(money::currency_index("UsD"), 155);
  EXPECT_EQ(money::currency_index("ABC"), -1);
  EXPECT_EQ(money::currency_index("US"), -1);
  // Positions count from 1; index 0 yields none.
  EXPECT_EQ(money::currency_word(0).header, cell::none().header);
}

TEST_F(MoneyCurrencies, AnIndexMustFitItsByte) {
  // The copied cell still refers to the list's own buffer, so words made through it count in
  // list_length().
  Cell list = money::currency_list();
  // Codes Q00 .. Q99 and R00 .. fill the list past 256 entries.
  for (uint32_t i = list_length(); i < 260; ++i) {
    // For example, i = 259 gives 'Q' + 2, then 5 and 9: "S59".
    std::string code = std::string(1, static_cast<char>('Q' + i / 100)) + static_cast<char>('0' + i / 10 % 10) +
                       static_cast<char>('0' + i % 10);
    word::make_in(symbol::make(code.c_str()), &list);
  }
  ASSERT_GE(list_length(), 256u);
  // 255 is the largest index a byte holds; the word at 256 exists in the list but gets no index.
  std::string last_with_index = code_at(255), first_without = code_at(256);
  EXPECT_EQ(money::currency_index(last_with_index), 255);
  EXPECT_EQ(money::currency_index(first_without), -1);
  Cell made;
  EXPECT_TRUE(money::make_at(made, false, last_with_index, "1", ""));
  EXPECT_EQ(money::currency_index(made), 255u);
  // Making the value fails instead of wrapping 256 to 0.
  EXPECT_FALSE(money::make_at(made, false, first_without, "1", ""));
}

}  // namespace
}  // namespace kiv
