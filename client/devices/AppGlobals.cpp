/*
 * Defines the shared pointers, each null until its setter runs. The setters only store an address
 * and free nothing, so a pointer must be reset before its object goes away.
 */
#include "client/devices/AppGlobals.h"

CDeviceMng* g_pDeviceMng = nullptr;
CP2PDeviceMng* g_pP2PDeviceMng = nullptr;
CPlayFrame* g_pPlayFrame = nullptr;
CDeviceTree* g_pDeviceTree = nullptr;
CP2PDevicesListDlg* g_pCloudDeviceList = nullptr;

void SetRegistryGlobals(CDeviceMng* deviceMng, CP2PDeviceMng* p2pDeviceMng) {
  g_pDeviceMng = deviceMng;
  g_pP2PDeviceMng = p2pDeviceMng;
}

void SetPlayFrameGlobal(CPlayFrame* playFrame) { g_pPlayFrame = playFrame; }
void SetDeviceTreeGlobal(CDeviceTree* deviceTree) { g_pDeviceTree = deviceTree; }
void SetCloudListGlobal(CP2PDevicesListDlg* cloudList) { g_pCloudDeviceList = cloudList; }
