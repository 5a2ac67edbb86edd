#include "KQLib/settings/StationCounters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/IniText.h"
#include "platform/FileRead.h"
#include "platform/FileSave.h"

namespace {

constexpr std::string_view kCounterSection = "DeviceSetting";
constexpr size_t kMaxRecordBytes = 64 * 1024 * 1024;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The section a line opens ("[Name]"), or nothing.
bool SectionOf(std::string_view line, std::string_view& name) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return false;
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(line.substr(1, close - 1));
    return true;
}

// The key and value of a "Key=Value" line.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return !key.empty() && key.front() != ';';
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        visit(text.substr(pos, end - pos));
        pos = end;
    }
}

std::string WithoutMark(std::string text) {
    if (text.rfind(kUtf8ByteOrderMark, 0) == 0) text.erase(0, kUtf8ByteOrderMark.size());
    return text;
}

}  // namespace

StationCounterValues CountersInText(std::string_view text) {
    StationCounterValues out;
    bool inSection = false, sawSn = false, sawUid = false;
    ForEachLine(text, [&](std::string_view line) {
        std::string_view name, key, value;
        if (SectionOf(line, name)) {
            inSection = SameName(name, kCounterSection);
            return;
        }
        if (!inSection || !KeyOf(line, key, value)) return;
        if (!sawSn && SameName(key, "SerialNum")) {
            out.serialNum = value;
            sawSn = true;
        } else if (!sawUid && SameName(key, "UID")) {
            out.uid = value;
            sawUid = true;
        }
    });
    return out;
}

std::string TextWithCounters(std::string_view text, const StationCounterValues& values) {
    std::string out;
    out.reserve(text.size() + 64);
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    bool inSection = false, sawSection = false, sawSn = false, sawUid = false;
    const auto addMissing = [&] {
        if (!inSection) return;
        if (!out.empty() && out.back() != '\n') out += eol;
        if (!sawSn) out += "SerialNum=" + values.serialNum + eol;
        if (!sawUid) out += "UID=" + values.uid + eol;
        sawSn = sawUid = true;
    };
    ForEachLine(text, [&](std::string_view line) {
        std::string_view name, key, value;
        if (SectionOf(line, name)) {
            addMissing();
            inSection = SameName(name, kCounterSection);
            sawSection = sawSection || inSection;
            out += line;
            return;
        }
        if (inSection && KeyOf(line, key, value)) {
            const bool sn = SameName(key, "SerialNum"), uid = SameName(key, "UID");
            if (sn || uid) {
                const size_t eq = line.find('=');
                out += line.substr(0, eq + 1);
                out += sn ? values.serialNum : values.uid;
                out += line.back() == '\n' ? eol : "";
                (sn ? sawSn : sawUid) = true;
                return;
            }
        }
        out += line;
    });
    addMissing();
    if (!sawSection) {
        if (!out.empty() && out.back() != '\n') out += eol;
        out += "[DeviceSetting]" + eol + "SerialNum=" + values.serialNum + eol + "UID=" + values.uid + eol;
    }
    return out;
}

namespace {

// a < b as counters: leading zeros aside, a shorter number is smaller; digits then letters, either case.
bool CounterBelow(std::string_view a, std::string_view b) {
    const auto digits = [](std::string_view v) {
        std::string out;
        for (char c : v) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t first = out.find_first_not_of('0');
        return first == std::string::npos ? std::string() : out.substr(first);
    };
    const std::string x = digits(a), y = digits(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

}  // namespace

std::string CountersSetBack(const StationCounterValues& saved, const StationCounterValues& disk) {
    std::string why;
    const auto check = [&](const char* key, const std::string& to, const std::string& now) {
        if (now.empty() || (!to.empty() && !CounterBelow(to, now))) return;
        why += std::string(why.empty() ? "" : ", ") + "[DeviceSetting] " + key + "=" +
               (to.empty() ? "(removed)" : to) + " is behind " + now;
    };
    check("SerialNum", saved.serialNum, disk.serialNum);
    check("UID", saved.uid, disk.uid);
    return why;
}

platform::KeptLockResult StationCounters::Open(const std::string& path, std::string* why) {
    Close();
    path_ = path;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return platform::KeptLockResult::Taken;
    const platform::KeptLockResult taken = lock_.Take(path, why);
    if (taken != platform::KeptLockResult::Taken) return taken;
    if (!ReadDisk(known_, why)) {
        lock_.Release();
        return platform::KeptLockResult::Refused;
    }
    return taken;
}

void StationCounters::Close() {
    lock_.Release();
    path_.clear();
    known_ = {};
}

bool StationCounters::IsCountersFile(const std::string& path) const {
    if (path_.empty() || path.empty()) return false;
    std::error_code ec;
    if (std::filesystem::equivalent(path, path_, ec)) return true;
    const auto normal = [](const std::string& p) {
        std::error_code e;
        return std::filesystem::absolute(p, e).lexically_normal();
    };
    return normal(path) == normal(path_);
}

bool StationCounters::ReadDisk(StationCounterValues& out, std::string* why) const {
    std::string text, error;
    const std::string file = lock_.held() ? lock_.target() : path_;
    if (platform::ReadBoundedInto(file, kMaxIniFileBytes, text, error) != platform::BoundedRead::Whole) {
        if (why) *why = error;
        return false;
    }
    out = CountersInText(WithoutMark(std::move(text)));
    return true;
}

bool StationCounters::CheckAtStart(std::string* why) {
    if (path_.empty()) return true;
    if (!lock_.held()) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return true;
        // Made since the program started (its first save): locked now, its counters as read then.
        const StationCounterValues before = known_;
        if (lock_.Take(path_, why) != platform::KeptLockResult::Taken) return false;
        known_ = before;
    } else if (lock_.Renew(why) != platform::KeptLockResult::Taken) {
        return false;
    }
    StationCounterValues disk;
    if (!ReadDisk(disk, why)) return false;
    if (disk == known_) return true;
    if (why) {
        std::string moved;
        if (disk.serialNum != known_.serialNum)
            moved += "SerialNum " + known_.serialNum + " is now " + disk.serialNum;
        if (disk.uid != known_.uid)
            moved += std::string(moved.empty() ? "" : ", ") + "UID " + known_.uid + " is now " + disk.uid;
        *why = "the station's counters in " + path_ +
               " were changed by another writer since this program read them (" + moved + ")";
    }
    return false;
}

bool StationCounters::Reread(std::string* why) {
    if (path_.empty()) return false;
    StationCounterValues disk;
    if (!ReadDisk(disk, why)) return false;
    known_ = disk;
    return true;
}

bool StationCounters::Save(const StationCounterValues& values, std::string* why) {
    std::string text, error;
    const std::string file = lock_.held() ? lock_.target() : path_;
    if (platform::ReadBoundedInto(file, kMaxIniFileBytes, text, error) != platform::BoundedRead::Whole) {
        if (why) *why = error;
        return false;
    }
    if (!platform::SaveFileAtomically(path_, TextWithCounters(text, values), &error)) {
        if (why) *why = error;
        return false;
    }
    known_ = values;
    return true;
}

std::string StationCounters::RecordPath() const {
    const std::string file = lock_.held() ? lock_.target() : path_;
    return (std::filesystem::path(file).parent_path() / kHandOutRecordName).string();
}

bool StationCounters::Record(std::string_view lines, std::string* why) {
    const std::string path = RecordPath();
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    const auto fail = [&](const char* what) {
        if (why) *why = path + " " + what + ": " + std::strerror(errno);
        return false;
    };
    if (fd < 0) return fail("cannot be opened");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return fail("is not a plain file");
    }
    size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return fail("cannot be written");
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return fail("cannot be synced");
    }
    ::close(fd);
    return true;
}

bool StationCounters::RecordNames(std::string_view kind, std::string_view value) const {
    if (value.empty()) return false;
    std::string text, error;
    if (platform::ReadBoundedInto(RecordPath(), kMaxRecordBytes, text, error) != platform::BoundedRead::Whole)
        return false;
    // Lines read "... SN <sn> WWN <wwn> ..."; a WWN is compared by its value (either case).
    const std::string mark = " " + std::string(kind) + " ";
    bool found = false;
    ForEachLine(text, [&](std::string_view line) {
        for (size_t at = line.find(mark); !found && at != std::string_view::npos;
             at = line.find(mark, at + 1)) {
            std::string_view rest = line.substr(at + mark.size());
            rest = rest.substr(0, rest.find_first_of(" \r\n"));
            found = kind == "WWN" ? SameName(rest, value) : rest == value;
        }
    });
    return found;
}

StationCounters& TheStationCounters() {
    static StationCounters counters;
    return counters;
}

void KeepOwnCounterLines(const std::string& path) {
    // Without a station's counters file the settings file in use holds the counters.
    const StationCounters& station = TheStationCounters();
    if (station.path().empty() || station.IsCountersFile(path)) return;
    std::string text, error;
    if (platform::ReadBoundedInto(path, kMaxIniFileBytes, text, error) != platform::BoundedRead::Whole)
        return;
    const StationCounterValues own = CountersInText(WithoutMark(std::move(text)));
    if (!own.serialNum.empty()) IniSetString("DeviceSetting", "SerialNum", own.serialNum.c_str());
    if (!own.uid.empty()) IniSetString("DeviceSetting", "UID", own.uid.c_str());
}

std::string KeepStationCountersAfterLoad(const std::string& loaded) {
    StationCounters& station = TheStationCounters();
    if (station.path().empty()) return {};
    std::string why;
    if (station.IsCountersFile(loaded)) {
        if (!station.Reread(&why))
            DebugLogPrint("Load INI: the station's counters cannot be read: %s\n", why.c_str());
        return {};
    }
    const StationCounterValues theirs{
        std::string(AP_INIState.SerialNum, strnlen(AP_INIState.SerialNum, sizeof AP_INIState.SerialNum)),
        std::string(AP_INIState.UID, strnlen(AP_INIState.UID, sizeof AP_INIState.UID))};
    const StationCounterValues& own = station.known();
    std::snprintf(AP_INIState.SerialNum, sizeof AP_INIState.SerialNum, "%s", own.serialNum.c_str());
    std::snprintf(AP_INIState.UID, sizeof AP_INIState.UID, "%s", own.uid.c_str());
    const std::string text = "The counters of " + loaded + " (SerialNum " + theirs.serialNum + ", UID " +
                             theirs.uid +
                             ") are not taken: numbers are handed out from the station's counters in " +
                             station.path() + " (SerialNum " + own.serialNum + ", UID " + own.uid + ").";
    DebugLogPrint("Load INI: %s\n", text.c_str());
    return theirs == own ? std::string() : text;
}
