/*
 * Turns database rows into node records. The Read functions fill just the editable columns, so a
 * reload leaves ids, area and node uid alone; the FromRow functions start from a default record,
 * add the identity fields, call the matching Read function where there is one, and draw a new node
 * uid.
 */
#include "client/devices/model/DeviceRecordRows.h"

#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/NodeUid.h"
#include "platform/sys/TextLimit.h"

namespace {

int IntColumn(const DbRecordset& row, const char* column) { return DbGetInt(row.Field(column)); }

// N is deduced from the array itself, so the limit follows the field's declared width, terminator
// included.
template <std::size_t N>
void TextColumn(const DbRecordset& row, const char* column, char (&field)[N]) {
  platform::sys::CopyToField(field, N, DbGetString(row.Field(column)));
}

}  // namespace

void ReadCameraColumns(const DbRecordset& row, TDeviceRecord& record) {
  TextColumn(row, "ServerName", record.Name);
  TextColumn(row, "DevIP", record.IP);
  record.Port = IntColumn(row, "DevPort");
  record.HttpPort = IntColumn(row, "HttpPort");
  TextColumn(row, "LoginName", record.LoginName);
  // Unprotected before the copy, because the 32-byte field is sized for the plain password, at
  // most 31 bytes and the terminator; the stored form must not be cut.
  platform::sys::CopyToField(record.LoginPsw, sizeof record.LoginPsw,
                             UnprotectLoginPsw(DbGetString(row.Field("LoginPsw"))));
}

void ReadChannelColumns(const DbRecordset& row, TDeviceRecord& record) {
  TextColumn(row, "ChName", record.Name);
  record.StreamType = IntColumn(row, "StreamType");
  record.ProtocolType = IntColumn(row, "ProtocolType");
  record.RecScheduleID = IntColumn(row, "RecScheduleID");
  record.Ext[EXT_MOTION_SCHEME] = IntColumn(row, "TriggerID_md");
  record.Ext[EXT_INPUT_SCHEME] = IntColumn(row, "TriggerID_input");
}

std::optional<TDeviceRecord> CameraRecordFromRow(const DbRecordset& row, int areaId) {
  // Tested before NextNodeUID, so a refused row takes no uid.
  if (IntColumn(row, "nType") != NODE_TYPE_CAMERA) return std::nullopt;
  TDeviceRecord record;
  record.Type = NODE_TYPE_CAMERA;
  record.ID = IntColumn(row, "DevID");
  record.ParentID = IntColumn(row, "AreaID");
  // The area comes from the caller, while ParentID above comes from the row.
  record.AreaID = areaId;
  record.ChannelNum = IntColumn(row, "ChannelNum");
  record.SpareB = 0;
  ReadCameraColumns(row, record);
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}

TDeviceRecord ChannelRecordFromRow(const DbRecordset& row, const TDeviceBase& camera) {
  TDeviceRecord record;
  record.Type = NODE_TYPE_CHANNEL;
  record.ID = IntColumn(row, "ChannelID");
  record.ParentID = camera.GetID();
  record.AreaID = camera.GetAreaID();
  record.ChannelNo = IntColumn(row, "ChNo");
  ReadChannelColumns(row, record);
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}

TDeviceRecord AreaRecordFromRow(const DbRecordset& row) {
  TDeviceRecord record;
  record.Type = NODE_TYPE_AREA;
  record.ID = IntColumn(row, "AreaID");
  record.ParentID = IntColumn(row, "ParentAreaID");
  TextColumn(row, "AreaName", record.Name);
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  return record;
}
