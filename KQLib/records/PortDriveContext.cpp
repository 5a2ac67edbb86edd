/*
 * Holds the storage behind the header's extern array, zeroed before main runs.
 */
#include "KQLib/records/PortDriveContext.h"

_PortDriveContext PortDriveContext[kMaxPorts];
