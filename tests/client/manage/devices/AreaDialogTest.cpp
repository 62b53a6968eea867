// The area dialog through the tree's add-area and rename-area commands, typed
// into and pressed with real keys and clicks: its two captions, names with
// quotes and Chinese, the 32-character edit, an empty name, Esc, and a
// refused insert or rename that leaves the dialog open and nothing changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/manage/devices/AreaAddDlg.h"
#include "platform/ui/Controls.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace manage_test {
namespace {

using Texts = std::vector<std::string>;

// Drives one dialog for both adding and renaming an area. SetUp picks the language and stores two
// areas before building the tree. Each test queues a callback that works the dialog, picks a menu
// command to open it, then checks the row, the registry node and the tree item against each other.
class AreaDialog : public ManageTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    app_->SetLanguage(GetParam());
    root = InsertArea("Root", 0);
    yard = InsertArea("Yard", root);
    MakeTree();
  }
  // Looks the text up in the language set by SetUp, so the expected captions follow the test
  // parameter.
  std::string Area(const char* key) const { return app_->GetString("IDD_DLG_ADDAREA", key); }
  int root = 0, yard = 0;
};

TEST_P(AreaDialog, AddsANamedAreaUnderTheChosenOneAndReadsItsKeyBack) {
  ui::testing::ModalScript dialogs;
  // The apostrophe would end an SQL string literal if the name were spliced into the statement,
  // and the Chinese characters take several bytes each.
  const std::string name = "O'Brien \"北门\"";
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), Area("TITLE"));
    EXPECT_EQ(d.GetDlgItemText(IDC_AREA_NAME_LABEL), Area("IDC_STATIC_NAME"));
    EXPECT_EQ(d.GetDlgItemText(ui::IDOK), app_->GetString("SYS_STRING", "MB_OK"));
    EXPECT_EQ(d.GetDlgItemText(ui::IDCANCEL), app_->GetString("SYS_STRING", "MB_CANCEL"));
    // Empty: refused, the dialog stays.
    ClickControl(d, ui::IDOK);
    EXPECT_EQ(BoxTexts(*boxes_), Texts{Msg("IDS_NAME_EMPTY")});
    EXPECT_FALSE(d.HasEnded());
    // A 33rd character is not taken.
    TypeInto(d, IDC_AREA_NAME, std::string(33, 'x'));
    EXPECT_EQ(d.GetDlgItemText(IDC_AREA_NAME), std::string(32, 'x'));
    // Replaces the 32 x's rather than adding to them; the row check below expects this name alone.
    TypeInto(d, IDC_AREA_NAME, name);
    PressKeyIn(d, ui::VK_RETURN);
    EXPECT_TRUE(d.HasEnded());
  });
  // The callback has to be queued first, because the dialog opens and closes within this call.
  ChooseFromMenu(ItemNamed("Yard"), ID_DEVTREE_ADDAREA);
  ASSERT_EQ(dialogs.Runs().size(), 1u);
  EXPECT_EQ(dialogs.Runs()[0].templateId, IDD_DLG_ADDAREA);
  const int key = DbGetLastInt("AreaMng", "AreaID");
  // Only areas are stored here, so the last dumped line is the new row: table, key, name, parent
  // key.
  EXPECT_EQ(DumpTables().back(), "AreaMng|" + std::to_string(key) + "|" + name + "|" + std::to_string(yard));
  const ui::TreeItem item = ItemNamed(name);
  ASSERT_NE(item, 0);
  EXPECT_EQ(tree_.GetParentItem(item), ItemNamed("Yard"));
  CIDevice* area = tree_.NodeOf(item);
  EXPECT_EQ(area->GetID(), key);
  EXPECT_EQ(area->GetParentID(), yard);
  // Yard began without child areas, so the 1 shows that the registry learned of the new one.
  EXPECT_EQ(registry_.HasChildArea(yard), 1);
  EXPECT_TRUE(tree_.IsExpanded(ItemNamed("Yard")));

  // Two areas may share a name; Esc adds nothing.
  const std::size_t rows = DumpTables().size();
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
    TypeInto(d, IDC_AREA_NAME, name);
    PressKeyIn(d, ui::VK_ESCAPE);
    EXPECT_EQ(d.Result(), ui::IDCANCEL);
  });
  ChooseFromMenu(ItemNamed("Root"), ID_DEVTREE_ADDAREA);
  EXPECT_EQ(DumpTables().size(), rows);
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
    TypeInto(d, IDC_AREA_NAME, name);
    ClickControl(d, ui::IDOK);
  });
  // This twin goes under Root while the first sits under Yard, so equal names are tried below
  // different parents, not as siblings.
  ChooseFromMenu(ItemNamed("Root"), ID_DEVTREE_ADDAREA);
  EXPECT_EQ(DumpTables().size(), rows + 1);
}

TEST_P(AreaDialog, RenamesTheAreaRowNodeAndItem) {
  ui::testing::ModalScript dialogs;
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
    EXPECT_EQ(d.GetWindowText(), Area("TITLE2"));
    EXPECT_EQ(d.GetDlgItemText(IDC_AREA_NAME), "Yard");
    TypeInto(d, IDC_AREA_NAME, "后院 \"B\"");
    ClickControl(d, ui::IDOK);
  });
  ChooseFromMenu(ItemNamed("Yard"), ID_DEVTREE_MODIFYAREA);
  EXPECT_EQ(DbGetFieldByKey("AreaMng", "AreaName", "AreaID", yard), "后院 \"B\"");
  EXPECT_NE(ItemNamed("后院 \"B\""), 0);
  // The new name leads to a node with the old key, so the area was renamed in place, not replaced.
  EXPECT_EQ(NodeNamed("后院 \"B\"")->GetID(), yard);
  EXPECT_EQ(NodeNamed("后院 \"B\"")->GetName(), "后院 \"B\"");
  // The same name again writes the row again and ends with OK.
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) { ClickControl(d, ui::IDOK); });
  ChooseFromMenu(ItemNamed("后院 \"B\""), ID_DEVTREE_MODIFYAREA);
  EXPECT_TRUE(boxes_->Asked().empty());
}

TEST_P(AreaDialog, ARefusedWriteKeepsTheDialogOpenAndChangesNothing) {
  ui::testing::ModalScript dialogs;
  RefuseWrites("AreaMng", "INSERT");
  RefuseWrites("AreaMng", "UPDATE");
  // Taken once for both commands, so anything left behind by the refused add would also fail the
  // check after the rename.
  const State before = Snapshot();
  for (int command : {ID_DEVTREE_ADDAREA, ID_DEVTREE_MODIFYAREA}) {
    SCOPED_TRACE(command);
    bool open = false;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
      TypeInto(d, IDC_AREA_NAME, "New");
      ClickControl(d, ui::IDOK);
      // Read before Esc, which ends the dialog and would hide whether the refused write had kept
      // it open.
      open = !d.HasEnded();
      PressKeyIn(d, ui::VK_ESCAPE);
    });
    const std::size_t asked = boxes_->Asked().size();
    ChooseFromMenu(ItemNamed("Yard"), command);
    EXPECT_TRUE(open);
    ASSERT_EQ(boxes_->Asked().size(), asked + 1);
    EXPECT_NE(boxes_->Asked().back().text.find("refused by the test"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
  }
}

// Every test runs twice, once per language, with a fresh fixture each time.
INSTANTIATE_TEST_SUITE_P(Languages, AreaDialog, ::testing::Values(kChinese, kEnglish));

}  // namespace
}  // namespace manage_test
