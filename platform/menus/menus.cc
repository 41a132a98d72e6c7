// The menu model and its Win32-shaped operations.
#include "platform/menus/menus.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/base/handles.h"
#include "platform/menus/menu_model.h"

namespace kel3 {
namespace {

// The table is created on first use and never deleted, so menu handles can still be resolved for
// the rest of the program's life.
HandleTable<Menu>& Menus() {
  static auto* menus = new HandleTable<Menu>(HandleTag::kMenu);
  return *menus;
}

// The model behind a live handle; null, with the platform's error for a
// bad menu handle set, for a destroyed or forged one.
Menu* LiveMenu(HMENU menu) {
  Menu* m = MenuFromHandle(menu);
  if (m == nullptr) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

// Flags are tested in order: MF_SEPARATOR beats MF_OWNERDRAW, which beats MF_POPUP. With MF_POPUP
// the id argument becomes the submenu handle and the command id keeps its default. An owner-drawn
// item keeps the caller's pointer as item data, while string text is copied. For example,
// MF_POPUP|MF_CHECKED with id 0x40 gives a string item whose submenu is 0x40 and whose state is
// MFS_CHECKED.
MenuItem ItemFrom(UINT flags, UINT_PTR id, LPCSTR item) {
  MenuItem m;
  if (flags & MF_SEPARATOR) {
    m.type = MFT_SEPARATOR;
  } else if (flags & MF_OWNERDRAW) {
    m.type = MFT_OWNERDRAW;
    m.id = static_cast<UINT>(id);
    m.itemData = reinterpret_cast<ULONG_PTR>(item);
  } else {
    m.type = MFT_STRING;
    if (flags & MF_POPUP) {
      m.submenu = reinterpret_cast<HMENU>(id);
    } else {
      m.id = static_cast<UINT>(id);
    }
    m.text = item != nullptr ? item : "";
  }
  if (flags & MF_GRAYED) m.state |= MFS_GRAYED;
  if (flags & MF_CHECKED) m.state |= MFS_CHECKED;
  return m;
}

// The item by position, or by command id searching submenus depth first.
MenuItem* Find(Menu* menu, UINT item, bool byPosition, Menu** owner) {
  // A null menu gives null, so a bad handle already flagged by LiveMenu just falls through to the
  // caller's FALSE.
  if (menu == nullptr) return nullptr;
  if (byPosition) {
    if (item >= menu->items.size()) return nullptr;
    *owner = menu;
    return &menu->items[item];
  }
  for (MenuItem& m : menu->items) {
    // An item that holds a submenu is never matched by id, only searched, and separators are
    // skipped. The first match in item order wins, so a duplicate id deeper in the tree is never
    // reached.
    if (m.submenu == nullptr && m.type != MFT_SEPARATOR && m.id == item) {
      *owner = menu;
      return &m;
    }
    if (m.submenu != nullptr) {
      if (MenuItem* found = Find(MenuFromHandle(m.submenu), item, false, owner)) return found;
    }
  }
  return nullptr;
}

}  // namespace

Menu* MenuFromHandle(HMENU menu) {
  return Menus().Find(menu);
}

HMENU IssueMenu(std::unique_ptr<Menu> menu) {
  return static_cast<HMENU>(Menus().Insert(std::move(menu)));
}

}  // namespace kel3

HMENU CreatePopupMenu() {
  return kel3::IssueMenu(std::make_unique<kel3::Menu>());
}

BOOL DestroyMenu(HMENU menu) {
  // The handle leaves the table before the submenus are destroyed. A submenu handle that is
  // already gone makes the inner call fail, and that FALSE is ignored.
  std::unique_ptr<kel3::Menu> doomed = kel3::Menus().Take(menu);
  if (!doomed) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  for (const kel3::MenuItem& item : doomed->items) {
    if (item.submenu != nullptr) DestroyMenu(item.submenu);
  }
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  kel3::Menu* m = kel3::LiveMenu(menu);
  if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size()) {
    return nullptr;
  }
  return m->items[position].submenu;
}

int GetMenuItemCount(HMENU menu) {
  kel3::Menu* m = kel3::LiveMenu(menu);
  return m == nullptr ? -1 : static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  kel3::Menu* m = kel3::LiveMenu(menu);
  if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->items.size()) {
    return static_cast<UINT>(-1);
  }
  const kel3::MenuItem& item = m->items[position];
  // A popup item reports (UINT)-1 whatever its stored id is, and a separator reports 0.
  if (item.submenu != nullptr) return static_cast<UINT>(-1);
  return item.type == MFT_SEPARATOR ? 0 : item.id;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR item) {
  kel3::Menu* m = kel3::LiveMenu(menu);
  if (m == nullptr) return FALSE;
  m->items.push_back(kel3::ItemFrom(flags, idNewItem, item));
  return TRUE;
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR item) {
  kel3::Menu* owner = nullptr;
  kel3::MenuItem* target =
      kel3::Find(kel3::LiveMenu(menu), position, (flags & MF_BYPOSITION) != 0, &owner);
  // When the item is searched by command id, it may sit in a nested submenu. Find then sets owner
  // to that submenu, not to the menu passed in.
  if (target == nullptr) return FALSE;
  // The old submenu, if the item was a popup that is replaced, goes too.
  if (target->submenu != nullptr && !(flags & MF_POPUP)) DestroyMenu(target->submenu);
  *target = kel3::ItemFrom(flags, idNewItem, item);
  return TRUE;
}

BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOA info) {
  kel3::Menu* owner = nullptr;
  kel3::MenuItem* m = kel3::Find(kel3::LiveMenu(menu), item, byPosition != 0, &owner);
  if (m == nullptr || info == nullptr) return FALSE;
  if (info->fMask & MIIM_STATE) info->fState = m->state;
  if (info->fMask & MIIM_ID) info->wID = m->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = m->submenu;
  if (info->fMask & MIIM_DATA) info->dwItemData = m->itemData;
  if (info->fMask & MIIM_TYPE) {
    info->fType = m->type;
    if (m->type == MFT_STRING) {
      if (info->dwTypeData != nullptr && info->cch > 0) {
        // One byte is kept for the terminator. For the text "Open" with cch 3, "Op" and a NUL are
        // copied and cch becomes 4, so the caller can see the text was cut. A cch of 0 copies
        // nothing.
        const size_t n = std::min<size_t>(m->text.size(), info->cch - 1);
        std::memcpy(info->dwTypeData, m->text.data(), n);
        info->dwTypeData[n] = '\0';
      }
      info->cch = static_cast<UINT>(m->text.size());
    } else if (m->type == MFT_OWNERDRAW) {
      // For an owner-drawn item the stored item data pointer is handed back in dwTypeData, the
      // same value AppendMenuA was given.
      info->dwTypeData = reinterpret_cast<LPSTR>(m->itemData);
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOA info) {
  kel3::Menu* owner = nullptr;
  kel3::MenuItem* m = kel3::Find(kel3::LiveMenu(menu), item, byPosition != 0, &owner);
  if (m == nullptr || info == nullptr) return FALSE;
  if (info->fMask & MIIM_TYPE) {
    // Only the separator and owner-drawn bits are kept; any other fType reads as a string item.
    m->type = info->fType & (MFT_SEPARATOR | MFT_OWNERDRAW);
    if (m->type == MFT_STRING) {
      m->text = info->dwTypeData != nullptr ? info->dwTypeData : "";
    } else if (m->type == MFT_OWNERDRAW) {
      m->itemData = reinterpret_cast<ULONG_PTR>(info->dwTypeData);
    }
  }
  if (info->fMask & MIIM_ID) m->id = info->wID;
  // This runs after MIIM_TYPE, so when both are given, dwItemData overrides the pointer an
  // owner-drawn type took from dwTypeData.
  if (info->fMask & MIIM_DATA) m->itemData = info->dwItemData;
  if (info->fMask & MIIM_STATE) {
    // One default item per menu.
    if (info->fState & MFS_DEFAULT) {
      // Every item in the holding menu loses MFS_DEFAULT, this one included, before the new state
      // replaces this item's state.
      for (kel3::MenuItem& other : owner->items) other.state &= ~static_cast<UINT>(MFS_DEFAULT);
    }
    m->state = info->fState;
  }
  return TRUE;
}
