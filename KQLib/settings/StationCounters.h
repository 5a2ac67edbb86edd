// The station's counters: [DeviceSetting] SerialNum and UID (the WWN counter) of the station
// folder's VARODE.ini, and nowhere else.
//
// Every copy of the program on a station, and every station that shares that file through a link,
// hands out numbers from that one file. The program locks the file itself (flock on the opened
// file, kept while the file is saved anew), reads the counters from disk at START under that lock
// and refuses to start when another writer moved them since the program read them. Save INI to
// another name and Load INI never move or rewind them: a copy keeps its own counter lines, and a
// loaded file's counters are not taken.
//
// Before the counters move, the hand-out they move past is appended to NumbersHandedOut.txt beside
// the counters file and synced, so that a number is named there even when the program is killed
// before any log line is written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/KeptFileLock.h"

inline constexpr const char* kHandOutRecordName = "NumbersHandedOut.txt";

struct StationCounterValues {
    std::string serialNum;  // [DeviceSetting] SerialNum; empty when the file has no line
    std::string uid;        // [DeviceSetting] UID
    bool operator==(const StationCounterValues&) const = default;
};

// The counters a settings file's text holds, as the settings reader reads them (ProfileIni: the
// file's own line ends, its section and key rules, the value as the run takes it).
StationCounterValues CountersInText(std::string_view text);
// The text with its [DeviceSetting] SerialNum and UID set to values by the same writer; every other
// line as it was. Empty when a value holds a line end.
std::string TextWithCounters(std::string_view text, const StationCounterValues& values);

// Why a save that leaves the counters file with saved would set its counters back from disk (the
// values it holds now), or empty. A line removed, or a value below the one on disk (compared as a
// number: leading zeros and blanks aside, either case), sets it back; names the lines.
std::string CountersSetBack(const StationCounterValues& saved, const StationCounterValues& disk);

// A number a START would hand out: its kind ("SN" or "WWN") and its text (a WWN whole).
struct HandedNumber {
    std::string kind, value;
};
// Where the record of hand-outs names a number as given: its line (counting from 1) and text.
struct RecordHit {
    HandedNumber number;
    size_t line = 0;
    std::string text;
};
// What a read of the record found: the numbers asked for that it names as given, the station
// its last hand-out was written for (its id, its counters file's real path, and that line), and
// the mark of every hand-out it holds.
struct RecordScan {
    std::vector<RecordHit> hits;
    std::string stationId, countersPath;
    size_t stationLine = 0;
    std::unordered_set<std::string> marks;
};

// One line of the record of hand-outs, as the writer puts it and as every reader takes it:
//   "<time> START planned: SerialNum a -> b, UID c -> d, mark <m>, station <id> (<counters file>)"
//       opens a hand-out that counts once "<time> START kept: ..." follows it (the counters were
//       saved; no drive is written before that line);
//   "<time> START: SerialNum a -> b, UID c -> d" opens one of a record written before hand-outs
//       were confirmed: its numbers count as given;
//   "<time> START refused: ..." takes back the hand-out above it;
//   "<time> Port(n) SN <sn> WWN <wwn>" names a port's numbers.
// The kind is the mark that follows the time stamp: the first of them in the line, since a time
// stamp holds none. What follows it (a scanned label, a counters file's path) never makes the line
// another kind.
enum class RecordLineKind { Other, Start, Planned, Kept, Refused, Port };
struct RecordLine {
    RecordLineKind kind = RecordLineKind::Other;
    std::string_view rest;  // what follows the kind's mark
    // A Start or Planned line's station (empty when it names none) and hand-out mark.
    std::string_view stationId, countersPath, mark;
};
// A line of the record (its line end already taken off).
RecordLine ReadRecordLine(std::string_view line);
// Every number a port line names, with its kind ("SN", "WWN"). A serial number may hold blanks,
// and even the WWN mark: it runs from " SN " to the line's end or to a " WWN " whose WWN (no
// blank) ends the line; each such reading is visited.
void RecordLineNumbers(const RecordLine& line,
                       const std::function<void(std::string_view kind, std::string_view value)>& visit);

// The record's lines as the writer puts them (each with its line end). A number that holds a
// control character (a line end, a NUL) or is longer than kMaxRecordedNumber cannot be recorded:
// RecordableNumber says why, and no hand-out naming it is made.
inline constexpr size_t kMaxRecordedNumber = 256;
std::string RecordableNumber(std::string_view number);
std::string RecordPlannedLine(std::string_view stamp, const StationCounterValues& before,
                              const StationCounterValues& after, std::string_view mark,
                              std::string_view stationId, std::string_view countersFile);
std::string RecordPortLine(std::string_view stamp, int port, std::string_view sn, std::string_view wwn);
std::string RecordKeptLine(std::string_view stamp);
std::string RecordRefusedLine(std::string_view stamp);

// The station's identity: [DeviceSetting] StationId of the counters file, written at its first
// hand-out and named by every hand-out of its record, so that a copy of the file (or of the whole
// station folder) is told apart from the station it was copied from.
inline constexpr const char* kStationIdKey = "StationId";
// The StationId a settings file's text holds (empty when none).
std::string StationIdInText(std::string_view text);
// A new station id: 16 hexadecimal digits from the kernel's random numbers.
std::string NewStationId();

class StationCounters {
public:
    // Locks the counters file (a link is followed and kept) and reads its counters. A file that is
    // not there yet is no refusal: it is locked once the first save made it (Open again).
    platform::KeptLockResult Open(const std::string& path, std::string* why);
    void Close();
    bool locked() const { return lock_.held(); }
    const std::string& path() const { return path_; }
    // Whether path is the counters file (its name, or the file its link leads to).
    bool IsCountersFile(const std::string& path) const;

    // The counters as the program last read or wrote them.
    const StationCounterValues& known() const { return known_; }

    // START: the lock on the file the name now leads to, and the counters read from disk; false
    // (why says which line moved) when another writer changed them since the program read them.
    bool CheckAtStart(std::string* why);
    // Why a save that leaves the counters file with saved must not be made, or empty: every save
    // of the counters file asks it first. The lock follows the name (taken again on the file the
    // name now leads to), and saved must not set the counters on disk back (CountersSetBack); a
    // file that cannot be locked or read refuses.
    std::string SaveRefusal(const StationCounterValues& saved);
    // Reads the counters from disk again and takes them as known (a Load INI of the file itself).
    bool Reread(std::string* why);
    // The counters as the file holds them now (read from disk, not taken as known).
    bool OnDisk(StationCounterValues& out, std::string* why) const { return ReadDisk(out, why); }

    // Writes values into the counters file (its two lines; every other line as on disk), unless
    // SaveRefusal refuses them. The file must be there.
    [[nodiscard]] bool Save(const StationCounterValues& values, std::string* why);
    // A whole save of the counters file wrote values.
    void Saved(const StationCounterValues& values) { known_ = values; }

    // The file the counters are in: where the name leads (every link followed) while it is locked.
    std::string CountersFile() const { return lock_.held() ? lock_.target() : path_; }
    // The record of hand-outs beside the counters file.
    std::string RecordPath() const;
    // Appends lines to the record, on a line of their own, and syncs it. False (why) when they
    // could not be kept; the record is then cut back to what it held.
    [[nodiscard]] bool Record(std::string_view lines, std::string* why);
    // Where the record names any of numbers as handed out (either case), and the station it was
    // written for, into scan. The record is read in pieces, whatever its size; false (why) when it
    // cannot be read whole. A hand-out the record takes back, or one whose counters were never
    // saved, names nothing.
    bool ScanRecord(const std::vector<HandedNumber>& numbers, RecordScan& scan, std::string* why) const;

    // The StationId the counters file holds now (empty when none, or when it cannot be read).
    std::string DiskStationId() const;
    // Why the counters file is not the one its record was written for, or empty; idToUse gets the
    // id this START hands out under (the file's, the one of a first hand-out cut short, or a new
    // one). Refused: a file carrying an id its record never names (a copy of another station's
    // file), an id other than the one the record names last, a station folder copied whole (the
    // record names another counters file that still carries the same id), and a record that lacks
    // the last hand-out this machine saw made under the id (a copy, whichever of the two was moved
    // or renamed since, or an older record put back). A what-was-seen that cannot be read refuses.
    std::string IdentityRefusal(const RecordScan& scan, std::string* idToUse) const;
    // Writes id into the counters file (when it does not hold it yet) and into the settings text.
    [[nodiscard]] bool GiveStationId(const std::string& id, std::string* why);

private:
    bool ReadDisk(StationCounterValues& out, std::string* why, std::string* id = nullptr) const;
    // Why scan's record is not the one that holds the last hand-out this machine saw under id.
    std::string SeenRefusal(const RecordScan& scan, const std::string& id) const;
    // The lock on the file the name leads to now (taken when the file was made since).
    bool FollowName(std::string* why);

    std::string path_;
    platform::KeptFileLock lock_;
    StationCounterValues known_;
};

// The stations this user's programs handed numbers out for on this machine: per station id, the
// record that holds its last hand-out and that hand-out's mark, in a file per id under
// $XDG_STATE_HOME/fenmora/stations (else ~/.local/state/fenmora/stations, the home from the
// user's entry when HOME is not set). A copy of a station folder carries the same id and the same
// record; once either hands out, the other's record lacks that hand-out's mark and it is refused,
// whichever of them was moved or renamed since.
struct StationSeen {
    std::string record, mark;  // both empty: not seen here
};
std::filesystem::path StationsSeenFolder();
// Another folder for them (tests); empty goes back to the user's.
void SetStationsSeenFolder(const std::filesystem::path& folder);
// What this machine saw last of station id. False (why) when it cannot be read.
bool ReadStationSeen(const std::string& id, StationSeen& seen, std::string* why);
[[nodiscard]] bool WriteStationSeen(const std::string& id, const StationSeen& seen, std::string* why);

// The station's counters of this program (window thread).
StationCounters& TheStationCounters();

// Why a save of text (a whole settings file) to path must not be made: for the counters file,
// StationCounters::SaveRefusal of the counters text holds; empty for every other file.
std::string CountersFileSaveRefusal(const std::string& path, std::string_view text);

// A save of the settings text to path that is not the counters file keeps path's own counter lines
// as the file holds them (the settings text then carries them): a copy saved under another name is
// never stepped by the station's runs. Nothing changes for the counters file, a new file, or when
// no counters file is open (the settings file in use then holds the counters).
void KeepOwnCounterLines(const std::string& path);

// After the settings of loaded were read into the records: the counters stay the station's. The
// records take the counters file's (read from disk again when loaded is that file itself, so a
// Load INI of it takes what an engineer wrote there). Returns what the window says when a loaded
// file's own counters were not taken; empty when there is nothing to say.
std::string KeepStationCountersAfterLoad(const std::string& loaded);
