// The command-line stand-in for the port panels after a device scan: the ports the scan found,
// each with its command path, bridge chip family, device path and the drive's IDENTIFY texts.
#pragma once

// Runs the device scan on whatever devices are installed (the real ones, or a simulated station)
// and prints the ports. Sends nothing but the bridge probe (INQUIRY) and IDENTIFY DEVICE.
void PrintDeviceScan();
