// The US layout tables: MapVirtualKeyW's four directions, VkKeyScanW, and what the presenters look up (evdev
// keycodes and X keysyms); a program's own key-down types the layout's character.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/win/clock.h"
#include "platform/win/focus.h"
#include "platform/win/keys.h"
#include "platform/win/keys_tables.h"
#include "support.h"

namespace kiv::win::test {
namespace {

TEST(KeyTables, MapVirtualKey) {
  struct Case {
    UINT code, type, expected;
  };
  const std::vector<Case> cases = {
      {0x2A, MAPVK_VSC_TO_VK_EX, 0xA0},   {0x36, MAPVK_VSC_TO_VK_EX, 0xA1},  {0x2A, MAPVK_VSC_TO_VK, 0x10},
      {0x1D, MAPVK_VSC_TO_VK_EX, 0xA2},   {0xE01D, MAPVK_VSC_TO_VK_EX, 0xA3}, {0xE01D, MAPVK_VSC_TO_VK, 0x11},
      {0xE038, MAPVK_VSC_TO_VK_EX, 0xA5}, {0x1E, MAPVK_VSC_TO_VK, 'A'},      {0x47, MAPVK_VSC_TO_VK, 0x24},
      {0xE047, MAPVK_VSC_TO_VK, 0x24},    {0xE01C, MAPVK_VSC_TO_VK, 0x0D},   {0x7F, MAPVK_VSC_TO_VK, 0},
      {'A', MAPVK_VK_TO_VSC, 0x1E},       {0x10, MAPVK_VK_TO_VSC, 0x2A},     {0xA1, MAPVK_VK_TO_VSC, 0x36},
      {0xA3, MAPVK_VK_TO_VSC, 0x1D},      {0xA3, MAPVK_VK_TO_VSC_EX, 0xE01D}, {0x25, MAPVK_VK_TO_VSC_EX, 0xE04B},
      {0x67, MAPVK_VK_TO_VSC, 0x47},      {0x07, MAPVK_VK_TO_VSC, 0},
      {'A', MAPVK_VK_TO_CHAR, 'A'},       {'1', MAPVK_VK_TO_CHAR, '1'},      {0xBA, MAPVK_VK_TO_CHAR, ';'},
      {0xDE, MAPVK_VK_TO_CHAR, '\''},     {0xC0, MAPVK_VK_TO_CHAR, '`'},     {0x6A, MAPVK_VK_TO_CHAR, '*'},
      {0x63, MAPVK_VK_TO_CHAR, '3'},      {0x08, MAPVK_VK_TO_CHAR, 0x08},    {0x25, MAPVK_VK_TO_CHAR, 0},
      {'A', 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " type " + std::to_string(c.type));
    EXPECT_EQ(MapVirtualKeyW(c.code, c.type), c.expected);
  }
}

TEST(KeyTables, VkKeyScan) {
  struct Case {
    char16_t ch;
    SHORT expected;
  };
  const std::vector<Case> cases = {
      {u'a', 0x41},  {u'A', 0x141}, {u'!', 0x131}, {u'1', 0x31},  {u' ', 0x20},   {u'@', 0x132},
      {u'~', 0x1C0}, {u'?', 0x1BF}, {u'_', 0x1BD}, {u'\\', 0xDC}, {u'|', 0x1DC},  {u'*', 0x138},
      {u'\r', 0x0D}, {u'\t', 0x09}, {u'\b', 0x08}, {0x1B, 0x1B},  {0x01, 0x241},  {0x1C, 0x2DC},
      {0x7F, 0x208}, {u'é', -1},    {u'€', -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ch));
    EXPECT_EQ(VkKeyScanW(c.ch), c.expected);
  }
}

TEST(KeyTables, WhatThePresentersLookUp) {
  struct Place {
    UINT keycode;
    UINT scan;
    bool extended;
    int vk;
  };
  const std::vector<Place> places = {
      {1, 0x01, false, 0x1B},   {30, 0x1E, false, 'A'},   {42, 0x2A, false, 0xA0}, {54, 0x36, false, 0xA1},
      {96, 0x1C, true, 0x0D},   {97, 0x1D, true, 0xA3},   {100, 0x38, true, 0xA5}, {105, 0x4B, true, 0x25},
      {75, 0x4B, false, 0x25},  {69, 0x45, true, 0x90},   {119, 0x45, false, 0x13}, {125, 0x5B, true, 0x5B},
      {98, 0x35, true, 0x6F},   {194, 0x76, false, 0x87},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.keycode);
    KeyPlace got;
    ASSERT_TRUE(key_place_of_evdev(p.keycode, &got));
    EXPECT_EQ(got.scan, p.scan);
    EXPECT_EQ(got.extended, p.extended);
    EXPECT_EQ(got.vk, p.vk);
  }
  EXPECT_FALSE(key_place_of_evdev(0, nullptr));
  EXPECT_FALSE(key_place_of_evdev(500, nullptr));

  struct Keysym {
    uint32_t keysym;
    int vk;
  };
  const std::vector<Keysym> keysyms = {
      {'a', 'A'},     {'Z', 'Z'},     {'5', '5'},     {'%', '5'},     {';', 0xBA},    {':', 0xBA},
      {'=', 0xBB},    {'+', 0xBB},    {',', 0xBC},    {'-', 0xBD},    {'.', 0xBE},    {'/', 0xBF},
      {'`', 0xC0},    {'[', 0xDB},    {'\\', 0xDC},   {']', 0xDD},    {'\'', 0xDE},   {' ', 0x20},
      {0xFF0D, 0x0D}, {0xFF8D, 0x0D}, {0xFFE1, 0xA0}, {0xFFE4, 0xA3}, {0xFE03, 0xA5}, {0xFFBE, 0x70},
      {0xFFB7, 0x67}, {0xFF95, 0x24}, {0xFFFF, 0x2E}, {0xFE20, 0x09}, {0x1008FF12, 0xAD},
      {0xE9, 0},      {0, 0},
  };
  for (const auto& k : keysyms) {
    SCOPED_TRACE(k.keysym);
    EXPECT_EQ(vk_of_keysym(k.keysym), k.vk);
  }
}

TEST(KeyTables, AProgramsOwnKeyDownTypesTheLayoutsCharacter) {
  fresh_recorder();
  reset_queue();
  const HWND w = make("w", WS_POPUP | WS_VISIBLE);
  SetFocus(w);
  struct Case {
    WPARAM vk;
    bool shift;
    WPARAM expected;  // 0: nothing
  };
  const std::vector<Case> cases = {
      {0xBA, false, ';'}, {0xBA, true, ':'}, {0xDE, true, '"'}, {'Q', false, 'q'}, {'Q', true, 'Q'}, {0x70, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.vk));
    reset_queue();
    if (c.shift) {
      route_key({VK_LSHIFT, 0x2A, false, true, {}});
      MSG shift;
      ASSERT_TRUE(PeekMessageW(&shift, HWND(), WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    }
    MSG m;
    m.hwnd = w;
    m.message = WM_KEYDOWN;
    m.wParam = c.vk;
    m.lParam = 1;
    TranslateMessage(&m);
    MSG typed;
    const bool any = PeekMessageW(&typed, HWND(), WM_CHAR, WM_CHAR, PM_REMOVE);
    EXPECT_EQ(any ? typed.wParam : 0, c.expected);
  }
  destroy_all();
  reset_queue();
}

}  // namespace
}  // namespace kiv::win::test
