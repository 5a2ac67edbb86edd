#include "Fenmora/MainFiles.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "KQLib/log/Messages.h"
#include "KQLib/settings/ProfileIni.h"

namespace mainfiles {

namespace fs = std::filesystem;

std::string CaptionString(const std::string& customTitle) {
    std::string caption = StrFormat("%s %s %s", kToolMaker, kToolModel, kToolVersion);
    if (!customTitle.empty() && customTitle.compare(0, 3, "N/A") != 0) caption += " - " + customTitle;
    return caption;
}

// Day and hour take 5 bits each, minute and second 6 each, so the fields never overlap. 5 March,
// 14:30:09 gives 0xCAE789, shown as "0CAE789". The year is not part of it, so stamps repeat from
// year to year.
u32 StartTimeStamp(const std::tm& t) {
    const u32 month = static_cast<u32>(t.tm_mon + 1);
    return month << 22 | static_cast<u32>(t.tm_mday) << 17 | static_cast<u32>(t.tm_hour) << 12 |
           static_cast<u32>(t.tm_min) << 6 | static_cast<u32>(t.tm_sec);
}

std::string StartTimeStampText(const std::tm& t) {
    return StrFormat("%07X", StartTimeStamp(t));
}

std::string StartTimeLine(const std::tm& t) {
    return StrFormat(
        "Time: Month:%02d, Day:%02d, Hour:%02d, Minute:%02d, Second:%02d  , MPTimebitmap = %s \n",
        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, StartTimeStampText(t).c_str());
}

// Negative when size exceeds screen: (800 - 1022) / 2 = -111.
int Centred(int screen, int size) {
    return (screen - size) / 2;
}

Bounds KeepOnScreen(const Bounds& window, const Bounds& screen) {
    Bounds b = window;
    // The lower bound is applied last so that it wins for an oversized window: width 1022 on a
    // screen 800 wide at 0, left -111, gives min -222, then max 0.
    b.left = std::max(std::min(b.left, screen.left + screen.width - b.width), screen.left);
    b.top = std::max(std::min(b.top, screen.top + screen.height - b.height), screen.top);
    return b;
}

std::optional<Bounds> ReadStyleMain(const fs::path& path, int screenWidth, int screenHeight, int currentWidth,
                                    int currentHeight) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const ProfileIni ini(path.string());
    Bounds b;
    b.left = ini.ReadInteger("Main", "Left", Centred(screenWidth, currentWidth));
    b.top = ini.ReadInteger("Main", "Top", Centred(screenHeight, currentHeight));
    b.width = ini.ReadInteger("Main", "Width", kDefaultWindowWidth);
    b.height = ini.ReadInteger("Main", "Height", kDefaultWindowHeight);
    return b;
}

bool WriteStyleFile(const fs::path& path, const std::vector<NamedBounds>& portPanels, const Bounds& main,
                    std::string* error) {
    ProfileIni ini(path.string());
    // Panels that are no longer in the list would otherwise keep their old lines.
    ini.EraseSection("Style");
    for (const NamedBounds& p : portPanels)
        ini.WriteString("Style", p.name,
                        StrFormat("Left %d Top %d Width %d Height %d", p.bounds.left, p.bounds.top,
                                  p.bounds.width, p.bounds.height));
    ini.WriteInteger("Main", "Left", main.left);
    ini.WriteInteger("Main", "Top", main.top);
    ini.WriteInteger("Main", "Width", main.width);
    ini.WriteInteger("Main", "Height", main.height);
    return ini.Save(error);
}

fs::path LogFolder(const std::string& logPath) {
    // The root "/" has no file name either, but is left alone; an empty path has no parent and
    // stays empty.
    fs::path p(logPath);
    // "log/" and "log" name the same folder; joining appends below it either way.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

bool EnsureLogFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    // The folder's presence decides, not the result of create_directories, which is also false
    // when another process made the folder in the meantime.
    return fs::is_directory(folder, ec);
}

std::vector<std::string> ListTmcFolders(const fs::path& programFolder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(programFolder / "TMC", ec);
    if (ec) return names;
    for (const auto& entry : it) {
        std::error_code dirEc;
        if (entry.is_directory(dirEc)) names.push_back(entry.path().filename().string());
    }
    // Directory order is not stable here; the names in order keep the chooser the same each start.
    std::sort(names.begin(), names.end());
    // Cut only after sorting, so the folders kept are the first by name and not whichever the
    // directory listed first.
    if (names.size() > static_cast<size_t>(kMaxTmcFolders)) names.resize(kMaxTmcFolders);
    return names;
}

// All kMaxPorts entries of letters are compared, including unconnected ports and those from
// totalPorts on, so the caller must have initialised the whole array. With a cleared array and
// ports 0 and 2 connected, they get 'G' and 'H'.
void AssignDiskLetters(const bool* connected, int totalPorts, char* letters) {
    totalPorts = std::clamp(totalPorts, 0, kMaxPorts);
    for (int i = 0; i < totalPorts; ++i) {
        if (!connected[i]) continue;
        for (char letter = 'G'; letter <= 'Z'; ++letter) {
            // Stored before the check, so that 'Z' remains when the loop runs out of letters.
            letters[i] = letter;
            bool taken = false;
            for (int j = 0; j < kMaxPorts && !taken; ++j) taken = j != i && letters[j] == letter;
            if (!taken) break;
        }
    }
}

std::string HostIPv4() {
    std::string address = "0.0.0.0";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return address;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        // Converted to host order, the first octet is the top byte; 127 marks loopback.
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
    }
    ::freeifaddrs(list);
    return address;
}

}  // namespace mainfiles

namespace mainfiles {
std::string GdpVersionText(const std::string& v) {
    auto part = [&v](size_t first, size_t count) {
        // The check keeps substr from throwing when the text is too short. "1234567" becomes
        // "456.23.1", "12" becomes ".2.1" and an empty text "..".
        return first - 1 < v.size() ? v.substr(first - 1, count) : "";
    };
    return part(4, 3) + "." + part(2, 2) + "." + part(1, 1);
}
}  // namespace mainfiles
