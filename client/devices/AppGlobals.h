#pragma once
// The published pointers that tie the windows together: the one device
// registry and cloud device map (after login), the preview grid, the device
// tree and the cloud device list. Each is set once on the user-interface
// thread by the object that owns it and read anywhere; plain values without locks.
class CDeviceMng;
class CP2PDeviceMng;
class CPlayFrame;
class CDeviceTree;
class CP2PDevicesListDlg;

extern CDeviceMng* g_pDeviceMng;
extern CP2PDeviceMng* g_pP2PDeviceMng;
extern CPlayFrame* g_pPlayFrame;
extern CDeviceTree* g_pDeviceTree;
extern CP2PDevicesListDlg* g_pCloudDeviceList;

// Copies the application object's two registry pointers.
void SetRegistryGlobals(CDeviceMng* deviceMng, CP2PDeviceMng* p2pDeviceMng);
void SetPlayFrameGlobal(CPlayFrame* playFrame);
void SetDeviceTreeGlobal(CDeviceTree* deviceTree);
void SetCloudListGlobal(CP2PDevicesListDlg* cloudList);
