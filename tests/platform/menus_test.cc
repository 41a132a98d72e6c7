// Menu handles: a destroyed or forged HMENU is refused with
// ERROR_INVALID_MENU_HANDLE by every call and never reaches another menu,
// also once a new menu has taken the destroyed one's slot.
#include "platform/menus/menus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/slot_reuse.h"

namespace {

// Every call that takes a menu handle; each answers true when it reported
// failure the platform's way (FALSE, -1 or null).
struct MenuUse {
  const char* what;
  std::function<bool(HMENU)> failed;
};
std::vector<MenuUse> MenuUses() {
  return {
      {"count its items", [](HMENU m) { return GetMenuItemCount(m) == -1; }},
      {"read an item's id", [](HMENU m) { return GetMenuItemID(m, 0) == static_cast<UINT>(-1); }},
      {"read a submenu", [](HMENU m) { return GetSubMenu(m, 0) == nullptr; }},
      {"append an item", [](HMENU m) { return !AppendMenuA(m, MF_STRING, 9, "Stale"); }},
      {"modify an item",
       [](HMENU m) { return !ModifyMenuA(m, 0, MF_BYPOSITION | MF_STRING, 9, "Stale"); }},
      {"read an item",
       [](HMENU m) {
         MENUITEMINFOA info{};
         info.cbSize = sizeof info;
         info.fMask = MIIM_ID;
         return !GetMenuItemInfoA(m, 0, TRUE, &info);
       }},
      {"make an item the default",
       [](HMENU m) {
         MENUITEMINFOA info{};
         info.cbSize = sizeof info;
         info.fMask = MIIM_STATE;
         info.fState = MFS_DEFAULT;
         return !SetMenuItemInfoA(m, 0, TRUE, &info);
       }},
      {"destroy it", [](HMENU m) { return !DestroyMenu(m); }},
  };
}

HMENU MenuWithOpen() {
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 7, "Open");
  return menu;
}

// The menu holds what MenuWithOpen put there and nothing else.
void ExpectOnlyOpen(HMENU menu, const std::string& what) {
  ASSERT_EQ(GetMenuItemCount(menu), 1) << what;
  EXPECT_EQ(GetMenuItemID(menu, 0), 7u) << what;
  char text[16] = {};
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE | MIIM_STATE;
  info.dwTypeData = text;
  info.cch = sizeof text;
  ASSERT_TRUE(GetMenuItemInfoA(menu, 0, TRUE, &info)) << what;
  EXPECT_STREQ(text, "Open") << what;
  EXPECT_EQ(info.fState & MFS_DEFAULT, 0u) << what;
}

void ExpectRefused(HMENU stale, const std::string& what) {
  for (const MenuUse& use : MenuUses()) {
    SetLastError(0);
    EXPECT_TRUE(use.failed(stale)) << use.what << ", " << what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE))
        << use.what << ", " << what;
  }
}

TEST(MenuHandles, ADestroyedMenuIsRefusedAfterANewMenuTookItsPlace) {
  HMENU destroyed = MenuWithOpen();
  ASSERT_TRUE(DestroyMenu(destroyed));
  std::vector<HMENU> others;
  HMENU successor =
      kel3::test::ReuseSlotOf<HMENU>(kel3::HandleTag::kMenu, destroyed, MenuWithOpen, &others);
  ASSERT_NE(successor, nullptr);
  ExpectRefused(destroyed, "a destroyed menu");
  ExpectOnlyOpen(successor, "the menu in its place");
  EXPECT_TRUE(DestroyMenu(successor));
  for (HMENU other : others) DestroyMenu(other);
}

// A popup goes with the menu that holds it: its handle is as stale as its
// parent's, also once new menus took both their slots.
TEST(MenuHandles, APopupDestroyedWithItsMenuIsRefusedToo) {
  HMENU parent = CreatePopupMenu();
  HMENU popup = MenuWithOpen();
  ASSERT_TRUE(AppendMenuA(parent, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "More"));
  ASSERT_TRUE(DestroyMenu(parent));
  std::vector<HMENU> others;
  HMENU successor =
      kel3::test::ReuseSlotOf<HMENU>(kel3::HandleTag::kMenu, popup, MenuWithOpen, &others);
  ASSERT_NE(successor, nullptr);
  ExpectRefused(popup, "a popup of a destroyed menu");
  ExpectOnlyOpen(successor, "the menu in the popup's place");
  DestroyMenu(successor);
  for (HMENU other : others) DestroyMenu(other);
}

TEST(MenuHandles, ForgedHandlesAreRefused) {
  HMENU live = MenuWithOpen();
  const auto value = reinterpret_cast<uintptr_t>(live);
  const struct {
    const char* what;
    HMENU handle;
  } forged[] = {
      {"null", nullptr},
      {"a small number", reinterpret_cast<HMENU>(uintptr_t{0x1234})},
      {"the next slot, never issued", reinterpret_cast<HMENU>(value + 4)},
      {"another generation", reinterpret_cast<HMENU>(value ^ (uintptr_t{1} << 40))},
      {"a handle of another table",
       reinterpret_cast<HMENU>(kel3::handles::Encode(kel3::HandleTag::kGdi, 0, 1))},
  };
  for (const auto& f : forged) ExpectRefused(f.handle, f.what);
  ExpectOnlyOpen(live, "the live menu");
  DestroyMenu(live);
}

}  // namespace
