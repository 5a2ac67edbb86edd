// The table page readers' source for a port: the loader's page read (ECC mode 1) and the status
// request that follows it, on the port's loader-block copies and the flash's page map.
#pragma once

#include "KQLib/records/KQTypes.h"
#include "KQLib/images/V_RemapReadBack.h"

// Built from AP_Instance[port].aLoaderBlockNo and AP_FlashSet.wPageMap as they stand now.
LdrTableSource vRM_PortTableSource(u8 port);
