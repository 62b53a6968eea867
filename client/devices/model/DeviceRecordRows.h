#pragma once
// Node records from rows of AreaMng, DevMng and ChannelMng: what each column
// means in a TDeviceRecord. The device tree's loaders, the LAN auto-add and
// the registry's single-row reloads all fill records here.
#include <optional>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceBase.h"
#include "client/devices/model/DeviceRecord.h"

// The columns of a DevMng row that an edit of the camera can change:
// ServerName, DevIP, DevPort, HttpPort (texts read as integers), LoginName
// and LoginPsw (unprotected).
void ReadCameraColumns(const DbRecordset& row, TDeviceRecord& record);

// The columns of a ChannelMng row that an edit of the channel can change:
// ChName, StreamType, ProtocolType, RecScheduleID, TriggerID_md and
// TriggerID_input.
void ReadChannelColumns(const DbRecordset& row, TDeviceRecord& record);

// The camera record of the current DevMng row, loaded into the area `areaId`,
// with a new node uid; nothing for a row whose nType is not a camera's.
std::optional<TDeviceRecord> CameraRecordFromRow(const DbRecordset& row, int areaId);

// The channel record of the current ChannelMng row of `camera`, with a new
// node uid. The channel still needs CIDevice::SetParent(camera).
TDeviceRecord ChannelRecordFromRow(const DbRecordset& row, const TDeviceBase& camera);

// The area record of the current AreaMng row, with a new node uid.
TDeviceRecord AreaRecordFromRow(const DbRecordset& row);
