// The Win32 view of the clipboard over the presenter's store, global memory, and the store's conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win/clipboard.h"
#include "platform/win/clipboard_store.h"
#include "platform/win/presenter.h"
#include "support.h"

namespace kiv::win::test {
namespace {

// Reads the presenter's store directly, past the Win32 view. A missing type gives "<absent>" while
// a present but empty one gives "", so the two can be told apart.
std::string stored(std::string_view type) {
  std::optional<std::vector<uint8_t>> bytes = presenter().clipboard().fetch(type);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<absent>");
}

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Size is in bytes. The block is unlocked again before it is returned, and nothing here frees it:
// a successful SetClipboardData hands it to the clipboard.
HGLOBAL global_of(const void* data, size_t size) {
  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(h), data, size);
  GlobalUnlock(h);
  return h;
}

// The terminating NUL counts towards the block's size, so u"x" makes 4 bytes. Readers of
// CF_UNICODETEXT find the end of the text by that NUL.
HGLOBAL unicode_global(std::u16string_view text) {
  std::u16string with_nul(text);
  with_nul.push_back(0);
  return global_of(with_nul.data(), with_nul.size() * 2);
}

// CF_UNICODETEXT as the view reads it, or "<none>".
std::u16string read_unicode_text() {
  EXPECT_TRUE(OpenClipboard(HWND()));
  std::u16string out = u"<none>";
  if (const HGLOBAL h = GetClipboardData(CF_UNICODETEXT)) {
    const auto* p = static_cast<const char16_t*>(GlobalLock(h));
    EXPECT_EQ(GlobalSize(h) % 2, 0u);
    // Copies up to the NUL, and does so before CloseClipboard, after which the handle can no
    // longer be locked.
    out = p;
    GlobalUnlock(h);
  }
  EXPECT_TRUE(CloseClipboard());
  return out;
}

// EmptyClipboard has to come before SetClipboardData, and the store receives the data only at
// CloseClipboard, so callers look at stored() after this returns. A failing ASSERT leaves only
// this helper; the calling test goes on.
void write_formats(const std::vector<std::pair<UINT, HGLOBAL>>& formats) {
  ASSERT_TRUE(OpenClipboard(HWND()));
  ASSERT_TRUE(EmptyClipboard());
  for (auto [format, memory] : formats) EXPECT_EQ(SetClipboardData(format, memory), memory);
  ASSERT_TRUE(CloseClipboard());
}

TEST(Clipboard, UnicodeTextCarriesCrLfWhileTheStoreKeepsLf) {
  const struct {
    std::u16string written;    // through SetClipboardData
    std::string in_store;      // UTF-8 as the store keeps it
    std::u16string read_back;  // through GetClipboardData
  } cases[] = {
      {u"a\r\nb", "a\nb", u"a\r\nb"},
      {u"a\nb\n", "a\nb\n", u"a\r\nb\r\n"},
      {u"lone\rcr", "lone\rcr", u"lone\rcr"},
      {u"\u00e9\u20ac\U0001F600", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
      {u"", "", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in_store));
    write_formats({{CF_UNICODETEXT, unicode_global(c.written)}});
    EXPECT_EQ(stored(clip_text), c.in_store);
    EXPECT_EQ(read_unicode_text(), c.read_back);
  }
}

// Puts bytes straight into the store, so only the reading conversion runs. An existing CR LF must
// not grow a second CR. Malformed UTF-8 turns into U+FFFD: one for \xff, one for the whole cut
// sequence \xe2\x82, but two for \xc0\xaf, since \xc0 cannot start a sequence and \xaf is then a
// stray continuation byte.
TEST(Clipboard, TextPutByAnotherProgramReadsWithCrLfThroughTheView) {
  const struct {
    std::string in_store;
    std::u16string read_back;
  } cases[] = {{"x\ny", u"x\r\ny"}, {"x\r\ny", u"x\r\ny"}, {"\n\n", u"\r\n\r\n"}, {"bad \xff byte", u"bad \uFFFD byte"},
               {"cut \xe2\x82", u"cut \uFFFD"}, {"overlong \xc0\xaf", u"overlong \uFFFD\uFFFD"}};
  for (const auto& c : cases) {
    presenter().clipboard().put({{std::string(clip_text), bytes_of(c.in_store)}});
    EXPECT_EQ(read_unicode_text(), c.read_back);
  }
}

TEST(Clipboard, FileListsBecomeUriListsAndBack) {
  const std::u16string paths[] = {u"/tmp/a b.txt", u"/home/\u00e9t\u00e9/%x"};
  std::u16string list;
  // Each path ends in its own NUL, and one more NUL after the last path ends the list.
  for (const auto& p : paths) list += p + u'\0';
  list += u'\0';
  std::vector<uint8_t> block(sizeof(DROPFILES) + list.size() * 2, 0);
  DROPFILES header{};
  // pFiles is the byte offset from the start of the block to the first name, here right behind the
  // header; fWide marks the names as UTF-16.
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, list.data(), list.size() * 2);
  write_formats({{CF_HDROP, global_of(block.data(), block.size())}});
  // The percent sign itself becomes %25, or decoding would take "%x" for the start of an escape.
  // The accented letter is escaped as its two UTF-8 bytes.
  EXPECT_EQ(stored(clip_files), "file:///tmp/a%20b.txt\r\nfile:///home/%C3%A9t%C3%A9/%25x\r\n");

  ASSERT_TRUE(OpenClipboard(HWND()));
  const HGLOBAL drop = GetClipboardData(CF_HDROP);
  ASSERT_TRUE(drop);
  // Index 0xFFFFFFFF asks for the number of files instead of a name.
  ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  for (UINT i = 0; i < 2; ++i) {
    // With a null buffer the call returns the length without the NUL, hence the length + 1 units
    // given below.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    EXPECT_EQ(length, paths[i].size());
    std::u16string buffer(length + 1, u'?');
    EXPECT_EQ(DragQueryFileW(drop, i, buffer.data(), length + 1), length);
    EXPECT_EQ(buffer.substr(0, length), paths[i]);
  }
  char16_t small[4];
  // Room for 4 units holds 3 characters and the NUL, so the path is cut to "/tm" and 3 is
  // returned. Index 2 is past the last file and gives 0.
  EXPECT_EQ(DragQueryFileW(drop, 0, small, 4), 3u);
  EXPECT_EQ(std::u16string(small), u"/tm");
  EXPECT_EQ(DragQueryFileW(drop, 2, small, 4), 0u);
  EXPECT_TRUE(CloseClipboard());
}

// Lines may end in LF, CR LF or nothing. Comments, other schemes and other hosts are dropped,
// while an empty host, localhost and the short file:/w form count as local. Broken escapes such as
// %zz or a final %4 stay in the path as written.
TEST(Clipboard, UriListsFromOtherProgramsKeepOnlyLocalFiles) {
  const struct {
    std::string list;
    std::vector<std::string> paths;
  } cases[] = {
      {"file:///a\nfile:///b%20c\n", {"/a", "/b c"}},
      {"# comment\r\nfile://localhost/x\r\nhttp://host/y\r\nfile://other/z\r\nfile:/w", {"/x", "/w"}},
      {"file:///bad%zzescape%4", {"/bad%zzescape%4"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_list_to_paths(c.list), c.paths) << c.list;
}

TEST(Clipboard, FormatsOfferedFollowTheStoreAndRegisteredNamesMapToImageTypes) {
  const UINT png = RegisterClipboardFormatW(u"PNG");
  // Registered names compare without regard to case, so both spellings share one number.
  EXPECT_EQ(RegisterClipboardFormatW(u"png"), png);
  EXPECT_GE(png, 0xC000u);
  const UINT own = RegisterClipboardFormatW(u"Kiv private");
  EXPECT_NE(own, png);
  EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);

  presenter().clipboard().put({{std::string(clip_files), bytes_of("file:///f\r\n")},
                               {std::string(clip_text), bytes_of("t")},
                               {std::string(clip_png), bytes_of("not really png")}});
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
  EXPECT_TRUE(IsClipboardFormatAvailable(png));
  EXPECT_FALSE(IsClipboardFormatAvailable(own));
  // Exactly three: the view adds no converted companions such as CF_TEXT to the count.
  EXPECT_EQ(CountClipboardFormats(), 3);
  ASSERT_TRUE(OpenClipboard(HWND()));
  std::vector<UINT> order;
  // Each result is the argument for the next call; 0 starts the walk and also ends it. The order
  // is that of the put above.
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) order.push_back(f);
  EXPECT_EQ(order, (std::vector<UINT>{CF_HDROP, CF_UNICODETEXT, png}));
  EXPECT_FALSE(GetClipboardData(own));
  ASSERT_TRUE(CloseClipboard());

  const char data[] = "private bytes";
  // A registered name with no image type is stored under the name itself, byte for byte, here 14
  // bytes with the NUL. "PNG" goes to clip_png instead, and the earlier text is gone because a
  // write replaces the whole content.
  write_formats({{own, global_of(data, sizeof data)}, {png, global_of("PNG!", 4)}});
  EXPECT_EQ(stored(clip_png), "PNG!");
  EXPECT_EQ(stored("Kiv private"), std::string(data, sizeof data));
  EXPECT_EQ(stored(clip_text), "<absent>");
}

TEST(Clipboard, OpeningIsExclusiveAndCallsNeedAnOpenClipboard) {
  const HWND w = make("owner", WS_OVERLAPPEDWINDOW);
  // Clears the last error so that the code checked next must come from EmptyClipboard.
  SetLastError(0);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_FALSE(CloseClipboard());
  EXPECT_FALSE(GetClipboardData(CF_UNICODETEXT));
  EXPECT_FALSE(SetClipboardData(CF_UNICODETEXT, unicode_global(u"x")));
  EXPECT_FALSE(OpenClipboard(HWND(0x12345)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));

  ASSERT_TRUE(OpenClipboard(w));
  EXPECT_EQ(GetOpenClipboardWindow(), w);
  // A second open is refused even from the same thread while the first is still held.
  EXPECT_FALSE(OpenClipboard(HWND()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // Setting data needs EmptyClipboard first.
  EXPECT_FALSE(SetClipboardData(CF_UNICODETEXT, unicode_global(u"x")));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(GetOpenClipboardWindow(), HWND());
  destroy_all();
}

TEST(Clipboard, EmptyingClearsAndTheNewDataArrivesAtClose) {
  presenter().clipboard().put({{std::string(clip_text), bytes_of("old")}});
  // Taken after the put, so the rise checked later can only come from what the view does.
  const DWORD before = GetClipboardSequenceNumber();
  ASSERT_TRUE(OpenClipboard(HWND()));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  const HGLOBAL first = unicode_global(u"first");
  const HGLOBAL second = unicode_global(u"second");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, second), second);
  EXPECT_EQ(GlobalSize(first), 0u) << "replaced data is freed";
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), second);
  // The view already shows the new data, but the store keeps "old" until the clipboard is closed.
  EXPECT_EQ(stored(clip_text), "old");
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(stored(clip_text), "second");
  EXPECT_GT(GetClipboardSequenceNumber(), before);
  // GlobalFree returns the handle when it fails and null when it succeeds, so getting the handle
  // back shows it was already freed.
  EXPECT_EQ(GlobalFree(second), second) << "the clipboard owned and freed it";

  ASSERT_TRUE(OpenClipboard(HWND()));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(presenter().clipboard().types()->size(), 0u);
  EXPECT_EQ(read_unicode_text(), u"<none>");
}

TEST(Clipboard, DataReadIsValidUntilClose) {
  presenter().clipboard().put({{std::string(clip_text), bytes_of("kept")}});
  ASSERT_TRUE(OpenClipboard(HWND()));
  const HGLOBAL h = GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(h);
  // Four characters and the NUL make 5 units of 2 bytes.
  EXPECT_EQ(GlobalSize(h), 10u);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(GlobalMemory, LocksCountAndFreedHandlesNameNothing) {
  const HGLOBAL h = GlobalAlloc(GHND, 8);
  ASSERT_TRUE(h);
  EXPECT_EQ(GlobalSize(h), 8u);
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[7], 0);
  EXPECT_EQ(GlobalLock(h), p);
  // Two locks are held. The first unlock leaves one and returns true; the second reaches zero and
  // returns false with ERROR_SUCCESS; only the third is an error, so callers must read the last
  // error to tell the two false results apart.
  EXPECT_TRUE(GlobalUnlock(h));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
  const HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  // A block of zero bytes still locks to a non-null pointer, so null means failure and not
  // emptiness.
  EXPECT_NE(GlobalLock(empty), nullptr);
  EXPECT_EQ(GlobalFree(h), HGLOBAL());
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalFree(empty), HGLOBAL());
  EXPECT_EQ(GlobalLock(HGLOBAL(0x7FFFFFFF)), nullptr);
}

}  // namespace
}  // namespace kiv::win::test

namespace kiv::win::test {
namespace {

// The order of preference decides, not the order offered: the second row lists files last yet gets
// index 1. Types without a place in the preference, such as TARGETS, are passed over.
TEST(Clipboard, ReadingPrefersTextThenFilesThenPngJpegGif) {
  const struct {
    std::vector<std::string> offered;
    int chosen;  // index into read_preference(), -1 for none
  } cases[] = {
      {{"text/uri-list", "text/plain;charset=utf-8"}, 0},
      {{"image/gif", "image/jpeg", "image/png", "text/uri-list"}, 1},
      {{"image/gif", "image/jpeg", "image/png"}, 2},
      {{"image/gif", "image/jpeg"}, 3},
      {{"TARGETS", "image/gif"}, 4},
      {{"image/bmp", "text/html"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(first_offered(c.offered, read_preference()), c.chosen);
}

}  // namespace
}  // namespace kiv::win::test
