// Parents, owners and the z-order of siblings.
#include <algorithm>

#include "platform/win/layer.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

void link_child(Window& parent, Window& child, bool at_top) {
  child.parent = &parent;
  auto& list = parent.children;
  if (at_top) {
    // Topmost windows stay above the others.
    auto it = list.begin();
    if (!(child.ex_style & WS_EX_TOPMOST))
      while (it != list.end() && ((*it)->ex_style & WS_EX_TOPMOST)) ++it;
    list.insert(it, &child);
  } else {
    list.push_back(&child);
  }
}

void unlink_child(Window& child) {
  if (!child.parent) return;
  auto& list = child.parent->children;
  list.erase(std::remove(list.begin(), list.end(), &child), list.end());
  child.parent = nullptr;
}

std::vector<std::shared_ptr<Window>> top_level_windows() {
  std::vector<std::shared_ptr<Window>> out;
  LayerState& state = layer();
  for (Window* w : state.desktop->children) out.push_back(state.windows.share(w->hwnd));
  return out;
}

void for_subtree(Window& w, void (*f)(Window&, UINT), UINT value) {
  f(w, value);
  for (Window* child : w.children) for_subtree(*child, f, value);
}

HWND GetDesktopWindow() { return layer().desktop->hwnd; }

HWND GetParent(HWND hwnd) {
  const Window* w = window_of(hwnd);
  if (!w) return HWND();
  if (w->is_child()) return w->parent && !w->parent->is_desktop() ? w->parent->hwnd : HWND();
  return w->owner ? w->owner->hwnd : HWND();
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  Window* w = window_of(hwnd);
  if (!w || w->is_desktop()) return HWND();
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent->hwnd : HWND();
    case GA_ROOT:
      while (w->parent && !w->parent->is_desktop()) w = w->parent;
      return w->hwnd;
    case GA_ROOTOWNER: {
      for (HWND next = hwnd; next; next = GetParent(next)) hwnd = next;
      return hwnd;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return HWND();
  }
}

HWND GetWindow(HWND hwnd, UINT command) {
  const Window* w = window_of(hwnd);
  if (!w) return HWND();
  const auto* siblings = w->parent ? &w->parent->children : nullptr;
  auto at = [&](ptrdiff_t i) {
    return siblings && i >= 0 && i < static_cast<ptrdiff_t>(siblings->size()) ? (*siblings)[i]->hwnd : HWND();
  };
  const ptrdiff_t me = siblings ? std::find(siblings->begin(), siblings->end(), w) - siblings->begin() : -1;
  switch (command) {
    case GW_HWNDFIRST: return at(0);
    case GW_HWNDLAST: return siblings ? at(static_cast<ptrdiff_t>(siblings->size()) - 1) : HWND();
    case GW_HWNDNEXT: return siblings ? at(me + 1) : HWND();
    case GW_HWNDPREV: return siblings ? at(me - 1) : HWND();
    case GW_OWNER: return w->owner ? w->owner->hwnd : HWND();
    case GW_CHILD: return w->children.empty() ? HWND() : w->children.front()->hwnd;
    case GW_ENABLEDPOPUP:
      for (Window* other : layer().desktop->children)
        if (other->owner == w && (other->style & WS_VISIBLE) && !(other->style & WS_DISABLED)) return other->hwnd;
      return HWND();
    default: SetLastError(ERROR_INVALID_PARAMETER); return HWND();
  }
}

BOOL IsChild(HWND parent, HWND hwnd) {
  const Window* p = layer().windows.find(parent);
  const Window* w = layer().windows.find(hwnd);
  if (!p || !w) return FALSE;
  // Only WS_CHILD links count: a top-level window is nobody's child.
  for (; w && w->is_child(); w = w->parent)
    if (w->parent == p) return TRUE;
  return FALSE;
}

HWND SetParent(HWND hwnd, HWND new_parent) {
  Window* w = window_of(hwnd);
  if (!w) return HWND();
  Window* target = new_parent ? window_of(new_parent) : layer().desktop.get();
  if (!target || w->is_desktop()) {
    if (target) SetLastError(ERROR_ACCESS_DENIED);
    return HWND();
  }
  // A window cannot move below itself.
  for (const Window* up = target; up; up = up->parent)
    if (up == w) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return HWND();
    }
  Window* old = w->parent;
  if (old == target) return old->hwnd;
  // The rectangles stay the same in the new parent's client coordinates, as on Windows.
  unlink_child(*w);
  link_child(*target, *w, true);
  if (target->is_desktop()) w->owner = nullptr;
  // A window takes its DPI from its top-level window.
  Window* root = w;
  while (root->parent && !root->parent->is_desktop()) root = root->parent;
  if (w != root) for_subtree(*w, [](Window& each, UINT dpi) { each.dpi = dpi; }, root->dpi);
  return old ? old->hwnd : HWND();
}

}  // namespace kiv::win
