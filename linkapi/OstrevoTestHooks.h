// Test seam of the link API (not exported from libOstrevo.so): the routers
// that NetOpen and NetInit make from now on give their WAN managers this
// factory's transports (null: Quorix's own). The factory must outlive them.
#pragma once

class EPTransportFactory;

void OstrevoSetTransportFactory(const EPTransportFactory* factory);
