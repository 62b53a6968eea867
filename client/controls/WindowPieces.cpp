/*
 * Gives windows shared helpers for list columns, tree expansion, tree icons and tiled pictures.
 * They keep no state except g_TreeImageList, which holds no icons until BuildTreeImageList has
 * run.
 */
#include "client/controls/WindowPieces.h"

#include <cstdlib>
#include <string>

#include "platform/ui/Resources.h"

ui::ImageList g_TreeImageList;

int InsertListColumns(ui::ListView& list, std::string_view columns) {
  std::size_t at = 0;
  while (at < columns.size()) {
    // The last entry may lack its ';': find then gives npos, which is cut to the text's length.
    // "Name,120;IP,90" is cut at 8 and at 14, and the next start, 15, ends the loop.
    const std::size_t end = std::min(columns.find(';', at), columns.size());
    const std::string_view entry = columns.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    const std::size_t comma = entry.find(',');
    const std::string heading(entry.substr(0, comma));
    // An entry without a comma still makes a column, with the whole entry as heading and width 0.
    const int width = comma == std::string_view::npos ? 0 : std::atoi(std::string(entry.substr(comma + 1)).c_str());
    if (list.InsertColumn(list.GetColumnCount(), heading, ui::LVCFMT_LEFT, width) < 0) return 0;
  }
  return 1;
}

void ExpandTreeBranch(ui::TreeView& tree, ui::TreeItem item) {
  if (item == 0) return;
  tree.Expand(item, ui::TVE_EXPAND);
  for (ui::TreeItem child = tree.GetChildItem(item); child != 0; child = tree.GetNextSiblingItem(child)) {
    ExpandTreeBranch(tree, child);
  }
}

// The order of kIcons sets the image indexes: 1739 stands eighth and becomes image 7, the one
// CTreeDrag::kNoDropImage tests for. Moving an entry changes what trees show and which items can
// be dropped.
void BuildTreeImageList() {
  // The skin files of the tree icons, registered here when the table lacks them.
  static const std::pair<int, const char*> kIcons[] = {
      {280, "DeviceTree\\area.png"},          {279, "DeviceTree\\area_open.png"},
      {1735, "DeviceTree\\camera.png"},       {1734, "DeviceTree\\camera_offline.png"},
      {1736, "DeviceTree\\channel_idle.png"}, {1738, "DeviceTree\\channel_play.png"},
      {1737, "DeviceTree\\channel_record.png"}, {1739, "DeviceTree\\channel_lost.png"},
      {1740, "DeviceTree\\spare.png"},        {1741, "DeviceTree\\map.png"},
  };
  // Starting from a fresh list keeps a second call from adding the icons again behind the first
  // ten.
  g_TreeImageList = ui::ImageList();
  g_TreeImageList.Create(16, 16, ui::ILC_COLOR16 | ui::ILC_MASK, 16, 1);
  for (const auto& [id, file] : kIcons) {
    if (ui::ResourceFile(id).empty()) ui::RegisterResource(id, file);
    ui::Bitmap icon = ui::Bitmap::FromResource(id);
    // A missing icon keeps its place so the indexes stay those the tree uses.
    if (icon.IsNull()) icon = ui::Bitmap::Create(16, 16, ui::RGB(255, 255, 255));
    g_TreeImageList.AddIcon(icon);
  }
}

void DrawImageTiled(ui::Dc* dc, const ui::Bitmap& picture, bool stretch, const ui::Rect& rect) {
  // A width of 0 must stop here, because the tiling loop steps by the width and would never end.
  if (dc == nullptr || picture.IsNull() || picture.Width() <= 0) return;
  const ui::Rect source{0, 0, picture.Width(), picture.Height()};
  if (stretch) {
    dc->DrawImage(picture, rect, source);
    return;
  }
  for (int x = rect.left; x < rect.right; x += picture.Width()) {
    dc->DrawImage(picture, ui::Rect{x, rect.top, x + picture.Width(), rect.bottom}, source);
  }
}
