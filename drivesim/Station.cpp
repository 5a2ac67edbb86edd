// The simulated station: virtual hubs, bridges and SATA ports with simulated drives behind them.
// Its drives are built up as the tool learns to speak to them.
#include "drivesim/Station.h"
