#pragma once
// Window pieces that many windows share: list columns from the system's
// "heading,width;..." texts, expanding a tree branch, the device-tree image
// list and the tiled picture painter.
#include <string_view>

#include "platform/ui/Dc.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"

// One left-aligned column per "heading,width" entry, entries separated by
// ';', appended in order; 0 as soon as an insert fails, else 1.
int InsertListColumns(ui::ListView& list, std::string_view columns);

// Expands the item, then every descendant, depth first; no item does nothing.
void ExpandTreeBranch(ui::TreeView& tree, ui::TreeItem item);

// The device-tree icons: 16 x 16, images 0..9 from the icon resources 280,
// 279, 1735, 1734, 1736, 1738, 1737, 1739, 1740 and 1741.
extern ui::ImageList g_TreeImageList;
void BuildTreeImageList();

// With `stretch`, the whole picture stretched onto the rectangle; without,
// copies side by side from the left edge to the right edge, each as wide as
// the picture and as tall as the rectangle. A missing picture does nothing.
void DrawImageTiled(ui::Dc* dc, const ui::Bitmap& picture, bool stretch, const ui::Rect& rect);
