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

#include <string>
#include <string_view>
#include <vector>

#include "platform/KeptFileLock.h"

inline constexpr const char* kHandOutRecordName = "NumbersHandedOut.txt";

struct StationCounterValues {
    std::string serialNum;  // [DeviceSetting] SerialNum; empty when the file has no line
    std::string uid;        // [DeviceSetting] UID
    bool operator==(const StationCounterValues&) const = default;
};

// The counters an INI text holds (its [DeviceSetting] lines; names case-insensitive, values trimmed).
StationCounterValues CountersInText(std::string_view text);
// The text with its [DeviceSetting] SerialNum and UID lines set to values (every line of the key,
// a missing line added at the section's end, a missing section added); every other line as it was.
std::string TextWithCounters(std::string_view text, const StationCounterValues& values);

// Why a save that leaves the counters file with saved would set its counters back from disk (the
// values it holds now), or empty. A line removed, or a value below the one on disk (compared as a
// number: leading zeros aside, either case), sets it back; names the lines.
std::string CountersSetBack(const StationCounterValues& saved, const StationCounterValues& disk);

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
    // Reads the counters from disk again and takes them as known (a Load INI of the file itself).
    bool Reread(std::string* why);
    // The counters as the file holds them now (read from disk, not taken as known).
    bool OnDisk(StationCounterValues& out, std::string* why) const { return ReadDisk(out, why); }

    // Writes values into the counters file (its two lines; every other line as on disk). The file
    // must be there.
    [[nodiscard]] bool Save(const StationCounterValues& values, std::string* why);
    // A whole save of the counters file wrote values.
    void Saved(const StationCounterValues& values) { known_ = values; }

    // The record of hand-outs beside the counters file.
    std::string RecordPath() const;
    // Appends lines to the record and syncs it. False (why) when they could not be kept.
    [[nodiscard]] bool Record(std::string_view lines, std::string* why);
    // Whether the record names value as a given serial number ("SN") or WWN ("WWN").
    bool RecordNames(std::string_view kind, std::string_view value) const;

private:
    bool ReadDisk(StationCounterValues& out, std::string* why) const;

    std::string path_;
    platform::KeptFileLock lock_;
    StationCounterValues known_;
};

// The station's counters of this program (window thread).
StationCounters& TheStationCounters();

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
