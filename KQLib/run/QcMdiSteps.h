// The step lists of the QC tool mode (quality checks on a finished drive) and the MDI tool mode
// (modify device information), run by a port's worker once the drive runs its system firmware.
// Every step follows the common step pattern of PortSteps with its test item's code. The drive
// procedures are reached through a table so that the lists' order and judgements can be tested on
// their own.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "KQLib/records/KQTypes.h"
#include "KQLib/run/QcDataTest.h"

class PortSteps;

// The drive procedures the QC and MDI lists call. "Buffered" ones work in the port's reply buffer.
struct QcMdiProcedures {
    using Buffered = std::function<bool(u8 port, std::span<u8> buffer)>;
    using Command = std::function<bool(u8 port)>;

    std::function<bool(u8 port)> usbBridge;  // the port reaches its drive through a USB bridge
    Command enableVendorCmd;
    Buffered jumpToSystem;
    // The drive's IDENTIFY data into the buffer's first 512 bytes, by the port's command path:
    // behind a bridge that passes no IDENTIFY, the identity its system firmware reports.
    Buffered identifyDevice;
    // The check temperature procedure: the temperature read goes to temperature, which stays empty
    // when the drive gave none.
    std::function<bool(u8 port, std::span<u8> buffer, u8 maximum, std::optional<u8>& temperature)>
        checkTemperature;
    Buffered fwRwTest;
    std::function<bool(u8 port, std::span<u8> buffer, u8 speedMode)> checkSataSpeed;
    Buffered checkMpSetting;
    Command eraseAllData;
    // Partition style (0 none, 1 MBR, 2 GPT) and volume count; false when the disk could not be read.
    std::function<bool(u8 port, u8& type, u8& count)> checkPartition;
    Command clearSmartAttr;  // the firmware's clear of the SMART attributes, answered as done
    std::function<bool(u8 port, std::span<const u8> info76, u8 mode)> setDeviceInfo;
    Command standbyImmediate;  // not judged
    Command smartEnable;
    Buffered smartReadData;        // 512 bytes
    Buffered smartReadThresholds;  // 512 bytes
    // The IDENTIFY image the system firmware keeps in its system parameter page ("ZVSSD" at byte 720
    // of the page, the image at byte 96), found through the drive's code block and left at the
    // buffer's start. sata: 1 for a direct SATA port. False when the code block or the page is not
    // found.
    std::function<bool(u8 port, std::span<u8> buffer, u8 sata)> readSystemIdentify;
    // The data test's commands, which also give the drive's sector count.
    QcDataCommands data;
};

// The table of the real procedures.
QcMdiProcedures DriveQcMdiProcedures();

// The QC list (tool mode 2) on the steps' port.
void RunQcList(PortSteps& steps, const QcMdiProcedures& procs);
// The MDI list (tool mode 3) on the steps' port.
void RunMdiList(PortSteps& steps, const QcMdiProcedures& procs);
