// "Device Info (Port: %d)": what one drive reports about itself. The "Info" page (IDENTIFY
// texts, capacity, GPIO pins, chip version, the firmware information of the system parameter
// page), in QC mode the drive's SSD settings, flash geometry and firmware parameter block, and the
// "Flash ID" page.
//
// Opening it never changes the station: the drive's parameter page is parsed into the port's own
// records (never the station's flash and firmware records) and no setting is written. A drive
// behind a bridge that passes no IDENTIFY is named by its firmware's device information. The reads
// block: the window runs them off its thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/PortDriveContext.h"

// What the drive's system parameter page said, as the dialog shows it.
struct DeviceRecords {
    _AP_FlashSet flashSet{};
    _AP_Flash flash{};
    _AP_FwSet fwSet{};
    _AP_FwFunc fwFunc{};
    _AP_Variable variable{};
    std::array<u8, 512> identify{};  // IDENTIFY data, for the Device Sleep mark
    u64 capacityMB = 0;
};

struct DeviceInfoView {
    std::string caption;
    bool identifyOk = false;
    std::string serial, firmware, model, capacity, gpio, version;
    bool diagnosticMode = false;  // "Device is in Loader/GDP/RDT Mode!" instead of "F/W Info."
    std::string modeUnknown;      // why the drive's program is not known (shown instead of both)
    bool paramPageRead = false;
    std::string fwInfo;
    bool qc = false;
    std::vector<std::string> ssdSetting, flashInfo, fwInfoMemo;
    bool superDie = false;           // the firmware text marks a super-die build (shown, never stored)
    std::vector<std::string> files;  // the QC files written
    std::string fileError;           // why a QC file could not be written
};

// IDENTIFY text of `words` 16-bit words from word `first`, each word's bytes swapped, up to the
// first zero byte (the blanks that fill the field stay).
std::string IdentifyText(const u8* identify, int first, int words);
// The GPIO digits in the order 21, 16, 15, 7, 6.
std::string GpioDigits(bool g21, bool g16, bool g15, bool g7, bool g6);
std::string ChipVersionText(u8 value);
// A drive's serial number as a file-name stem: blanks and control characters trimmed at both ends,
// any character but letters, digits, ".", "_" and "-" made "_". Empty for a name that would be
// empty, "." or "..".
std::string SafeFileStem(const std::string& serial);

std::vector<std::string> SsdSettingLines(const DeviceRecords& r, bool* superDie);
std::vector<std::string> FlashInfoLines(const DeviceRecords& r);
std::vector<std::string> FwInfoLines(const DeviceRecords& r);

// Opens the dialog's "Info" page for port (0-based): reads the drive, fills the view and, in QC
// mode, writes the three files into logFolder.
DeviceInfoView OpenDeviceInfo(u8 port, bool qc, const std::filesystem::path& logFolder);

// The "Flash ID" page: loads the diagnostic program, reads the module table and lists each
// channel's and chip enable's ID.
struct DeviceFlashIdRow {
    int number = 0;
    bool pass = false;
    int channel = 0, ce = 0;
    std::array<u8, 6> id{};
};
struct DeviceFlashIds {
    std::vector<DeviceFlashIdRow> rows;
    std::array<std::vector<std::string>, 4> channelLines;  // "CE%d: 0x%02X,..." per channel 0-3
};
// prepareGdp composes the GDP image before the load. A drive whose program is unknown is not
// loaded: no rows, and the reason as the first channel's only line.
DeviceFlashIds ReadDeviceFlashIds(u8 port);
