/*
 * Keeps a station's SerialNum and UID counters from being set back, and keeps a record beside
 * their file of the numbers handed out. Opening the counters file locks it and remembers its
 * counters; a start compares the disk with them, and a save is refused if it would lower either
 * one. The record is only appended to, in marked lines that the scan later reads back to find
 * numbers already given and the station that gave them. That scan, the id in the counters file and
 * a per-user note of the last hand-out together tell a copied station folder from the real one.
 */
#include "KQLib/settings/StationCounters.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/ProfileIni.h"
#include "platform/FileRead.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kCounterSection = "DeviceSetting";
// Longest line the record of hand-outs may hold (a port line is under 100 characters).
constexpr size_t kMaxRecordLine = 64 * 1024;

// Equality apart from letter case. Leading zeros count here, unlike in CounterBelow: "00A1" and
// "a1" are different names.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

StationCounterValues CountersInText(std::string_view text) {
    // The settings reader's own rules: its line ends, sections and keys, and the value as the run
    // reads it into its records.
    ProfileIni ini;
    ini.SetText(text);
    return {ini.ReadValueAsWritten(kCounterSection, "SerialNum", ""),
            ini.ReadValueAsWritten(kCounterSection, "UID", "")};
}

std::string StationIdInText(std::string_view text) {
    ProfileIni ini;
    ini.SetText(text);
    // The id as this program writes it: an editor's blanks around it, or its digits in lower case,
    // leave it the same station's.
    std::string id = ini.ReadValueAsWritten(kCounterSection, kStationIdKey, "");
    // A value of blanks only has no first non-blank character and becomes the empty string, which
    // the callers take as "no id".
    const size_t first = id.find_first_not_of(" \t"), last = id.find_last_not_of(" \t");
    id = first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

// Starts from the file's present text and writes both counters into it. An empty result means that
// one of the two writes was turned down; Save reports it instead of writing an empty file.
std::string TextWithCounters(std::string_view text, const StationCounterValues& values) {
    ProfileIni ini;
    ini.SetText(text);
    if (!ini.WriteString(kCounterSection, "SerialNum", values.serialNum) ||
        !ini.WriteString(kCounterSection, "UID", values.uid))
        return {};
    return ini.Text();
}

namespace {

// a < b as counters: leading zeros aside, a shorter number is smaller; digits then letters, either case.
bool CounterBelow(std::string_view a, std::string_view b) {
    // Drops blanks, raises letters and strips leading zeros, so "0000" becomes the empty string
    // and is below every other number.
    const auto digits = [](std::string_view v) {
        std::string out;
        for (char c : v)
            if (c != ' ' && c != '\t') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const size_t first = out.find_first_not_of('0');
        return first == std::string::npos ? std::string() : out.substr(first);
    };
    const std::string x = digits(a), y = digits(b);
    // Length decides first: "0099" is below "100" because 2 digits are fewer than 3. At equal
    // length the characters decide, and as digits precede letters in ASCII, "9" is below "A".
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

}  // namespace

// Lists each counter that the save would move backwards; an empty result means neither. Equal or
// higher values pass, so an unchanged save is allowed.
std::string CountersSetBack(const StationCounterValues& saved, const StationCounterValues& disk) {
    std::string why;
    const auto check = [&](const char* key, const std::string& to, const std::string& now) {
        // An empty counter on disk has nothing to lose. A saved value that is empty while the disk
        // has one counts as a step back, since removing the line forgets the numbers given. With
        // "0102" on disk, "0100" is reported and "0102" or "0103" is not.
        if (now.empty() || (!to.empty() && !CounterBelow(to, now))) return;
        why += std::string(why.empty() ? "" : ", ") + "[DeviceSetting] " + key + "=" +
               (to.empty() ? "(removed)" : to) + " is behind " + now;
    };
    check("SerialNum", saved.serialNum, disk.serialNum);
    check("UID", saved.uid, disk.uid);
    return why;
}

// Drops any earlier file first, then locks the new one and remembers its counters. The lock is
// taken before the read, so that the remembered values are those of the locked file.
platform::KeptLockResult StationCounters::Open(const std::string& path, std::string* why) {
    Close();
    path_ = path;
    std::error_code ec;
    // A file that does not exist yet is no failure: Taken is returned with no lock held and empty
    // known counters, and FollowName takes the lock once the file appears. symlink_status does not
    // follow links, so a dangling link counts as existing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return platform::KeptLockResult::Taken;
    const platform::KeptLockResult taken = lock_.Take(path, why);
    if (taken != platform::KeptLockResult::Taken) return taken;
    // When the counters cannot be read the lock is given back, but the path stays set, so later
    // saves to it are still checked.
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

// equivalent() recognises one file under two names, such as a link, but needs the files to exist.
// When it does not match, the absolute normalised spellings are compared, so "/x/a/../b.ini" still
// equals "/x/b.ini" before the file is made.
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

// Reads the lock's target while the lock is held, otherwise the opened path. The outputs are
// written only after the whole file was read, so a failure leaves the caller's values as they
// were.
bool StationCounters::ReadDisk(StationCounterValues& out, std::string* why, std::string* id) const {
    std::string text, error;
    const std::string file = lock_.held() ? lock_.target() : path_;
    if (platform::ReadBoundedInto(file, kMaxIniFileBytes, text, error) != platform::BoundedRead::Whole) {
        if (why) *why = error;
        return false;
    }
    out = CountersInText(text);
    if (id) *id = StationIdInText(text);
    return true;
}

// Brings the lock in line with what the name stands for now: renewed if held, taken if the file
// has appeared since Open. A true result without a held lock means that there is no file yet, so
// callers that need its text must check for that themselves.
bool StationCounters::FollowName(std::string* why) {
    if (!lock_.held()) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return true;
        // Made since the program started (its first save): locked now, its counters as read then.
        const StationCounterValues before = known_;
        if (lock_.Take(path_, why) != platform::KeptLockResult::Taken) return false;
        known_ = before;
        return true;
    }
    return lock_.Renew(why) == platform::KeptLockResult::Taken;
}

// Stricter than SaveRefusal: any difference from the remembered counters stops the start, even a
// move forward, because another writer may have handed out the numbers between. Without a counters
// file, or before it is first made, there is nothing to compare and the start may go on.
bool StationCounters::CheckAtStart(std::string* why) {
    if (path_.empty()) return true;
    std::error_code ec;
    if (!lock_.held() && !std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return true;
    if (!FollowName(why)) return false;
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

// Returns the reason to refuse, or an empty string when the save may go ahead. The comparison is
// with the disk as it is now and not with known_, so numbers that another program gave in the
// meantime are respected as well.
std::string StationCounters::SaveRefusal(const StationCounterValues& saved) {
    if (path_.empty()) return {};
    std::string why;
    // The lock follows the name: an editor that saved the file anew gave the name another file,
    // and that file's counters are the ones a save must not set back.
    if (!FollowName(&why)) return "the counters file cannot be locked: " + why;
    StationCounterValues disk;
    std::error_code ec;
    // A file not made yet holds no counters to set back, so its first save passes. FollowName has
    // already returned true for this case without taking a lock.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return {};
    if (!ReadDisk(disk, &why)) return "the counters on disk cannot be read: " + why;
    const std::string back = CountersSetBack(saved, disk);
    if (back.empty()) return {};
    return "the station's counters in " + path_ + " would be set back (" + back +
           "); numbers already handed out would be given again";
}

// Makes the counters on disk the new baseline for CheckAtStart. On failure the earlier baseline
// stays.
bool StationCounters::Reread(std::string* why) {
    if (path_.empty()) return false;
    StationCounterValues disk;
    if (!ReadDisk(disk, why)) return false;
    known_ = disk;
    return true;
}

// Checks first, then merges the two counters into a fresh read of the file, so that other settings
// changed on disk meanwhile are not overwritten with older text. known_ moves only after the write
// succeeded; otherwise the next start would compare the disk with counters it never received.
bool StationCounters::Save(const StationCounterValues& values, std::string* why) {
    if (std::string back = SaveRefusal(values); !back.empty()) {
        if (why) *why = std::move(back);
        return false;
    }
    std::string text, error;
    const std::string file = lock_.held() ? lock_.target() : path_;
    if (platform::ReadBoundedInto(file, kMaxIniFileBytes, text, error) != platform::BoundedRead::Whole) {
        if (why) *why = error;
        return false;
    }
    const std::string saved = TextWithCounters(text, values);
    if (saved.empty()) {
        if (why) *why = "the counters hold a line end";
        return false;
    }
    if (!platform::SaveFileAtomically(path_, saved, &error)) {
        if (why) *why = error;
        return false;
    }
    known_ = values;
    return true;
}

// The record lies in the folder of the locked file, or of the opened path while no lock is held,
// so a station folder that is copied takes its record along.
std::string StationCounters::RecordPath() const {
    const std::string file = lock_.held() ? lock_.target() : path_;
    return (std::filesystem::path(file).parent_path() / kHandOutRecordName).string();
}

// Appends the lines and returns true only once they are synced to disk. A failed write or sync
// cuts the file back to its old length, so the caller can treat false as "not recorded". Lines
// must bring their own line ends.
bool StationCounters::Record(std::string_view lines, std::string* why) {
    const std::string path = RecordPath();
    // A new record is made as the counters file it belongs to is: whoever may move the counters
    // may record what they moved past (a bench shared by a group).
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // O_EXCL tells a record made here from one that was there already: only a new one gets its
    // mode set below, and an existing one is opened again with its access unchanged.
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        // Execute bits are dropped and the owner can always read and write: a counters file of
        // mode 0664 gives 0664, and one of 0440 gives 0640. If the counters file cannot be
        // examined, 0644 is used.
        mode_t mode = 0644;
        if (struct stat counters{}; ::stat(path_.c_str(), &counters) == 0)
            mode = (counters.st_mode & 0666) | 0600;
        (void)::fchmod(fd, mode);  // the umask aside: the counters file's own access
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), kFlags);
    }
    const auto fail = [&](const char* what) {
        if (why) *why = path + " " + what + ": " + std::strerror(errno);
        return false;
    };
    if (fd < 0) return fail("cannot be opened");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // fstat may have succeeded on a folder or device and left no useful errno, so one is set
        // for the message.
        errno = EINVAL;
        return fail("is not a plain file");
    }
    // A record that an earlier failure left inside a line gets its lines on a line of their own.
    std::string text;
    if (char last = '\n'; st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        text = "\n";
    text += lines;
    const auto undo = [&](const char* what) {
        // Truncating, syncing and closing can each change errno, so the cause of the failure is
        // kept across them for the message.
        const int e = errno;
        // Cut back to what the record held: no half line for the next START to glue its own to.
        if (::ftruncate(fd, st.st_size) == 0) (void)::fsync(fd);
        ::close(fd);
        errno = e;
        return fail(what);
    };
    size_t done = 0;
    while (done < text.size()) {
        // A write may accept only part of the text, so the loop goes on from the bytes done; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno; without this the message would name some
            // earlier error.
            if (n == 0) errno = ENOSPC;
            return undo("cannot be written");
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return undo("cannot be synced");
    ::close(fd);
    return true;
}

namespace {

// Writers and reader share these marks, leading blanks included. Changing one makes the lines
// already in a station's record unreadable as hand-outs.
constexpr std::string_view kStartMark = " START: ", kPlannedMark = " START planned: ",
                           kKeptMark = " START kept", kRefusedMark = " START refused", kPortMark = " Port(";
constexpr std::string_view kStationMark = ", station ", kHandOutMark = ", mark ";

// A Start or Planned line's station: "..., station <id> (<counters file>)" ending the line, the
// first such after the counters; and its hand-out mark, ", mark <m>" before it.
void StationOfLine(RecordLine& out) {
    std::string_view rest = out.rest;
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    const size_t station = rest.find(kStationMark);
    if (station == std::string_view::npos) return;
    std::string_view named = rest.substr(station + kStationMark.size());
    const size_t open = named.find(" (");
    // A line without the closing form "<id> (<path>)" names no station, and its id, path and mark
    // all stay empty.
    if (open == 0 || open == std::string_view::npos || named.back() != ')') return;
    out.stationId = named.substr(0, open);
    // The 3 stands for the " (" and the final ")". In "AB (/c/x.ini)", 13 characters long with "
    // (" at 2, the path starts at 4 and has 13 - 2 - 3 = 8 characters.
    out.countersPath = named.substr(open + 2, named.size() - open - 3);
    // The mark is sought only before the station part, so a path that contains ", mark " cannot
    // supply one.
    if (const size_t mark = rest.substr(0, station).find(kHandOutMark); mark != std::string_view::npos)
        out.mark = rest.substr(mark + kHandOutMark.size(), station - mark - kHandOutMark.size());
}

}  // namespace

// Sorts one line by its mark and keeps what follows as rest. The views in the result point into
// the given line, so they last only as long as its buffer.
RecordLine ReadRecordLine(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    struct Mark {
        std::string_view text;
        RecordLineKind kind;
    };
    constexpr Mark kMarks[] = {{kStartMark, RecordLineKind::Start},
                               {kPlannedMark, RecordLineKind::Planned},
                               {kKeptMark, RecordLineKind::Kept},
                               {kRefusedMark, RecordLineKind::Refused},
                               {kPortMark, RecordLineKind::Port}};
    // The first mark of the line is the one after its time stamp: what the writer put behind it
    // (a label, a path) may hold any of them and changes nothing.
    RecordLine out;
    size_t first = std::string_view::npos;
    // The smallest position wins, whatever the order of the table: in "<stamp> Port(3) SN X START
    // kept" the Port mark comes first, so the line is a port line with the rest "3) SN X START
    // kept". A line with no mark keeps the default kind.
    for (const Mark& m : kMarks)
        if (const size_t at = line.find(m.text); at < first) {
            first = at;
            out.kind = m.kind;
            out.rest = line.substr(at + m.text.size());
        }
    if (out.kind == RecordLineKind::Start || out.kind == RecordLineKind::Planned) StationOfLine(out);
    return out;
}

// Passes on each number that a port line may hold. A serial number can itself contain " WWN ", so
// the line can be read in two ways, and both are visited: a number found in either reading then
// counts as used. "3) SN A1 WWN 50" gives WWN "50", SN "A1" and SN "A1 WWN 50".
void RecordLineNumbers(const RecordLine& record,
                       const std::function<void(std::string_view kind, std::string_view value)>& visit) {
    if (record.kind != RecordLineKind::Port) return;
    constexpr std::string_view kSn = " SN ", kWwn = " WWN ";
    // "n) SN <sn> WWN <wwn>": the port's number, then its numbers.
    const size_t close = record.rest.find(')');
    if (close == std::string_view::npos) return;
    const std::string_view line = record.rest.substr(close + 1);
    const size_t sn = line.find(kSn);
    const size_t wwn = line.rfind(kWwn);
    std::string_view snEnd = line;  // where the serial number may end: the line's end, or its WWN
    // The last " WWN " is taken, as earlier ones may belong to the serial number. It must start no
    // earlier than the serial number's value, since in " SN WWN " both marks would share a blank.
    if (wwn != std::string_view::npos && (sn == std::string_view::npos || wwn >= sn + kSn.size())) {
        const std::string_view value = line.substr(wwn + kWwn.size());
        // A value with a blank in it is not taken as a WWN; snEnd then stays the whole line and
        // the text is read as part of the serial number.
        if (!value.empty() && value.find_first_of(" \t") == std::string_view::npos) {
            visit("WWN", value);
            snEnd = line.substr(0, wwn);
        }
    }
    // No serial number stands before the last WWN mark. One that comes after it runs to the line's
    // end; with none at all the line is done.
    if (sn == std::string_view::npos || sn > wwn) {
        if (sn != std::string_view::npos) visit("SN", line.substr(sn + kSn.size()));
        return;
    }
    if (const std::string_view value = snEnd.substr(sn + kSn.size()); !value.empty()) visit("SN", value);
    // The second reading, needed only when a WWN was split off: the serial number up to the line's
    // end.
    if (snEnd.size() != line.size()) visit("SN", line.substr(sn + kSn.size()));
}

// Returns why the number cannot be recorded, or an empty string if it can. A line end inside a
// number would split its port line, and the scan would no longer find the number whole. Blanks and
// bytes from 0x80 up are allowed.
std::string RecordableNumber(std::string_view number) {
    if (number.size() > kMaxRecordedNumber)
        return "it is longer than " + std::to_string(kMaxRecordedNumber) + " characters";
    for (unsigned char c : number)
        if (c < 0x20 || c == 0x7F) return "it holds a control character (a line end, a NUL or a tab)";
    return {};
}

// The order matters to StationOfLine: the mark comes before the station, and the counters file in
// brackets must end the line. Its numbers count as given only when a kept line follows.
std::string RecordPlannedLine(std::string_view stamp, const StationCounterValues& before,
                              const StationCounterValues& after, std::string_view mark,
                              std::string_view stationId, std::string_view countersFile) {
    return std::string(stamp) + std::string(kPlannedMark) + "SerialNum " + before.serialNum + " -> " +
           after.serialNum + ", UID " + before.uid + " -> " + after.uid + std::string(kHandOutMark) +
           std::string(mark) + std::string(kStationMark) + std::string(stationId) + " (" +
           std::string(countersFile) + ")\n";
}

// An empty number is left out with its label. Port 3 with SN "A1" and WWN "50" gives "<stamp>
// Port(3) SN A1 WWN 50", the form that RecordLineNumbers takes apart.
std::string RecordPortLine(std::string_view stamp, int port, std::string_view sn, std::string_view wwn) {
    std::string line = std::string(stamp) + std::string(kPortMark) + std::to_string(port) + ")";
    if (!sn.empty()) line += " SN " + std::string(sn);
    if (!wwn.empty()) line += " WWN " + std::string(wwn);
    return line + "\n";
}

// Confirms the planned hand-out above it: ScanRecord counts that hand-out's numbers as given once
// it meets this line.
std::string RecordKeptLine(std::string_view stamp) {
    return std::string(stamp) + std::string(kKeptMark) + ": the counters were saved\n";
}

// Takes back the hand-out above it: ScanRecord drops the port numbers gathered since its first
// line.
std::string RecordRefusedLine(std::string_view stamp) {
    return std::string(stamp) + std::string(kRefusedMark) + ": the numbers above were not handed out\n";
}

// Reads the whole record once and fills three things: which of the asked numbers were already
// given, the last station named, and all hand-out marks. Any failure to read it whole returns
// false; scan may then be partly filled and must not be used.
bool StationCounters::ScanRecord(const std::vector<HandedNumber>& numbers, RecordScan& scan,
                                 std::string* why) const {
    scan = {};
    std::vector<RecordHit>& hits = scan.hits;
    if (path_.empty()) return true;
    const std::string path = RecordPath();
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe, and O_NOFOLLOW
    // refuses a link; what is not a regular file is turned away next.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;  // nothing handed out here yet
        if (why) *why = path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (why) *why = path + " is not a plain file";
        return false;
    }
    // Read in pieces, whatever its size: a year of a station's hand-outs is read whole, and a
    // record that cannot be is a refusal, never "not given".
    std::vector<RecordHit> pending;
    // It starts as true, so port lines ahead of any start line count as given.
    bool counts = true;  // whether the open hand-out's numbers count as given
    // Ends the open hand-out. Its matches wait in pending because their worth is known only later:
    // Planned, Port, Kept gives a hit, while Planned and Port followed by the next Planned gives
    // none.
    const auto close = [&] {
        if (counts) hits.insert(hits.end(), pending.begin(), pending.end());
        pending.clear();
    };
    size_t lineNumber = 0;
    const auto take = [&](std::string_view line) {
        ++lineNumber;
        const RecordLine record = ReadRecordLine(line);
        switch (record.kind) {
            case RecordLineKind::Start:
            case RecordLineKind::Planned:
                close();
                // A plain start line counts at once; a planned one has to wait for its kept line.
                counts = record.kind == RecordLineKind::Start;
                // Later lines overwrite earlier ones, so the scan ends with the station that wrote
                // last, which IdentityRefusal compares with the counters file.
                if (!record.stationId.empty()) {
                    scan.stationId = std::string(record.stationId);
                    scan.countersPath = std::string(record.countersPath);
                    scan.stationLine = lineNumber;
                }
                // Marks are gathered from planned hand-outs too, even ones later refused: they
                // show which record this is, not which numbers were given.
                if (!record.mark.empty()) scan.marks.emplace(record.mark);
                return;
            case RecordLineKind::Kept:
                counts = true;
                return;
            case RecordLineKind::Refused:
                pending.clear();
                return;
            case RecordLineKind::Port:
                break;
            case RecordLineKind::Other:
                return;
        }
        RecordLineNumbers(record, [&](std::string_view kind, std::string_view value) {
            for (const HandedNumber& n : numbers)
                if (n.kind == kind && SameName(n.value, value))
                    pending.push_back(
                        {n, lineNumber, std::string(line.substr(0, line.find_last_not_of("\r") + 1))});
        });
    };
    // Holds the start of a line whose end lies in a later piece.
    std::string carry;
    bool crEnded = false;  // the last piece ended in a CR
    std::vector<char> buffer(1 << 16);
    off_t read = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            if (why) *why = path + " cannot be read whole: " + std::strerror(e);
            return false;
        }
        if (n == 0) break;
        read += n;
        std::string_view piece(buffer.data(), static_cast<size_t>(n));
        // Lines end as the settings reader ends them: LF, CR LF, or a CR alone (a record an editor
        // converted), so that no hand-out line hides inside another.
        if (crEnded && piece.front() == '\n') piece.remove_prefix(1);
        crEnded = false;
        for (size_t end = piece.find_first_of("\r\n"); end != std::string_view::npos;
             end = piece.find_first_of("\r\n")) {
            // A line that lies whole within one piece is taken straight from the buffer; only a
            // line that crosses pieces is put together in carry.
            if (carry.empty()) {
                take(piece.substr(0, end));
            } else {
                carry += piece.substr(0, end);
                take(carry);
                carry.clear();
            }
            size_t skip = 1;
            // CR LF is skipped as one line end; counting it as two would add a blank line and put
            // the reported line numbers off.
            if (piece[end] == '\r') {
                if (end + 1 == piece.size())
                    crEnded = true;  // an LF at the start of the next piece still belongs to this end
                else if (piece[end + 1] == '\n')
                    skip = 2;
            }
            piece.remove_prefix(end + skip);
        }
        carry += piece;
        // No line of the record is that long: a file that holds one is not a record to trust.
        if (carry.size() > kMaxRecordLine) {
            ::close(fd);
            if (why)
                *why = path + " cannot be read whole: line " + std::to_string(lineNumber + 1) +
                       " is longer than any line of the record";
            return false;
        }
    }
    ::close(fd);
    // Fewer bytes than the size seen at the open mean that the file shrank during the read, so
    // given numbers may be absent. Growth is accepted.
    if (read < st.st_size) {
        if (why) *why = path + " cannot be read whole: it ended early";
        return false;
    }
    // A last line without a line end counts like the others, and the close after it settles the
    // final hand-out, which no later start line does.
    if (!carry.empty()) take(carry);
    close();
    return true;
}

// The one instance that the save checks and the load handling share, made on first use.
StationCounters& TheStationCounters() {
    static StationCounters counters;
    return counters;
}

// The check for a caller about to save a whole settings text under some path. Paths other than the
// counters file pass at once. The counters go first because SaveRefusal also brings the lock up to
// date before the id is read.
std::string CountersFileSaveRefusal(const std::string& path, std::string_view text) {
    StationCounters& station = TheStationCounters();
    if (!station.IsCountersFile(path)) return {};
    if (std::string why = station.SaveRefusal(CountersInText(text)); !why.empty()) return why;
    // The station's id stays with its counters file through every save.
    const std::string id = station.DiskStationId(), saved = StationIdInText(text);
    // Only an id already on disk is protected, so a first id can still be added. Both sides are
    // normalised, so a change of letter case alone is no change.
    if (!id.empty() && saved != id)
        return "the save would " + std::string(saved.empty() ? "drop" : "change") + " [DeviceSetting] " +
               kStationIdKey + "=" + id + " of " + station.path();
    return {};
}

// An empty result means either that the file has no id or that it could not be read; the two are
// not told apart.
std::string StationCounters::DiskStationId() const {
    StationCounterValues values;
    std::string id;
    if (path_.empty() || !ReadDisk(values, nullptr, &id)) return {};
    return id;
}

// Compares the record with this machine's own note of the station's last hand-out. If the note
// holds mark M5 and the record beside the counters file ends at M4, the folder was copied or
// rolled back before M5, and the start is refused.
std::string StationCounters::SeenRefusal(const RecordScan& scan, const std::string& id) const {
    StationSeen seen;
    std::string why;
    if (!ReadStationSeen(id, seen, &why))
        return "what this machine saw of station " + id +
               " cannot be read, so a copy of it cannot be told apart: " + why;
    // Nothing noted for this id on this machine, or the noted mark is in the record: no objection.
    if (seen.mark.empty() || scan.marks.contains(seen.mark)) return {};
    const std::string there = std::filesystem::path(seen.record).parent_path().string();
    return RecordPath() + " lacks the last hand-out made on this machine under [DeviceSetting] " +
           kStationIdKey + "=" + id + " (mark " + seen.mark + ", recorded in " + seen.record +
           "): this station folder is a copy of the one in " + there +
           " (or an older record was put back), and both would hand out the same numbers. Run the station "
           "from " +
           there + "; to make " + std::filesystem::path(RecordPath()).parent_path().string() +
           " a station of its own, give it counters of its own range, remove its " + kStationIdKey +
           " line and its " + kHandOutRecordName + ", and start again";
}

// Decides whether counters file and record belong together; an empty result lets the hand-out go
// on. With no id in either, a new one is proposed through idToUse; with the same id in both, the
// marks and then the paths are checked. The caller still has to write a proposed id, as nothing is
// stored here.
std::string StationCounters::IdentityRefusal(const RecordScan& scan, std::string* idToUse) const {
    const std::string id = DiskStationId();
    const std::string here = CountersFile();
    const std::string record = RecordPath() + " line " + std::to_string(scan.stationLine);
    if (idToUse) *idToUse = id;
    if (scan.stationId.empty()) {
        // A file that carries an id was handed out from somewhere its record is not: a copy.
        if (!id.empty()) {
            // Where that station handed out last, when it did so on this machine.
            StationSeen seen;
            const std::string from = ReadStationSeen(id, seen, nullptr) && !seen.record.empty()
                                         ? " (that station's record is " + seen.record + ")"
                                         : std::string();
            return path_ + " carries [DeviceSetting] " + kStationIdKey + "=" + id + ", which " +
                   RecordPath() + " never names: it is a copy of another station's counters file" + from +
                   ", and both would hand out the same numbers. Give this station counters of its own "
                   "range, remove its " +
                   kStationIdKey + " line, and start again";
        }
        if (idToUse) *idToUse = NewStationId();
        return {};
    }
    if (id.empty() && scan.countersPath == here) {
        if (idToUse) *idToUse = scan.stationId;  // its first hand-out was cut short: the file takes its id
        return {};
    }
    // This also catches a file without an id at another path than the one the record names; only
    // at the same path may it take over the record's id.
    if (id != scan.stationId)
        return path_ + " carries " +
               (id.empty() ? "no station id" : "[DeviceSetting] " + std::string(kStationIdKey) + "=" + id) +
               ", but " + record + " was written for station " + scan.stationId + " (" + scan.countersPath +
               "): it is not the counters file this record belongs to";
    if (std::string seen = SeenRefusal(scan, id); !seen.empty()) return seen;
    // The same id at another path is either a move or a copy. If the old path still has a readable
    // file with this id, it is a copy and is refused; if that file is gone or carries another id,
    // the folder was moved and passes.
    if (scan.countersPath != here) {
        std::error_code ec;
        std::string otherId;
        StationCounterValues other;
        // A bare object without a lock, so that ReadDisk reads the other file by its path and
        // leaves this station's lock alone.
        StationCounters probe;
        probe.path_ = scan.countersPath;
        if (std::filesystem::exists(scan.countersPath, ec) && probe.ReadDisk(other, nullptr, &otherId) &&
            otherId == id)
            return path_ + " and " + scan.countersPath + " both carry [DeviceSetting] " + kStationIdKey +
                   "=" + id + " (" + record +
                   "): the station folder was copied, and both would hand out the same "
                   "numbers. Give the copy counters of its own range, remove its " +
                   kStationIdKey + " line and its " + kHandOutRecordName + ", and start again";
    }
    return {};
}

namespace {

struct SeenOverride {
    std::mutex mutex;
    std::filesystem::path folder;
};
SeenOverride& TheSeenOverride() {
    static SeenOverride o;
    return o;
}

// The file of station id: its name keeps only what a file name may (an id an editor mangled
// still names one file).
std::filesystem::path SeenFile(const std::string& id) {
    return StationsSeenFolder() / (platform::SafeFileNamePart(id) + ".seen");
}

// The writer and the reader of the note share these labels; the line break belongs to the second
// one.
constexpr std::string_view kSeenMark = "Mark=", kSeenRecord = "\nRecord=";
constexpr const char* kNoSeenFolder =
    "neither XDG_STATE_HOME, HOME nor the user's entry names a folder to keep the stations seen in";

}  // namespace

std::filesystem::path StationsSeenFolder() {
    {
        SeenOverride& o = TheSeenOverride();
        std::lock_guard g(o.mutex);
        if (!o.folder.empty()) return o.folder;
    }
    // Only an absolute path is accepted; an empty or relative value falls through to HOME.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state && state[0] == '/')
        return std::filesystem::path(state) / "fenmora" / "stations";
    std::string home;
    if (const char* named = std::getenv("HOME"); named && named[0] == '/') home = named;
    // A service started without HOME (a system unit with no User=) still has a user with a home.
    if (home.empty()) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16 * 1024);
        // The call can succeed without finding an entry, so found is tested as well as the result.
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    // An empty path tells the callers that there is no folder; reading and writing a note then
    // fail with kNoSeenFolder.
    if (home.empty()) return {};
    return std::filesystem::path(home) / ".local" / "state" / "fenmora" / "stations";
}

// An empty folder removes the override, and the environment decides again.
void SetStationsSeenFolder(const std::filesystem::path& folder) {
    SeenOverride& o = TheSeenOverride();
    std::lock_guard g(o.mutex);
    o.folder = folder;
}

// True with empty fields means that this machine has noted nothing for the id, while false means
// that a note could not be read. SeenRefusal relies on the difference: it refuses in the second
// case only.
bool ReadStationSeen(const std::string& id, StationSeen& seen, std::string* why) {
    seen = {};
    if (StationsSeenFolder().empty()) {
        if (why) *why = kNoSeenFolder;
        return false;
    }
    const std::filesystem::path file = SeenFile(id);
    // Nothing seen yet (neither the file nor its folder is there); anything else must read.
    std::error_code ec;
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
        return true;
    std::string text, error;
    if (platform::ReadBoundedInto(file, 64 * 1024, text, error) != platform::BoundedRead::Whole) {
        if (why) *why = error;
        return false;
    }
    // "Mark=<m>\nRecord=<the record's path, to the end>": a path may hold anything.
    const size_t record = text.find(kSeenRecord);
    if (!text.starts_with(kSeenMark) || record == std::string::npos) {
        if (why) *why = file.string() + " is not a station seen by this program";
        return false;
    }
    // In "Mark=AB\nRecord=/r" the second label starts at 7, so the mark has 7 - 5 = 2 characters,
    // "AB", and the rest after the label is the path "/r".
    seen.mark = text.substr(kSeenMark.size(), record - kSeenMark.size());
    seen.record = text.substr(record + kSeenRecord.size());
    return true;
}

bool WriteStationSeen(const std::string& id, const StationSeen& seen, std::string* why) {
    const std::filesystem::path folder = StationsSeenFolder();
    std::error_code ec;
    // The error code is tested and not the return value, because create_directories returns false
    // for a folder that is already there.
    if (folder.empty() || (std::filesystem::create_directories(folder, ec), ec)) {
        if (why)
            *why = folder.empty() ? std::string(kNoSeenFolder)
                                  : folder.string() + " cannot be made: " + ec.message();
        return false;
    }
    std::string error;
    if (!platform::SaveFileAtomically(
            SeenFile(id).string(),
            std::string(kSeenMark) + seen.mark + std::string(kSeenRecord) + seen.record, &error)) {
        if (why) *why = error;
        return false;
    }
    return true;
}

// Puts the id into both the settings text in memory and the counters file. The file is read afresh
// and only this key is set, so its counters stay as they are on disk; no write is made when it
// already carries the id.
bool StationCounters::GiveStationId(const std::string& id, std::string* why) {
    // The settings text carries it too, so that the window's saves keep it.
    IniSetString(kCounterSection, kStationIdKey, id.c_str());
    if (DiskStationId() == id) return true;
    std::string text, error;
    const std::string file = lock_.held() ? lock_.target() : path_;
    if (platform::ReadBoundedInto(file, kMaxIniFileBytes, text, error) != platform::BoundedRead::Whole) {
        if (why) *why = error;
        return false;
    }
    ProfileIni ini;
    ini.SetText(text);
    if (!ini.WriteString(kCounterSection, kStationIdKey, id) ||
        !platform::SaveFileAtomically(path_, ini.Text(), &error)) {
        if (why) *why = path_ + ": the station id cannot be written: " + error;
        return false;
    }
    return true;
}

std::string NewStationId() {
    unsigned char bytes[8] = {};
    std::string out;
    // A short read counts as a failure too, since part of the bytes would still be zero.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's random numbers: the time and the process make it unique enough here.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count() ^ (::getpid() << 16);
        std::memcpy(bytes, &now, sizeof bytes);
    }
    char hex[3];
    // Two upper-case digits a byte, with leading zeros, give 16 characters. Upper case matches
    // what StationIdInText returns, so a written id compares equal when read back.
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out;
}

// For a settings file that is not the station's counters file, puts that file's own counters and
// id back into the settings text, so that a save to it does not replace them with the station's.
// Values the file lacks are left alone, and an unreadable file changes nothing.
void KeepOwnCounterLines(const std::string& path) {
    // Without a station's counters file the settings file in use holds the counters.
    const StationCounters& station = TheStationCounters();
    if (station.path().empty() || station.IsCountersFile(path)) return;
    std::string text, error;
    if (platform::ReadBoundedInto(path, kMaxIniFileBytes, text, error) != platform::BoundedRead::Whole)
        return;
    const StationCounterValues own = CountersInText(text);
    if (!own.serialNum.empty()) IniSetString("DeviceSetting", "SerialNum", own.serialNum.c_str());
    if (!own.uid.empty()) IniSetString("DeviceSetting", "UID", own.uid.c_str());
    if (const std::string id = StationIdInText(text); !id.empty())
        IniSetString(kCounterSection, kStationIdKey, id.c_str());
}

// After a settings file was loaded, makes the run use the station's counters and not the loaded
// ones. Returns a message for the user when the two differ, otherwise an empty string.
std::string KeepStationCountersAfterLoad(const std::string& loaded) {
    StationCounters& station = TheStationCounters();
    if (station.path().empty()) return {};
    std::string why;
    if (station.IsCountersFile(loaded)) {
        // The loaded file is the counters file itself, so its values become the new baseline;
        // without this the next start would take them for another writer's change.
        if (!station.Reread(&why))
            DebugLogPrint("Load INI: the station's counters cannot be read: %s\n", why.c_str());
        return {};
    }
    // Copied before the fields are overwritten below, for the message. strnlen stops at the
    // field's size in case the text fills it without a terminator.
    const StationCounterValues theirs{
        std::string(AP_INIState.SerialNum, strnlen(AP_INIState.SerialNum, sizeof AP_INIState.SerialNum)),
        std::string(AP_INIState.UID, strnlen(AP_INIState.UID, sizeof AP_INIState.UID))};
    const StationCounterValues& own = station.known();
    // The settings text keeps the station's id, not the loaded file's: a save of it to the
    // counters file keeps the station's.
    if (const std::string id = station.DiskStationId(); !id.empty())
        IniSetString(kCounterSection, kStationIdKey, id.c_str());
    // snprintf cuts a counter that is too long for the field and always ends it with a zero byte.
    std::snprintf(AP_INIState.SerialNum, sizeof AP_INIState.SerialNum, "%s", own.serialNum.c_str());
    std::snprintf(AP_INIState.UID, sizeof AP_INIState.UID, "%s", own.uid.c_str());
    const std::string text = "The counters of " + loaded + " (SerialNum " + theirs.serialNum + ", UID " +
                             theirs.uid +
                             ") are not taken: numbers are handed out from the station's counters in " +
                             station.path() + " (SerialNum " + own.serialNum + ", UID " + own.uid + ").";
    DebugLogPrint("Load INI: %s\n", text.c_str());
    // The log gets the line on each such load; the caller gets it only when the loaded counters
    // really differ.
    return theirs == own ? std::string() : text;
}
