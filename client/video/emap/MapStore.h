#pragma once
// MapStore: every statement of the e-map on the tables MapMng (the maps:
// name, parent map, picture path, default mark) and MapIconMng (one row per
// channel placed on a map). All values are bound. Database errors are
// reported by the database functions; each call answers whether it ran.
// User-interface thread (the connection is shared and locked inside).
#include <string>
#include <vector>

namespace emap {

struct MapRecord {
  int mapId = 0;
  std::string name;
  int parentId = -1;
  std::string path;
  std::string defaultMark;  // "TRUE" for a default map
  bool IsDefault() const;
};

struct IconRecord {
  int iconId = 0;
  int mapId = 0;
  int pinX = 0;
  int pinY = 0;
  int channelId = 0;
  int devId = 0;
  std::string label;    // PinName
  int icoIndex = 0;
  std::string textRgb;  // the label colour, "#RRGGBB" or empty
};

class MapStore {
 public:
  // Every map in MapID order; false after an error (rows read so far stay).
  static bool Maps(std::vector<MapRecord>& maps);
  static std::string MapPath(int mapId);
  // A new top-level or child map marked "TRUE"; its MapID, -1 after an error.
  static int InsertMap(const std::string& name, int parentId, const std::string& path);
  static bool RenameMap(int mapId, const std::string& name);
  static bool SetMapPath(int mapId, const std::string& path);
  // Deletes the maps and every icon on them in one transaction: all or
  // nothing. `iconIds` gets the IconIDs that went.
  static bool DeleteMaps(const std::vector<int>& mapIds, std::vector<int>& iconIds);
  // The map of this MapID text becomes the one default map; with an empty
  // text no map is.
  static bool SetDefaultMap(const std::string& mapIdText);

  // The icons of a map in IconID order; false after an error.
  static bool Icons(int mapId, std::vector<IconRecord>& icons);
  // Stores a new icon (its iconId is ignored); the new IconID, -1 after an error.
  static int InsertIcon(const IconRecord& icon);
  static bool MoveIcon(int iconId, int pinX, int pinY);
  // Deletes the icon's row on whatever map it is.
  static bool DeleteIcon(int iconId);
};

}  // namespace emap
