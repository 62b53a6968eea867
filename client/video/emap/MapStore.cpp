/*
 * Reads and writes maps and their icons through the shared database functions, keeping no state
 * between calls. The two list readers append one record per row to the caller's vector and do not
 * clear it first, so a reused vector keeps its earlier entries. Single-statement changes pass
 * straight through to the database, while DeleteMaps groups its statements in a transaction
 * because it touches both tables.
 */
#include "client/video/emap/MapStore.h"

#include <strings.h>

#include "client/devices/model/DbFunctions.h"

namespace emap {

namespace {

IconRecord IconFrom(const DbRecordset& rows) {
  IconRecord icon;
  icon.iconId = DbGetInt(rows.Field("IconID"));
  icon.mapId = DbGetInt(rows.Field("MapID"));
  icon.pinX = DbGetInt(rows.Field("PinX"));
  icon.pinY = DbGetInt(rows.Field("PinY"));
  icon.channelId = DbGetInt(rows.Field("ChannelID"));
  icon.devId = DbGetInt(rows.Field("DevID"));
  icon.label = DbGetString(rows.Field("PinName"));
  icon.icoIndex = DbGetInt(rows.Field("IcoIndex"));
  icon.textRgb = DbGetString(rows.Field("TextRgb"));
  return icon;
}

}  // namespace

// The comparison ignores case, so "true" and "True" count as well; other text, such as the "FALSE"
// that SetDefaultMap writes, does not.
bool MapRecord::IsDefault() const { return strcasecmp(defaultMark.c_str(), "TRUE") == 0; }

bool MapStore::Maps(std::vector<MapRecord>& maps) {
  DbRecordset rows = DbOpenRecordset("SELECT * FROM [MapMng] ORDER BY MapID");
  // A failed query is told apart from an empty table here: the first returns false, the second
  // returns true with nothing appended.
  if (!rows.IsOpen()) return false;
  for (; !rows.IsEOF(); rows.MoveNext()) {
    MapRecord map;
    map.mapId = DbGetInt(rows.Field("MapID"));
    map.name = DbGetString(rows.Field("MapName"));
    map.parentId = DbGetInt(rows.Field("ParentMapID"));
    map.path = DbGetString(rows.Field("MapPath"));
    map.defaultMark = DbGetString(rows.Field("DefaultMap"));
    maps.push_back(std::move(map));
  }
  return true;
}

std::string MapStore::MapPath(int mapId) { return DbGetFieldByKey("MapMng", "MapPath", "MapID", mapId); }

int MapStore::InsertMap(const std::string& name, int parentId, const std::string& path) {
  // The values are bound by position, so their order must match the column list. The insert leaves
  // the marks of other maps alone; making one map the only default is the work of SetDefaultMap.
  return DbInsertAndGetKey("INSERT INTO MapMng (MapName, ParentMapID, MapPath, DefaultMap) VALUES (?, ?, ?, ?)",
                           {name, parentId, path, "TRUE"});
}

bool MapStore::RenameMap(int mapId, const std::string& name) {
  return DbExecute("UPDATE MapMng SET MapName = ? WHERE MapID = ?", {name, mapId});
}

bool MapStore::SetMapPath(int mapId, const std::string& path) {
  return DbExecute("UPDATE MapMng SET MapPath = ? WHERE MapID = ?", {path, mapId});
}

// Only the listed maps go. Child maps are not looked up through ParentMapID, so a caller removing
// a whole branch must list each map in it. Returning false from the lambda abandons the
// transaction: if map 7 fails after map 3 was handled, map 3 and its icons stay too.
bool MapStore::DeleteMaps(const std::vector<int>& mapIds, std::vector<int>& iconIds) {
  std::vector<int> gone;
  const bool committed = DbTransaction([&](DbTransactionScope& scope) {
    for (int mapId : mapIds) {
      DbRecordset rows = scope.OpenRecordset("SELECT IconID FROM MapIconMng WHERE MapID = ? ORDER BY IconID", {mapId});
      if (!rows.IsOpen()) return false;
      // The IDs must be read before the DELETE below, since afterwards no row is left to name
      // them.
      for (; !rows.IsEOF(); rows.MoveNext()) gone.push_back(DbGetInt(rows.Field("IconID")));
      if (!scope.Execute("DELETE FROM MapIconMng WHERE MapID = ?", {mapId})) return false;
      if (!scope.Execute("DELETE FROM MapMng WHERE MapID = ?", {mapId})) return false;
    }
    return true;
  });
  // The IDs gather in a local list and reach the caller only after the commit, so a failed call
  // does not report icons that still exist.
  if (committed) iconIds.insert(iconIds.end(), gone.begin(), gone.end());
  return committed;
}

bool MapStore::SetDefaultMap(const std::string& mapIdText) {
  return DbSetExclusive("MapMng", "MapID", "DefaultMap", "FALSE", mapIdText, "TRUE");
}

bool MapStore::Icons(int mapId, std::vector<IconRecord>& icons) {
  DbRecordset rows = DbOpenRecordset("SELECT * FROM [MapIconMng] WHERE MapID = ? ORDER BY IconID", {mapId});
  if (!rows.IsOpen()) return false;
  for (; !rows.IsEOF(); rows.MoveNext()) icons.push_back(IconFrom(rows));
  return true;
}

int MapStore::InsertIcon(const IconRecord& icon) {
  // IconID is left out of the columns because the database assigns it. The eight values must stay
  // in the order of the column list.
  return DbInsertAndGetKey(
      "INSERT INTO MapIconMng (MapID, PinX, PinY, ChannelID, DevID, PinName, IcoIndex, TextRgb) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {icon.mapId, icon.pinX, icon.pinY, icon.channelId, icon.devId, icon.label, icon.icoIndex, icon.textRgb});
}

bool MapStore::MoveIcon(int iconId, int pinX, int pinY) {
  return DbExecute("UPDATE MapIconMng SET PinX = ?, PinY = ? WHERE IconID = ?", {pinX, pinY, iconId});
}

bool MapStore::DeleteIcon(int iconId) { return DbExecute("DELETE FROM MapIconMng WHERE IconID = ?", {iconId}); }

}  // namespace emap
