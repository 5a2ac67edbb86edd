// The small files and texts of the main window that hold no widget: the window title, the start
// stamp, the window-layout file "Style.cs", the yield counters "ZARSSD.log", the names of the
// day's execution logs, the timing folders, the drive labels and the station's address. Kept
// apart from the window so that each rule can be checked on its own.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/run/ExecutionLogName.h"
#include "KQLib/run/RunEndFiles.h"

namespace mainfiles {

inline constexpr const char* kToolMaker = "ZARVO";
inline constexpr const char* kToolModel = "DRV2203";
inline constexpr const char* kToolVersion = "D.T.00.010f";
inline constexpr const char* kStyleFileName = "Style.cs";
inline constexpr int kDefaultWindowWidth = 1022;
inline constexpr int kDefaultWindowHeight = 764;
inline constexpr int kLogRollSize = static_cast<int>(kExecutionLogRollSize);
inline constexpr int kMaxTmcFolders = 128;

// "ZARVO DRV2203 D.T.00.010f", with " - " and the custom title when that is neither empty nor
// begins with "N/A".
std::string CaptionString(const std::string& customTitle);

// The start stamp of a show: month << 22 | day << 17 | hour << 12 | minute << 6 | second.
u32 StartTimeStamp(const std::tm& t);
// The stamp as seven upper-case hexadecimal digits ("%07X").
std::string StartTimeStampText(const std::tm& t);
// "Time: Month:.., MPTimebitmap = .." as the debug view shows it.
std::string StartTimeLine(const std::tm& t);

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Bounds&) const = default;
};

// Left (or Top) that centres size in screen, the division truncating toward zero.
int Centred(int screen, int size);
// The window moved onto the screen's available area: wholly when it fits, and always with its
// top-left corner (title bar and menus) on it. A centred window larger than a small screen, or
// a position saved on another screen, would otherwise open partly off the screen.
Bounds KeepOnScreen(const Bounds& window, const Bounds& screen);

// [Main] of the layout file at path, read in the order Left, Top, Width, Height: a missing Left
// or Top centres the window's current size on the screen, a missing Width or Height is 1022 or
// 764. nullopt when the file does not exist.
std::optional<Bounds> ReadStyleMain(const std::filesystem::path& path, int screenWidth, int screenHeight,
                                    int currentWidth, int currentHeight);

struct NamedBounds {
    std::string name;
    Bounds bounds;
};

// Rewrites the layout file: section [Style] erased, then one line per port panel ("Left l Top t
// Width w Height h") and [Main] with the window's bounds. Other sections stay. False (error set)
// when the file could not be written; the old file then stays whole.
[[nodiscard]] bool WriteStyleFile(const std::filesystem::path& path,
                                  const std::vector<NamedBounds>& portPanels, const Bounds& main,
                                  std::string* error);

// The yield counters: the run layer reads and writes them.
using ::kLogFolderLockName;
using ::kYieldFileName;
using ::ReadYieldCounters;
using ::SettleYieldCounters;
using ::WriteYieldCounters;
using ::YieldCounters;

// The log folder as the settings give it, made a folder path: a LogPath written without a
// trailing separator still names the folder, not a prefix of file names.
std::filesystem::path LogFolder(const std::string& logPath);
// Creates the log folder with its parents when it is missing; false when it cannot be made.
bool EnsureLogFolder(const std::filesystem::path& folder);

// The day's execution logs: the run layer names and writes them.
using ::ExecutionLogFile;
using ::ExecutionLogName;
using ::FindExecutionLog;

// The folders under "TMC" of the program folder, by name (at most 128); empty when there is none.
std::vector<std::string> ListTmcFolders(const std::filesystem::path& programFolder);

// Display labels of the ports ("G" to "Z"), for every connected port below totalPorts in port
// order: the first letter that no other entry holds; when all are taken the entry keeps "Z".
// Labels are only shown: disks are always addressed by their device path.
void AssignDiskLetters(const bool* connected, int totalPorts, char* letters /* kMaxPorts */);

// The station's IPv4 address text: the last non-loopback address of the machine's interfaces,
// "0.0.0.0" when there is none.
std::string HostIPv4();

}  // namespace mainfiles

namespace mainfiles {
// The diagnostic program's version as the About window shows it: characters 4-6, ".", 2-3, ".",
// 1 of the version text (counted from 1); characters the text does not have are left out.
std::string GdpVersionText(const std::string& versionText);
}  // namespace mainfiles
