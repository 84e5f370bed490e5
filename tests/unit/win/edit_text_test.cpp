// The edit control's text model: line ends, pairs, the limit, undo, words and the line index.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/win/controls/edit_text.h"

namespace kiv::win {
namespace {

using Source = EditText::Source;

TEST(EditText, LineEndsAsStored) {
  struct Case {
    const char* name;
    bool multiline;
    Source source;
    std::u16string in;
    std::u16string stored;
  };
  const Case cases[] = {
      {"lone LF", true, Source::Replaced, u"ab\ncd", u"ab\r\ncd"},
      {"lone CR", true, Source::Pasted, u"ab\rcd", u"ab\r\ncd"},
      {"CR LF kept", true, Source::Typed, u"ab\r\ncd", u"ab\r\ncd"},
      {"LF CR is two ends", true, Source::Pasted, u"a\n\rb", u"a\r\n\r\nb"},
      {"CR CR LF", true, Source::Pasted, u"\r\r\n", u"\r\n\r\n"},
      {"single-line paste keeps its first line", false, Source::Pasted, u"one\r\ntwo", u"one"},
      {"single-line paste up to a lone LF", false, Source::Pasted, u"x\ny", u"x"},
  };
  for (const Case& k : cases) {
    EditText t(k.multiline);
    t.replace_selection(k.in, k.source);
    EXPECT_EQ(t.text(), k.stored) << k.name;
    EXPECT_EQ(t.caret(), static_cast<int>(k.stored.size())) << k.name;
  }
  EditText single(false);
  single.set_text(u"a\nb");
  EXPECT_EQ(single.text(), u"a\nb") << "a single line keeps what it is given";
  EditText multi(true);
  multi.set_text(u"ab\ncd");
  EXPECT_EQ(multi.length(), 6);
}

TEST(EditText, NoPositionInsideAPair) {
  EditText t(true);
  t.set_text(u"a\U0001F600b\r\nc");  // a, two units, b, CR LF, c
  struct Case {
    int asked, kept;
  };
  const Case cases[] = {{-5, 0}, {1, 1}, {2, 1}, {3, 3}, {5, 4}, {6, 6}, {99, 7}};
  for (const Case& k : cases) EXPECT_EQ(t.valid_position(k.asked), k.kept) << k.asked;
  t.select(2, 5);
  EXPECT_EQ(t.anchor(), 1);
  EXPECT_EQ(t.caret(), 4);
  EXPECT_EQ(t.next_position(1), 3);
  EXPECT_EQ(t.next_position(4), 6);
  EXPECT_EQ(t.previous_position(6), 4);
  EXPECT_EQ(t.previous_position(3), 1);
}

TEST(EditText, TheLimitHoldsWhatTheUserAdds) {
  struct Case {
    const char* name;
    std::u16string before;
    int sel_from, sel_to;
    Source source;
    std::u16string in;
    std::u16string after;
    bool truncated;
  };
  const Case cases[] = {
      {"paste of 10 keeps 5", u"", 0, 0, Source::Pasted, u"0123456789", u"01234", true},
      {"fits exactly", u"abc", 3, 3, Source::Pasted, u"de", u"abcde", false},
      {"the selection makes room", u"abcde", 1, 4, Source::Pasted, u"XYZ", u"aXYZe", false},
      {"typed past the limit", u"abcde", 5, 5, Source::Typed, u"f", u"abcde", true},
      {"a surrogate pair is not split", u"abcd", 4, 4, Source::Pasted, u"\U0001F600", u"abcd", true},
      {"over the limit already", u"abcdefg", 7, 7, Source::Typed, u"h", u"abcdefg", true},
      {"a program's replacing too", u"abcd", 4, 4, Source::Replaced, u"fg", u"abcdf", true},
  };
  for (const Case& k : cases) {
    EditText t(false);
    t.set_limit(5);
    t.set_text(k.before);
    t.select(k.sel_from, k.sel_to);
    const EditText::Outcome o = t.replace_selection(k.in, k.source);
    EXPECT_EQ(t.text(), k.after) << k.name;
    EXPECT_EQ(o.truncated, k.truncated) << k.name;
  }
  EditText multi(true);
  multi.set_limit(3);
  multi.replace_selection(u"ab\ncd", Source::Pasted);
  EXPECT_EQ(multi.text(), u"ab") << "a CR LF is not split either";
}

TEST(EditText, OneLevelOfUndo) {
  EditText t(false);
  t.set_text(u"one");
  EXPECT_FALSE(t.can_undo());
  EXPECT_FALSE(t.modified());
  t.select(3, 3);
  for (char16_t c : std::u16string(u" two")) t.replace_selection(std::u16string(1, c), Source::Typed);
  EXPECT_TRUE(t.modified());
  ASSERT_TRUE(t.undo());
  EXPECT_EQ(t.text(), u"one") << "typed characters undo together";
  ASSERT_TRUE(t.undo());
  EXPECT_EQ(t.text(), u"one two") << "undo again redoes";
  EXPECT_EQ(t.selected(), u" two");

  t.select(0, 3);
  t.replace_selection(u"", Source::Typed);
  EXPECT_EQ(t.text(), u" two");
  t.undo();
  EXPECT_EQ(t.text(), u"one two");
  EXPECT_EQ(t.selected(), u"one") << "what comes back is selected";

  t.select(7, 7);
  t.replace_selection(u"!", Source::Typed);
  t.select(0, 0);
  t.replace_selection(u"<", Source::Typed);
  t.undo();
  EXPECT_EQ(t.text(), u"one two!") << "typing elsewhere starts a new step";

  t.set_text(u"x");
  EXPECT_FALSE(t.can_undo()) << "new text forgets the old";
  EXPECT_FALSE(t.modified());
}

TEST(EditText, Words) {
  EditText t(true);
  t.set_text(u"one two  three\nfour");  // stored with CR LF: "four" starts at 16
  struct Case {
    int from, right, left;
  };
  const Case cases[] = {
      {0, 4, 0}, {1, 4, 0}, {4, 9, 0}, {6, 9, 4}, {9, 14, 4}, {14, 16, 9}, {16, 20, 14}, {20, 20, 16},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(t.word_right(k.from), k.right) << k.from;
    EXPECT_EQ(t.word_left(k.from), k.left) << k.from;
  }
  EXPECT_EQ(t.word_at(1), std::make_pair(0, 4)) << "a word takes its spaces";
  EXPECT_EQ(t.word_at(10), std::make_pair(9, 14)) << "the last word of a line stops at its end";
  EXPECT_EQ(t.word_at(7), std::make_pair(4, 9)) << "on spaces: the word before";
}

TEST(EditText, LineQueries) {
  EditText t(true);
  t.set_text(u"ab\ncd");
  ASSERT_EQ(t.length(), 6);
  EXPECT_EQ(t.line_count(), 2);
  EXPECT_EQ(t.line_start(1), 4);
  EXPECT_EQ(t.line_start(2), -1);
  EXPECT_EQ(t.line_of(3), 0);
  EXPECT_EQ(t.line_of(4), 1);
  EXPECT_EQ(t.line_length(0), 2);
  EXPECT_EQ(t.line_length(1), 2);
  t.select(4, 6);
  EXPECT_EQ(t.selected(), u"cd");
  EditText single(false);
  single.set_text(u"a\r\nb");
  EXPECT_EQ(single.line_count(), 1);
  EXPECT_EQ(single.line_length(0), 4);
}

// The index that follows each change agrees with one built afresh, over random edits.
TEST(EditText, LineIndexFollowsChanges) {
  std::mt19937 random(55);
  const std::u16string pieces[] = {u"", u"x", u"\n", u"ab\ncd", u"\r\n\r\n", u"long line of words", u"\U0001F600"};
  EditText t(true);
  t.line_count();  // built now, then kept up to date
  for (int step = 0; step < 400; ++step) {
    const int a = static_cast<int>(random() % (t.length() + 1));
    const int b = static_cast<int>(random() % (t.length() + 1));
    t.select(a, b);
    t.replace_selection(pieces[random() % std::size(pieces)], Source::Replaced);
    if (step % 37 == 0) t.undo();
    EditText fresh(true);
    fresh.set_text(t.text());
    ASSERT_EQ(t.line_count(), fresh.line_count()) << step;
    for (int line = 0; line < fresh.line_count(); ++line) ASSERT_EQ(t.line_start(line), fresh.line_start(line));
  }
}

}  // namespace
}  // namespace kiv::win
