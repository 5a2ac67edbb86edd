// Help > "Dump Logs" without its window: the station summary, the bridge chip of each connected
// port from one SCSI INQUIRY, the two pictures as Windows bitmaps, and the three files of one dump
// in the folder "Dump" of the log folder.
//
// The window takes what only it has on its own thread (the time, its pictures, the texts of its
// controls) and hands them over in a DumpRequest; the INQUIRYs and the files are done here, off the
// window's thread. A dump never changes a port's command-path flag: the INQUIRY names its path,
// and a port that a worker is using is not asked. A dump never replaces an earlier one: a second
// dump in the same second gets names of its own.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/forms/EngineeringFrame.h"
#include "KQLib/records/KQTypes.h"

namespace platform {
class Prompt;
}

inline constexpr const char* kDumpFolderName = "Dump";
inline constexpr const char* kDumpCaption = "Dump Logs";

// The moment the command started; every name and the "Date: " line use it.
struct DumpStamp {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
DumpStamp DumpStampOf(const std::tm& t);

// The three files of one dump. Sequence 0 gives the plain names
// "DumpImage_YYYYMMDD_hhmmss_DeskTop.bmp", "DumpImage_YYYYMMDD_hhmmss_Tool.bmp" and
// "DumpLogs_YYYYMMDD_hhmmss.txt"; sequence n > 0 puts "_<n+1>" after the time in all three.
struct DumpFileNames {
    std::filesystem::path desktop;
    std::filesystem::path tool;
    std::filesystem::path summary;
};
DumpFileNames DumpNamesFor(const std::filesystem::path& dumpFolder, const DumpStamp& stamp, int sequence);

// A picture, rows from the top, each pixel 0xffRRGGBB (the top byte is not used).
struct DumpPicture {
    int width = 0;
    int height = 0;
    std::vector<u32> pixels;
};
// The picture as a Windows bitmap file: the 14-byte file header, the 40-byte information header,
// 24 bits a pixel in blue, green, red order, rows from the bottom, each padded to 4 bytes. Empty
// when the picture is empty, its pixels do not match its size or it would not fit a bitmap file.
std::vector<u8> BmpFileBytes(const DumpPicture& picture);

// A connected port whose INQUIRY was answered, and the chip text of its reply.
struct DumpBridge {
    int port = 0;  // 0-based
    std::string chip;
};

// What the summary is made of.
struct DumpSummaryFacts {
    std::string dateText;  // the start time as the system's date and time formats show it
    std::string osProductName;
    bool rewrite = false;  // Fenmora-rewrite: its own version line
    std::string flashIniVersion;
    std::string gdpVersionText;    // 6 characters, empty until the GDP check has run
    std::string sysFwVersionText;  // 18 characters, empty until the firmware check has run
    std::vector<std::string> testItems;
    std::vector<std::string> checkErrors;
    std::vector<DumpBridge> bridges;
    // No port was asked: a run, a scan or another command was using the ports.
    bool portsNotAsked = false;
};

// "ZARVODRV2203 MP Tool D.T.00.010f" (Fenmora-rewrite: "ZARVO2203 MP Tool A.0.02").
std::string DumpVersionLine(bool rewrite);
// The "[Test Items]" lines: for each ticked entry of the test-item list, in list order, the step
// name of every error-item entry 0 to 50 that bears exactly its text.
std::vector<std::string> DumpTestItems(const std::vector<std::string>& texts,
                                       const std::vector<bool>& ticked);
// Bytes 36 to 39 of an INQUIRY reply (kInquiryLength bytes) up to the first zero byte; a control
// character becomes '?', so that a drive's bytes never start a line of their own.
std::string BridgeChipText(const u8* reply);
// The summary's lines in order, the last one empty.
std::vector<std::string> DumpSummaryLines(const DumpSummaryFacts& facts);
// The lines, each ended by CR LF.
std::string DumpSummaryText(const DumpSummaryFacts& facts);

// One INQUIRY on the USB-bridge path to each connected port in port order; a port that a worker is
// using is skipped. A failed INQUIRY is logged and gives no entry.
std::vector<DumpBridge> InquireBridgeChips(const FramePorts& ports);

struct DumpOutcome {
    std::vector<std::filesystem::path> written;  // in the order written
    std::string error;                           // empty when all three were written
    bool Ok() const { return error.empty(); }
};
// Makes "Dump" in the log folder (a link of that name is refused) and writes the two bitmaps and
// the summary under the first sequence whose three names are all free; each file is created anew
// (never through a link, never over an existing file). A file that cannot be written ends the dump
// with the error; the files written before it stay.
DumpOutcome WriteDumpFiles(const std::filesystem::path& logFolder, const DumpStamp& stamp,
                           const DumpPicture& desktop, const DumpPicture& tool, const std::string& summary);

// Everything the window hands over for one dump.
struct DumpRequest {
    std::filesystem::path logFolder;
    DumpStamp stamp;
    DumpPicture desktop;
    DumpPicture tool;
    DumpSummaryFacts facts;
    FramePorts ports;
    bool askPorts = true;  // false: a run, a scan or another command holds the ports
};
// The "[Bridge]" facts: with askPorts, InquireBridgeChips of the ports; otherwise no port is asked
// and the summary says so.
void AskDumpPorts(DumpRequest& request);
// Writes the three files and logs where they went. The command ends without a message when all
// three were written; otherwise the operator is told what failed.
DumpOutcome WriteDumpLogs(const DumpRequest& request, platform::Prompt& prompt);
