/*
 * Publishes the two registry pointers by separate stores, so readers may briefly see one alone.
 */
#include "client/devices/app/AppGlobals.h"

PublishedPointer<CDeviceMng> g_pDeviceMng;
PublishedPointer<CP2PDeviceMng> g_pP2PDeviceMng;

void SetRegistryGlobals(CDeviceMng* deviceMng, CP2PDeviceMng* p2pDeviceMng) {
  g_pDeviceMng = deviceMng;
  g_pP2PDeviceMng = p2pDeviceMng;
}

