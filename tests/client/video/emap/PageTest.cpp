#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/emap/MapStore.h"
#include "tests/client/video/emap/EmapScene.h"
#include "tests/support/ConsoleLines.h"

namespace {

using emap_test::EmapScene;
using emap_test::WritePicture;

class EmapPageTest : public emap_test::EmapTest {};

int IconRows(const std::string& where = "1 = 1", const DbValues& values = {}) {
  return static_cast<int>(DbOpenRecordset("SELECT * FROM MapIconMng WHERE " + where, values).RowCount());
}

std::string AskedText(const ui::testing::MessageBoxScript& boxes, std::size_t index) {
  return index < boxes.Asked().size() ? boxes.Asked()[index].text : std::string("(none)");
}

// prefix, decimal digits, suffix
bool IsTickName(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Msg(const char* key) { return GetAppServices().GetString("MSG_STRING", key); }

TEST_F(EmapPageTest, AFreshDatabaseShowsOnlyTheRootAndAClickOnItEmptiesTheView) {
  EmapScene s;
  ui::TreeView& tree = s.Page().MapTree();
  ASSERT_EQ(tree.GetCount(), 1);
  EXPECT_EQ(tree.GetItemText(s.RootItem()), GetAppServices().GetString("IDD_DLG_MAPMNG", "IDC_MAP"));
  EXPECT_EQ(tree.GetItemData(s.RootItem()), -1);
  s.ClickMap(s.RootItem());
  EXPECT_EQ(s.Page().CurrentMapItem(), s.RootItem());
  EXPECT_FALSE(s.View().HasPicture());
  EXPECT_EQ(s.View().CurrentMapId(), "");
  // Esc and Enter do not close the page.
  ui::testing::Key(tree, ui::VK_ESCAPE);
  ui::testing::Key(tree, ui::VK_RETURN);
  EXPECT_TRUE(s.Page().IsWindowVisible());
}

TEST_F(EmapPageTest, MapsFromBmpAndJpegIconsPlacedMovedAndDeletedAndThePageBuiltAgain) {
  EmapScene s;
  WritePicture(s.files.path() / "floor.plan.jpg", 1000, 800);
  WritePicture(s.files.path() / "yard.bmp", 400, 300);
  s.AddMap(s.files.path() / "yard.bmp");
  s.AddMap(s.files.path() / "floor.plan.jpg");
  EXPECT_EQ(s.modals.Runs().size(), 2u);
  EXPECT_EQ(s.modals.Runs()[0].filter, "BMP image,JPEG image,PNG image(*.bmp;*.jpg;*.png)|*.bmp;*.jpg;*.png|");

  std::vector<emap::MapRecord> maps = Maps();
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].name, "yard");
  EXPECT_EQ(maps[1].name, "floor.plan");
  EXPECT_EQ(maps[1].parentId, -1);
  const std::filesystem::path copy = maps[1].path;
  EXPECT_EQ(copy.parent_path(), MapFolder());
  EXPECT_TRUE(IsTickName(copy.filename().string(), "floor.plan_", ".jpg")) << copy.filename();
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(MapFiles().size(), 2u);

  // The new map is shown at level 4, centred: 800 x 640 at (200, 130).
  const int floorId = maps[1].mapId;
  EXPECT_EQ(s.View().CurrentMapId(), std::to_string(floorId));
  EXPECT_EQ(s.View().ZoomLevel(), 4);
  EXPECT_EQ(s.View().PictureRect(), (ui::Rect{200, 130, 1000, 770}));
  const ui::TreeItem floorItem = s.Page().FindMapItem(floorId);
  ASSERT_NE(floorItem, 0);
  EXPECT_EQ(s.Page().CurrentMapItem(), floorItem);

  // Locked: a drop is refused and leaves no icon.
  CIDevice* gate1 = s.Channel(0);
  CIDevice* gate2 = s.Channel(1);
  ASSERT_NE(gate1, nullptr);
  s.DragChannel(*gate1, {300, 200});
  ASSERT_EQ(s.boxes.Asked().size(), 1u);
  EXPECT_EQ(s.boxes.Asked()[0].text, Msg("IDS_EMAP_LOCK_STATUS"));
  // Captioned as the program's other boxes are, in the language.
  EXPECT_EQ(s.boxes.Asked()[0].caption, GetAppServices().GetString("SYS_STRING", "MB_CAPTION_TIPS"));
  EXPECT_FALSE(s.boxes.Asked()[0].caption.empty());
  EXPECT_EQ(IconRows(), 0);

  // Unlocked: the icon's corner is the drop less (12, 12), stored at 100 %.
  s.ToggleLock();
  ASSERT_FALSE(s.View().IsLocked());
  s.DragChannel(*gate1, {300, 200});
  ASSERT_EQ(s.View().Icons().size(), 1u);
  std::vector<emap::IconRecord> icons = AllIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].mapId, floorId);
  EXPECT_EQ(icons[0].pinX, 110);
  EXPECT_EQ(icons[0].pinY, 72);
  EXPECT_EQ(icons[0].channelId, gate1->GetID());
  EXPECT_EQ(icons[0].devId, gate1->GetParent()->GetID());
  EXPECT_EQ(icons[0].label, gate1->GetParent()->GetName() + " " + gate1->GetName());
  EXPECT_EQ(gate1->GetMapIconID(), icons[0].iconId);
  CMapIcon& icon = *s.View().Icons()[0];
  EXPECT_EQ(icon.GetWindowText(), icons[0].label);

  // A drop outside the picture does nothing.
  s.DragChannel(*gate2, {100, 100});
  EXPECT_EQ(IconRows(), 1);

  // A second placement of one channel is refused, on any map.
  s.ClickMap(s.Page().FindMapItem(maps[0].mapId));
  EXPECT_EQ(s.View().CurrentMapId(), std::to_string(maps[0].mapId));
  EXPECT_TRUE(s.View().Icons().empty());
  s.DragChannel(*gate1, {600, 450});  // inside the 320 x 240 of the yard
  EXPECT_EQ(AskedText(s.boxes, 1), Msg("IDS_DEVICE_ADDED"));
  EXPECT_EQ(IconRows(), 1);
  s.ClickMap(floorItem);
  ASSERT_EQ(s.View().Icons().size(), 1u);

  // Icons loaded with a map do not move until the map is unlocked again.
  CMapIcon& loaded = *s.View().Icons()[0];
  EXPECT_FALSE(loaded.IsArmed());
  s.ToggleLock();
  s.ToggleLock();
  EXPECT_TRUE(loaded.IsArmed());

  // A drag by (40, 20) screen pixels moves the row by (50, 25) at level 4.
  ui::testing::Mouse(loaded, ui::WM_LBUTTONDOWN, {5, 5});
  ui::testing::Mouse(loaded, ui::WM_MOUSEMOVE, {45, 25}, ui::MK_LBUTTON);
  ui::testing::Mouse(loaded, ui::WM_LBUTTONUP, {5, 5});
  ui::testing::Pump();
  icons = AllIcons();
  EXPECT_EQ(icons[0].pinX, 160);
  EXPECT_EQ(icons[0].pinY, 96);
  EXPECT_TRUE(loaded.IsHighlighted());
  // A step that would take the picture part off the map is not taken.
  ui::testing::Mouse(loaded, ui::WM_LBUTTONDOWN, {5, 5});
  ui::testing::Mouse(loaded, ui::WM_MOUSEMOVE, {5, -400}, ui::MK_LBUTTON);
  ui::testing::Mouse(loaded, ui::WM_LBUTTONUP, {5, 5});
  ui::testing::Pump();
  EXPECT_EQ(AllIcons()[0].pinY, 96);

  // Locking switches the highlight off; the zoom toggles on a double-click.
  s.ToggleLock();
  EXPECT_FALSE(loaded.IsHighlighted());
  ui::testing::DoubleClickAt(s.View(), {600, 800});
  ui::testing::Pump();
  EXPECT_EQ(s.View().ZoomLevel(), 5);
  EXPECT_EQ(s.View().PictureRect(), (ui::Rect{100, 50, 1100, 850}));
  ui::Rect place = loaded.GetWindowRect();
  s.View().ScreenToClient(place);
  EXPECT_EQ(place.left, 100 + 160);
  ui::testing::DoubleClickAt(s.View(), {600, 800});
  ui::testing::Pump();
  EXPECT_EQ(s.View().ZoomLevel(), 4);

  // Locked, the icon's menu shows nothing; unlocked it removes the icon.
  {
    ui::testing::MenuScript none([](ui::PopupMenu::Tracking& t) { t.Dismiss(); });
    ui::testing::Mouse(loaded, ui::WM_RBUTTONDOWN, {5, 5});
    ui::testing::Pump();
    EXPECT_EQ(none.Tracked(), 0);
  }
  s.ToggleLock();
  s.DragChannel(*gate2, {700, 600});
  ASSERT_EQ(s.View().Icons().size(), 2u);
  const int gate2Icon = gate2->GetMapIconID();
  ASSERT_NE(gate2Icon, 0);
  {
    ui::testing::MenuScript remove([](ui::PopupMenu::Tracking& t) { t.ChooseCommand(ID_EMAP_DELICON); });
    ui::testing::Mouse(*s.View().Icons()[1], ui::WM_RBUTTONDOWN, {5, 5});
    ui::testing::WaitUntil([&] { return s.View().Icons().size() == 1; });
    EXPECT_EQ(remove.Tracked(), 1);
  }
  EXPECT_EQ(s.View().Icons().size(), 1u);
  EXPECT_EQ(IconRows("IconID = ?", {gate2Icon}), 0);
  EXPECT_EQ(gate2->GetMapIconID(), 0);

  // The page built again (as at the next start) shows the default map, the
  // one shown when the view was destroyed, with its icon.
  s.BuildPage();
  maps = Maps();
  EXPECT_FALSE(maps[0].IsDefault());
  EXPECT_TRUE(maps[1].IsDefault());
  EXPECT_EQ(s.View().CurrentMapId(), std::to_string(floorId));
  EXPECT_EQ(s.Page().CurrentMapItem(), s.Page().FindMapItem(floorId));
  ASSERT_EQ(s.View().Icons().size(), 1u);
  EXPECT_EQ(s.View().Icons()[0]->GetPin(), (ui::Point{160, 96}));
  EXPECT_TRUE(s.View().IsLocked());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(EmapPageTest, RenamesAreTrimmedBoundAndCheckedAgainstSiblingsRegardlessOfCase) {
  EmapScene s;
  WritePicture(s.files.path() / "Hall.bmp", 64, 48);
  WritePicture(s.files.path() / "yard.bmp", 64, 48);
  s.AddMap(s.files.path() / "Hall.bmp");
  s.AddMap(s.files.path() / "yard.bmp");
  ui::TreeView& tree = s.Page().MapTree();
  const ui::TreeItem yard = s.Page().FindMapItem(Maps()[1].mapId);

  auto rename = [&](const std::string& text) {
    ASSERT_TRUE(tree.EditLabel(yard));
    tree.GetEditControl()->SetWindowText(text);
    tree.EndEditLabelNow(false);
    ui::testing::Pump();
  };
  rename("   ");
  EXPECT_EQ(tree.GetItemText(yard), "yard");
  EXPECT_EQ(Maps()[1].name, "yard");

  rename("  o'Neil \"yard\"  ");
  EXPECT_EQ(tree.GetItemText(yard), "o'Neil \"yard\"");
  EXPECT_EQ(Maps()[1].name, "o'Neil \"yard\"");

  rename("hALL");
  EXPECT_EQ(AskedText(s.boxes, 0), Msg("IDS_DUPLICATE_NAME"));
  EXPECT_EQ(tree.GetItemText(yard), "o'Neil \"yard\"");
  EXPECT_EQ(Maps()[1].name, "o'Neil \"yard\"");
  EXPECT_TRUE(tree.IsEditingLabel());  // the edit starts again
  tree.EndEditLabelNow(true);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(EmapPageTest, PicturesThatDoNotDecodeOrCannotBeCopiedAreRefusedAndNothingIsStored) {
  EmapScene s;
  platform::sys::testing_support::WriteBytes(s.files.path() / "noise.jpg", std::string("\x13\x57\x9b\xdf\x02\x46", 6));
  platform::sys::testing_support::WriteBytes(s.files.path() / "notes.bmp", "this is a text, not a picture");
  platform::sys::testing_support::WriteBytes(s.files.path() / "empty.jpg", "");
  for (const char* name : {"noise.jpg", "notes.bmp", "empty.jpg"}) {
    s.AddMap(s.files.path() / name);
  }
  ASSERT_EQ(s.boxes.Asked().size(), 3u);
  for (const auto& asked : s.boxes.Asked()) EXPECT_EQ(asked.text, Msg("IDS_MAP_PICTURE_INVALID"));
  EXPECT_FALSE(std::filesystem::exists(MapFolder()));
  EXPECT_TRUE(Maps().empty());
  EXPECT_EQ(s.Page().MapTree().GetCount(), 1);

  // "MAP" is a file: the copy fails, reported, and no row is made.
  platform::sys::testing_support::WriteBytes(MapFolder(), "in the way");
  WritePicture(s.files.path() / "yard.jpg", 64, 48);
  s.AddMap(s.files.path() / "yard.jpg");
  EXPECT_EQ(AskedText(s.boxes, 3), Msg("IDS_MAP_COPY_FAILED"));
  EXPECT_TRUE(Maps().empty());
  EXPECT_EQ(s.Page().MapTree().GetCount(), 1);
  std::filesystem::remove(MapFolder());

  // Two adds of one name at one tick keep two pictures.
  // The cameras' threads read the clock too: it outlives them.
  static platform::sys::FakeClock* const clock = new platform::sys::FakeClock{0, 5000};
  platform::sys::ScopedProcessClock installed{*clock};
  s.AddMap(s.files.path() / "yard.jpg");
  s.AddMap(s.files.path() / "yard.jpg");
  EXPECT_EQ(MapFiles(), (std::vector<std::string>{"yard_5000.jpg", "yard_5001.jpg"}));
  ASSERT_EQ(Maps().size(), 2u);
  EXPECT_NE(Maps()[0].path, Maps()[1].path);
}

// The start of a PNG file that gives 30000 x 30000 pixels: its header and
// the start of its data, the rest cut off.
std::string HugePngStart() {
  const auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      c ^= byte;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  const auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    return be(static_cast<std::uint32_t>(data.size())) + type + data + be(crc(type + data));
  };
  const std::string header = be(30000) + be(30000) + std::string{8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", std::string(16, 'x'));
}

TEST_F(EmapPageTest, AStoredMapWhosePictureCannotBeReadShowsItsNameAndWhyAndNothingOfTheMapBefore) {
  EmapScene s;
  // A PNG, whose decoder refuses a file cut short (one of BMP or JPEG shows
  // what it holds).
  ASSERT_TRUE(ui::Bitmap::Create(300, 200, ui::RGB(40, 90, 160)).SavePng((s.files.path() / "hall.png").string()));
  WritePicture(s.files.path() / "yard.jpg", 400, 300);
  s.AddMap(s.files.path() / "hall.png");
  s.AddMap(s.files.path() / "yard.jpg");
  std::vector<emap::MapRecord> maps = Maps();
  ASSERT_EQ(maps.size(), 2u);
  const emap::MapRecord hall = maps[0];
  const emap::MapRecord yard = maps[1];
  // The yard shows with an icon.
  s.ToggleLock();
  s.DragChannel(*s.Channel(0), {500, 380});
  s.ToggleLock();
  ASSERT_EQ(s.View().Icons().size(), 1u);
  // The hall has an icon of its own.
  emap::IconRecord hallIcon;
  hallIcon.mapId = hall.mapId;
  hallIcon.pinX = 40;
  hallIcon.pinY = 40;
  hallIcon.channelId = s.Channel(1)->GetID();
  hallIcon.label = "hall camera";
  ASSERT_GT(emap::MapStore::InsertIcon(hallIcon), 0);
  const std::string good = platform::sys::testing_support::ReadBytes(hall.path);

  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"truncated", [&] { platform::sys::testing_support::WriteBytes(hall.path, good.substr(0, good.size() / 2)); },
       "IDS_MAP_PICTURE_DAMAGED"},
      {"not a picture", [&] { platform::sys::testing_support::WriteBytes(hall.path, "damaged"); },
       "IDS_MAP_PICTURE_DAMAGED"},
      {"zero bytes", [&] { platform::sys::testing_support::WriteBytes(hall.path, ""); }, "IDS_MAP_PICTURE_DAMAGED"},
      {"a 30000 x 30000 header", [&] { platform::sys::testing_support::WriteBytes(hall.path, HugePngStart()); },
       "IDS_MAP_PICTURE_TOO_LARGE"},
      {"gone", [&] { std::filesystem::remove(hall.path); }, "IDS_MAP_PICTURE_MISSING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    s.ClickMap(s.Page().FindMapItem(hall.mapId));
    EXPECT_EQ(s.Page().CurrentMapItem(), s.Page().FindMapItem(hall.mapId));
    EXPECT_EQ(s.View().CurrentMapId(), std::to_string(hall.mapId));
    EXPECT_FALSE(s.View().HasPicture());
    EXPECT_TRUE(s.View().Icons().empty());
    ASSERT_FALSE(Msg(c.key).empty());
    EXPECT_EQ(s.View().Notice(), (std::vector<std::string>{"hall", Msg(c.key)}));
    // Said in the view, not in a box.
    EXPECT_TRUE(s.boxes.Asked().empty());
    // Nothing is drawn of the yard where it stood (centred, above the text):
    // the view's black ground.
    const ui::Bitmap shown = ui::testing::Render(s.View());
    EXPECT_TRUE(video_test::Near(video_test::MeanColour(shown, {460, 340, 560, 400}), 0x000000, 8));

    s.ClickMap(s.Page().FindMapItem(yard.mapId));
    EXPECT_TRUE(s.View().HasPicture());
    EXPECT_TRUE(s.View().Notice().empty());
    EXPECT_EQ(s.View().Icons().size(), 1u);
  }
  // Rows and files are left as they were: a mended file shows again, with
  // the map's icon.
  platform::sys::testing_support::WriteBytes(hall.path, good);
  s.ClickMap(s.Page().FindMapItem(hall.mapId));
  EXPECT_TRUE(s.View().HasPicture());
  EXPECT_EQ(s.View().Icons().size(), 1u);
  EXPECT_EQ(Maps().size(), 2u);

  // Damaged again, the operator gives the map a new picture: it shows with
  // its icon.
  platform::sys::testing_support::WriteBytes(hall.path, "damaged");
  s.ClickMap(s.Page().FindMapItem(yard.mapId));
  s.ClickMap(s.Page().FindMapItem(hall.mapId));
  ASSERT_FALSE(s.View().HasPicture());
  WritePicture(s.files.path() / "hall-new.jpg", 300, 200);
  s.modals.AnswerFile((s.files.path() / "hall-new.jpg").string());
  ui::testing::FireCommand(s.Page(), ID_EMAP_MODIFYMAP, 0);
  ui::testing::Pump();
  EXPECT_TRUE(s.View().HasPicture());
  EXPECT_TRUE(s.View().Notice().empty());
  EXPECT_EQ(s.View().Icons().size(), 1u);
  EXPECT_EQ(s.View().CurrentMapId(), std::to_string(hall.mapId));
}

// A map whose PNG picture is cut short says so in the view, and the picture
// decoder's own words reach no console (the test runs again in a child
// process, whose standard error is read).
TEST_F(EmapPageTest, ADamagedMapPictureLeavesNoLineOnTheConsoleThatIsNotTheProgramsOwn) {
  if (!test_support::InChildRun()) {
    const test_support::ChildRun run = test_support::RunThisTestInAChild();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(test_support::ForeignLines(run.err), std::vector<std::string>{}) << run.err;
    return;
  }
  EmapScene s;
  ASSERT_TRUE(ui::Bitmap::Create(300, 200, ui::RGB(40, 90, 160)).SavePng((s.files.path() / "hall.png").string()));
  WritePicture(s.files.path() / "yard.jpg", 400, 300);
  s.AddMap(s.files.path() / "hall.png");
  s.AddMap(s.files.path() / "yard.jpg");
  const std::vector<emap::MapRecord> maps = Maps();
  ASSERT_EQ(maps.size(), 2u);
  const std::string good = platform::sys::testing_support::ReadBytes(maps[0].path);
  platform::sys::testing_support::WriteBytes(maps[0].path, good.substr(0, good.size() / 2));
  s.ClickMap(s.Page().FindMapItem(maps[1].mapId));
  s.ClickMap(s.Page().FindMapItem(maps[0].mapId));
  EXPECT_FALSE(s.View().HasPicture());
  EXPECT_EQ(s.View().Notice(), (std::vector<std::string>{"hall", Msg("IDS_MAP_PICTURE_DAMAGED")}));
  // The ordinary case beside it: the yard's picture shows.
  s.ClickMap(s.Page().FindMapItem(maps[1].mapId));
  EXPECT_TRUE(s.View().HasPicture());
}

TEST_F(EmapPageTest, APlanTooLargeToHoldWholeIsShownScaledAndMeasuredAtItsOwnSize) {
  // 7000 x 7000 pixels take 196 MB whole, more than a picture may take
  // when it is decoded whole.
  EmapScene s;
  ASSERT_TRUE(ui::Bitmap::Create(7000, 7000, ui::RGB(40, 90, 160)).SavePng((s.files.path() / "site.png").string()));
  s.AddMap(s.files.path() / "site.png");
  ASSERT_EQ(Maps().size(), 1u);  // taken, not refused
  EXPECT_TRUE(s.boxes.Asked().empty()) << AskedText(s.boxes, 0);
  ASSERT_TRUE(s.View().HasPicture());
  EXPECT_TRUE(s.View().Notice().empty());
  EXPECT_EQ(s.View().PictureRect(), (ui::Rect{0, 0, 5600, 5600}));  // level 4 of its own size
  const ui::Bitmap shown = ui::testing::Render(s.View());
  EXPECT_TRUE(video_test::Near(video_test::MeanColour(shown, {100, 100, 400, 400}), 0x285AA0, 8));
}

TEST_F(EmapPageTest, ADropWhoseInsertFailsLeavesNoIcon) {
  EmapScene s;
  WritePicture(s.files.path() / "a.jpg", 1000, 800);
  s.AddMap(s.files.path() / "a.jpg");
  s.ToggleLock();
  ASSERT_TRUE(DbExecute("CREATE TRIGGER NoIcons BEFORE INSERT ON MapIconMng BEGIN SELECT RAISE(ABORT, 'full'); END"));
  s.DragChannel(*s.Channel(2), {500, 400});
  ASSERT_TRUE(DbExecute("DROP TRIGGER NoIcons"));
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(s.View().Icons().empty());
  EXPECT_EQ(s.Channel(2)->GetMapIconID(), 0);
  EXPECT_EQ(IconRows(), 0);
}

TEST_F(EmapPageTest, ABranchDeleteTakesSubMapsPicturesAndIconsOrNothing) {
  EmapScene s;
  WritePicture(s.files.path() / "site.jpg", 1000, 800);
  WritePicture(s.files.path() / "keep.jpg", 1000, 800);
  s.AddMap(s.files.path() / "site.jpg");
  s.AddMap(s.files.path() / "keep.jpg");
  const int site = Maps()[0].mapId;
  const int keep = Maps()[1].mapId;
  // A sub-map of the site, as a file of an earlier installation may hold.
  WritePicture(MapFolder() / "wing_1.jpg", 1000, 800);
  const int wing = emap::MapStore::InsertMap("wing", site, (MapFolder() / "wing_1.jpg").string());
  s.BuildPage();  // every default map opens in tree order: site, wing, keep stays
  ASSERT_EQ(s.View().CurrentMapId(), std::to_string(keep));
  s.ToggleLock();
  s.DragChannel(*s.Channel(3), {500, 400});
  s.ClickMap(s.Page().FindMapItem(wing));
  s.DragChannel(*s.Channel(0), {500, 400});
  s.ClickMap(s.Page().FindMapItem(site));
  s.DragChannel(*s.Channel(1), {500, 400});
  ASSERT_EQ(IconRows(), 3);
  const std::vector<std::string> files = MapFiles();
  ASSERT_EQ(files.size(), 3u);

  // A trigger refuses the wing's row: rows, pictures, tree and icon ids stay.
  ASSERT_TRUE(DbExecute("CREATE TRIGGER KeepWing BEFORE DELETE ON MapMng WHEN OLD.MapName = 'wing' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const int treeCount = s.Page().MapTree().GetCount();
  s.ClickMap(s.Page().FindMapItem(site));
  s.boxes.Answer(ui::IDOK);
  ui::testing::FireCommand(s.Page(), ID_EMAP_DELMAP, 0);
  ui::testing::Pump();
  EXPECT_EQ(Maps().size(), 3u);
  EXPECT_EQ(IconRows(), 3);
  EXPECT_EQ(MapFiles(), files);
  EXPECT_EQ(s.Page().MapTree().GetCount(), treeCount);
  EXPECT_NE(s.Channel(0)->GetMapIconID(), 0);
  EXPECT_NE(s.Channel(1)->GetMapIconID(), 0);
  EXPECT_EQ(s.View().Icons().size(), 1u);
  ASSERT_TRUE(DbExecute("DROP TRIGGER KeepWing"));

  // A picture already gone is no error.
  std::filesystem::remove(MapFolder() / "wing_1.jpg");
  s.boxes.Answer(ui::IDOK);
  ui::testing::FireCommand(s.Page(), ID_EMAP_DELMAP, 0);
  ui::testing::Pump();
  ASSERT_EQ(Maps().size(), 1u);
  EXPECT_EQ(Maps()[0].mapId, keep);
  EXPECT_EQ(IconRows(), 1);
  EXPECT_EQ(MapFiles().size(), 1u);
  EXPECT_EQ(s.Channel(0)->GetMapIconID(), 0);
  EXPECT_EQ(s.Channel(1)->GetMapIconID(), 0);
  EXPECT_NE(s.Channel(3)->GetMapIconID(), 0);
  EXPECT_EQ(s.Page().MapTree().GetCount(), 2);
  EXPECT_EQ(Errors().size(), 1u);  // the trigger's
}

TEST_F(EmapPageTest, ALargerPictureStandsAtTheOriginAndPressingAnIconPastTheEdgeScrollsToIt) {
  EmapScene s;
  WritePicture(s.files.path() / "campus.jpg", 1600, 1200);
  s.AddMap(s.files.path() / "campus.jpg");
  EXPECT_EQ(s.View().PictureRect(), (ui::Rect{0, 0, 1280, 960}));  // level 4, larger than the view
  // An icon far right on the map, beyond the view's right edge.
  emap::IconRecord far;
  far.mapId = Maps()[0].mapId;
  far.pinX = 1550;
  far.pinY = 100;
  far.channelId = s.Channel(0)->GetID();
  far.label = "far";
  ASSERT_GT(emap::MapStore::InsertIcon(far), 0);
  ASSERT_TRUE(s.View().LoadMap(Maps()[0].path));
  ASSERT_EQ(s.View().Icons().size(), 1u);
  s.ToggleLock();
  CMapIcon& icon = *s.View().Icons()[0];
  ui::testing::Mouse(icon, ui::WM_LBUTTONDOWN, {4, 4});
  ui::testing::Mouse(icon, ui::WM_LBUTTONUP, {4, 4});
  ui::testing::Pump();
  const ui::Rect client = s.View().GetClientRect();
  EXPECT_EQ(s.View().GetScrollPosition().x, 1280 - client.Width());  // as far as it goes
  EXPECT_EQ(s.View().GetScrollPosition().y, 0);
  ui::Rect place = icon.GetWindowRect();
  s.View().ScreenToClient(place);
  EXPECT_EQ(place.left, 1240 - s.View().GetScrollPosition().x);
  EXPECT_LT(place.left, client.Width());
}

}  // namespace
