// The simulated station (see Station.cpp).
#pragma once

namespace drivesim {}
