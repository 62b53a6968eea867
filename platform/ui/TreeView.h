#pragma once
// The tree view: 16x16 image lists, items with text, image, selected image and
// item data, stable integer item ids (an id stays valid while its item exists
// and is never reused, so records may keep it), expand, select, delete, root
// and sibling walks, hit tests with the system's flags, in-place label edit
// and begin-drag. Notifications to the parent: TVN_SELCHANGED, NM_CLICK,
// NM_DBLCLK, NM_RCLICK (from the default handling of the button messages;
// NM_RCLICK when the right button comes up, before WM_CONTEXTMENU, which a
// nonzero answer suppresses; a right press selects nothing),
// TVN_BEGINDRAG, TVN_BEGINLABELEDIT, TVN_ENDLABELEDIT, TVN_ITEMEXPANDED,
// TVN_DELETEITEM (itemOld: the item and its data, once for every item that
// DeleteItem removes, children before their parent, while it still exists).
// TVN_SELCHANGED follows every change of the selection, SelectItem's too, as
// with the system's tree.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

namespace ui {

using TreeItem = std::intptr_t;  // 0: no item
inline constexpr TreeItem TVI_ROOT = -0x10000;
inline constexpr TreeItem TVI_FIRST = -0x0FFFF;
inline constexpr TreeItem TVI_LAST = -0x0FFFE;
inline constexpr UINT TVGN_ROOT = 0x0000;
inline constexpr UINT TVGN_NEXT = 0x0001;
inline constexpr UINT TVGN_PREVIOUS = 0x0002;
inline constexpr UINT TVGN_PARENT = 0x0003;
inline constexpr UINT TVGN_CHILD = 0x0004;
inline constexpr UINT TVGN_NEXTVISIBLE = 0x0006;
inline constexpr UINT TVGN_PREVIOUSVISIBLE = 0x0007;
inline constexpr UINT TVGN_DROPHILITE = 0x0008;
inline constexpr UINT TVGN_CARET = 0x0009;

struct TVITEM {
  TreeItem hItem = 0;
  UINT state = 0;
  const std::string* pszText = nullptr;  // TVN_ENDLABELEDIT: null when the edit was cancelled
  int iImage = -1;
  int iSelectedImage = -1;
  std::intptr_t lParam = 0;
};

struct NMTREEVIEW {
  NMHDR hdr;
  UINT action = 0;
  TVITEM itemOld;
  TVITEM itemNew;
  Point ptDrag;
};

struct NMTVDISPINFO {
  NMHDR hdr;
  TVITEM item;
};

class TreeView : public Window {
 public:
  TreeView();
  ~TreeView() override;
  WidgetKind Kind() const override { return WidgetKind::TreeView; }

  TreeItem InsertItem(const std::string& text, int image, int selectedImage, TreeItem parent = TVI_ROOT,
                      TreeItem after = TVI_LAST);
  TreeItem InsertItem(const std::string& text, TreeItem parent = TVI_ROOT, TreeItem after = TVI_LAST) {
    return InsertItem(text, -1, -1, parent, after);
  }
  bool DeleteItem(TreeItem item);  // TVI_ROOT deletes every item
  bool DeleteAllItems() { return DeleteItem(TVI_ROOT); }
  bool SetItemText(TreeItem item, const std::string& text);
  std::string GetItemText(TreeItem item) const;
  bool SetItemData(TreeItem item, std::intptr_t data);
  std::intptr_t GetItemData(TreeItem item) const;
  bool SetItemImage(TreeItem item, int image, int selectedImage);
  bool GetItemImage(TreeItem item, int& image, int& selectedImage) const;
  bool Expand(TreeItem item, UINT code);
  bool IsExpanded(TreeItem item) const;
  bool SelectItem(TreeItem item);  // 0 removes the selection
  TreeItem GetSelectedItem() const;
  bool SelectDropTarget(TreeItem item);
  TreeItem GetDropHilightItem() const;
  TreeItem GetRootItem() const;
  TreeItem GetChildItem(TreeItem item) const;
  TreeItem GetNextSiblingItem(TreeItem item) const;
  TreeItem GetPrevSiblingItem(TreeItem item) const;
  TreeItem GetParentItem(TreeItem item) const;
  TreeItem GetNextItem(TreeItem item, UINT code) const;
  bool ItemHasChildren(TreeItem item) const;
  int GetCount() const;
  bool ItemExists(TreeItem item) const;
  bool EnsureVisible(TreeItem item);
  void SetImageList(const ImageList& images);
  const ImageList& GetImageList() const;
  void SetBkColor(COLORREF color);

  // Hit test in client coordinates with TVHT_ flags (on icon, on label, on
  // button, on indent, on right, nowhere).
  TreeItem HitTest(Point point, UINT* flags = nullptr) const;
  // The item's row (textOnly: the label's rectangle).
  bool GetItemRect(TreeItem item, Rect& rect, bool textOnly) const;
  Rect GetItemIconRect(TreeItem item) const;

  // In-place label edit: TVN_BEGINLABELEDIT with the item's text (a nonzero
  // answer refuses), then TVN_ENDLABELEDIT with the new text, or a null text
  // when it was cancelled with Esc; a nonzero answer takes the text. With
  // TVS_EDITLABELS a click on the label of the selected item starts it once
  // the double-click time has passed without a second click (through the
  // timer host); Enter or losing the focus ends it with the text.
  bool EditLabel(TreeItem item);
  bool IsEditingLabel() const;
  // The edit of a running label edit (null otherwise).
  Edit* GetEditControl() const;
  void EndEditLabelNow(bool cancel);
  // The picture of an item for dragging: one image of its icon and text.
  ImageList CreateDragImage(TreeItem item) const;

  struct Data;
  Data& data() const { return *data_; }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  int OnCreate() override;

 private:
  std::unique_ptr<Data> data_;
};

// The dragged picture that follows the cursor (the image-list drag calls).
class DragImage {
 public:
  static bool BeginDrag(const ImageList& images, int index, Point hotSpot);
  static bool DragEnter(Point screenPoint);
  static bool DragMove(Point screenPoint);
  static bool DragShowNolock(bool show);
  static bool DragLeave();
  static void EndDrag();
  static bool IsDragging();
};

}  // namespace ui
