/*
 * Runs MapStore against the empty tables that the fixture provides, without any window: maps and
 * icons are inserted, read back, changed and deleted. Inserts return the new row's key, which the
 * tests keep to name rows in later calls and to check the reading order. Database errors are
 * gathered by the fixture, so a refused delete can be provoked and counted instead of failing the
 * test.
 */
#include "client/video/emap/MapStore.h"

#include <gtest/gtest.h>

#include "client/devices/model/DbFunctions.h"
#include "tests/client/video/emap/EmapTestSupport.h"

namespace {

using emap::IconRecord;
using emap::MapRecord;
using emap::MapStore;

class MapStoreTest : public emap_test::EmapTest {};

// Leaves iconId unset, because the key comes back from InsertIcon, and leaves textRgb at its
// default, which the icon test expects to read back as empty text.
IconRecord Icon(int mapId, int channelId, int pinX = 10, int pinY = 20) {
  IconRecord icon;
  icon.mapId = mapId;
  icon.pinX = pinX;
  icon.pinY = pinY;
  icon.channelId = channelId;
  icon.devId = 7;
  icon.label = "cam Channel01";
  return icon;
}

TEST_F(MapStoreTest, MapsAreStoredWithBoundValuesAndReadInMapIdOrder) {
  const int yard = MapStore::InsertMap("yard", -1, "/root/MAP/yard_1.jpg");
  // Quotes and a semicolon in the name would break a statement put together from text; as a bound
  // value the name comes back unchanged.
  const int hall = MapStore::InsertMap("it's \"hall\"; DROP TABLE MapMng", -1, "/root/MAP/hall_2.bmp");
  const int annex = MapStore::InsertMap("annex", hall, "");
  ASSERT_GT(yard, 0);
  ASSERT_GT(hall, yard);
  ASSERT_GT(annex, hall);

  std::vector<MapRecord> maps = Maps();
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[0].name, "yard");
  EXPECT_EQ(maps[1].name, "it's \"hall\"; DROP TABLE MapMng");
  EXPECT_EQ(maps[1].path, "/root/MAP/hall_2.bmp");
  EXPECT_EQ(maps[2].parentId, hall);
  for (const MapRecord& map : maps) EXPECT_TRUE(map.IsDefault()) << map.name;  // every new map is "TRUE"

  EXPECT_TRUE(MapStore::RenameMap(yard, "Yard 'north'"));
  EXPECT_TRUE(MapStore::SetMapPath(annex, "/root/MAP/annex_3.jpg"));
  EXPECT_EQ(MapStore::MapPath(annex), "/root/MAP/annex_3.jpg");
  EXPECT_EQ(Maps()[0].name, "Yard 'north'");
  EXPECT_EQ(Maps()[0].path, "/root/MAP/yard_1.jpg");  // renaming keeps the picture

  // One default map; the key text compares regardless of case; empty: none.
  struct Case {
    std::string key;
    std::vector<bool> defaults;
  };
  const Case cases[] = {
      {std::to_string(hall), {false, true, false}},
      {"", {false, false, false}},
      {std::to_string(annex), {false, false, true}},
  };
  // Each case starts from what the one before left, the first from three maps all marked default.
  // Choosing hall must therefore clear yard and annex as well as keep its own mark.
  for (const Case& c : cases) {
    ASSERT_TRUE(MapStore::SetDefaultMap(c.key));
    maps = Maps();
    for (std::size_t i = 0; i < maps.size(); ++i) EXPECT_EQ(maps[i].IsDefault(), c.defaults[i]) << c.key << " " << i;
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(MapStoreTest, IconsOfOneMapInIconIdOrderMovedAndDeletedOnAnyMap) {
  const int first = MapStore::InsertIcon(Icon(1, 11, 100, 50));
  // Inserted between the two icons of map 1, so that reading map 1 has to skip a row in the middle
  // of the key order.
  const int other = MapStore::InsertIcon(Icon(2, 12));
  const int second = MapStore::InsertIcon(Icon(1, 13, 5, 6));
  ASSERT_GT(first, 0);
  ASSERT_GT(other, first);
  ASSERT_GT(second, other);

  std::vector<IconRecord> icons;
  ASSERT_TRUE(MapStore::Icons(1, icons));
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].iconId, first);
  EXPECT_EQ(icons[0].pinX, 100);
  EXPECT_EQ(icons[0].pinY, 50);
  EXPECT_EQ(icons[0].channelId, 11);
  EXPECT_EQ(icons[0].devId, 7);
  EXPECT_EQ(icons[0].label, "cam Channel01");
  EXPECT_EQ(icons[0].textRgb, "");
  EXPECT_EQ(icons[1].iconId, second);

  EXPECT_TRUE(MapStore::MoveIcon(second, 321, 123));
  EXPECT_TRUE(MapStore::DeleteIcon(other));  // on another map than the one shown
  // With the middle icon deleted, index 1 is now `second`, the one moved to (321, 123).
  const std::vector<IconRecord> all = AllIcons();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].pinX, 321);
  EXPECT_EQ(all[1].pinY, 123);
  EXPECT_EQ(DbOpenRecordset("SELECT * FROM MapIconMng WHERE IconID = ?", {other}).RowCount(), 0u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(MapStoreTest, ABranchDeleteIsAllOrNothing) {
  const int top = MapStore::InsertMap("top", -1, "a");
  const int child = MapStore::InsertMap("child", top, "b");
  const int keep = MapStore::InsertMap("keep", -1, "c");
  const int onTop = MapStore::InsertIcon(Icon(top, 1));
  const int onChild = MapStore::InsertIcon(Icon(child, 2));
  const int kept = MapStore::InsertIcon(Icon(keep, 3));

  // A trigger refuses the child's row: nothing of the branch goes.
  ASSERT_TRUE(DbExecute("CREATE TRIGGER KeepChild BEFORE DELETE ON MapMng WHEN OLD.MapName = 'child' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  std::vector<int> gone;
  // In SQLite, ABORT undoes only the statement that failed, and top is listed ahead of child. Rows
  // deleted earlier in the call come back only if the whole call is rolled back, which the counts
  // of 3 maps and 3 icons check.
  EXPECT_FALSE(MapStore::DeleteMaps({top, child}, gone));
  EXPECT_TRUE(gone.empty());
  EXPECT_EQ(Maps().size(), 3u);
  EXPECT_EQ(AllIcons().size(), 3u);
  // The refused delete is reported once; this is also why the test does not end by expecting no
  // errors.
  EXPECT_EQ(Errors().size(), 1u);

  ASSERT_TRUE(DbExecute("DROP TRIGGER KeepChild"));
  EXPECT_TRUE(MapStore::DeleteMaps({top, child}, gone));
  // The ids of the deleted icons are handed back, top's before child's, and the icon on the map
  // that stays is not among them.
  EXPECT_EQ(gone, (std::vector<int>{onTop, onChild}));
  ASSERT_EQ(Maps().size(), 1u);
  EXPECT_EQ(Maps()[0].mapId, keep);
  ASSERT_EQ(AllIcons().size(), 1u);
  EXPECT_EQ(AllIcons()[0].iconId, kept);
}

}  // namespace
