/*
 * Keeps the chosen pattern names in a fixed row of slots and carries a finished choice into and
 * out of AP_INIState. Names enter through Check, Keep or Restore, which pass over a name already
 * held, so a name sits in one slot at most, and Uncheck can leave a gap that the next Check fills.
 * StoreDramChoice tests the whole choice before its first write, and StoredDramChoice rebuilds the
 * strings from the fixed character fields.
 */
#include "KQLib/forms/DramPattern.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"

bool PatternSlots::Check(const std::string& name, std::string* message) {
    if (Holds(name)) return true;
    if (name.size() > kMaxPatternNameChars) {
        *message =
            StrFormat("The file name %s is longer than %zu characters.", name.c_str(), kMaxPatternNameChars);
        return false;
    }
    for (std::string& s : slots_) {
        if (s.empty()) {
            s = name;
            return true;
        }
    }
    *message = StrFormat("Selected .pat Files over %d!!", kMaxSelectedPatterns);
    return false;
}

void PatternSlots::Uncheck(const std::string& name) {
    for (std::string& s : slots_)
        if (s == name) s.clear();
}

void PatternSlots::Restore(const PatternSlotTexts& stored, const std::vector<std::string>& files) {
    slots_ = {};
    Keep(stored, files);
}

// Slots fill in index order, so one displaced name can displace the next. With stored A, B, C and
// X already in slot 0, A moves to slot 1, B finds that taken and goes to slot 2, and C ends in
// slot 3.
void PatternSlots::Keep(const PatternSlotTexts& stored, const std::vector<std::string>& files) {
    for (size_t j = 0; j < stored.size(); ++j) {
        const std::string& name = stored[j];
        if (name.empty() || Holds(name) || std::find(files.begin(), files.end(), name) == files.end())
            continue;
        if (slots_[j].empty()) {
            slots_[j] = name;
        } else {
            std::string ignored;
            Check(name, &ignored);
        }
    }
}

int PatternSlots::count() const {
    int n = 0;
    for (const std::string& s : slots_) n += !s.empty();
    return n;
}

bool PatternSlots::Holds(const std::string& name) const {
    for (const std::string& s : slots_)
        if (!name.empty() && s == name) return true;
    return false;
}

namespace {

// The whole text must be digits: from_chars skips no blanks and takes no plus sign, and "12x"
// stops at the x, short of e. 4294967296 comes back as out of range.
bool DecimalU32(const std::string& text, u32* out) {
    const char* b = text.data();
    const char* e = b + text.size();
    const auto [end, ec] = std::from_chars(b, e, *out);
    return !text.empty() && ec == std::errc() && end == e;
}

// Clearing the full field first removes the tail of a longer earlier text, and copying at most
// size - 1 bytes keeps a final zero. size must be at least 1, or size - 1 wraps.
void Put(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

const char* ModeText(DramMode m) {
    switch (m) {
        case DramMode::Circle:
            return "Circle";
        case DramMode::Minute:
            return "Minute";
        default:
            return "Normal";
    }
}

}  // namespace

bool StoreDramChoice(const DramChoice& c, std::string* message) {
    if (c.mode == DramMode::None) {
        *message = "Please Select A Mode.";
        return false;
    }
    bool any = false;
    for (const std::string& s : c.patterns) {
        any |= !s.empty();
        if (s.size() > kMaxPatternNameChars) {
            *message =
                StrFormat("The file name %s is longer than %zu characters.", s.c_str(), kMaxPatternNameChars);
            return false;
        }
    }
    if ((c.mode == DramMode::Minute || c.mode == DramMode::Circle) && !any) {
        *message = "Please Select .pat File(s)";
        return false;
    }
    if (c.folder.size() > kMaxPatternFolderChars) {
        *message = StrFormat("The folder %s is longer than %zu characters.", c.folder.c_str(),
                             kMaxPatternFolderChars);
        return false;
    }
    u32 minutes = 0, cycles = 0;
    // Both numbers are parsed in whichever mode is set, so an unreadable minutes text also stops a
    // Normal choice.
    if (!DecimalU32(c.minutes, &minutes)) {
        *message = "'" + c.minutes + "' is not a valid integer value (Set Minute :).";
        return false;
    }
    // DramTestCycles is stored through a cast to one byte, so 256 would become 0 without this
    // limit.
    if (!DecimalU32(c.cycles, &cycles) || cycles > 255) {
        *message = "'" + c.cycles + "' is not a number of cycles from 0 to 255 (Set Cirde :).";
        return false;
    }
    auto& s = AP_INIState;
    Put(s.DramPatFolder, sizeof s.DramPatFolder, c.folder);
    for (size_t j = 0; j < c.patterns.size(); ++j)
        Put(s.DramPatFile[j], sizeof s.DramPatFile[j], c.patterns[j]);
    Put(s.DramTestMode, sizeof s.DramTestMode, ModeText(c.mode));
    s.DramTestMinutes = minutes;
    s.DramTestCycles = static_cast<u8>(cycles);
    return true;
}

DramChoice StoredDramChoice() {
    const auto& s = AP_INIState;
    DramChoice c;
    // strnlen stops at the end of the field, so a field filled to its last byte without a zero is
    // still read within bounds.
    c.folder.assign(s.DramPatFolder, strnlen(s.DramPatFolder, sizeof s.DramPatFolder));
    for (size_t j = 0; j < c.patterns.size(); ++j)
        c.patterns[j].assign(s.DramPatFile[j], strnlen(s.DramPatFile[j], sizeof s.DramPatFile[j]));
    const std::string mode(s.DramTestMode, strnlen(s.DramTestMode, sizeof s.DramTestMode));
    c.mode = mode == "Circle" ? DramMode::Circle : mode == "Minute" ? DramMode::Minute : DramMode::Normal;
    c.minutes = std::to_string(s.DramTestMinutes);
    c.cycles = std::to_string(s.DramTestCycles);
    return c;
}

void StoreDramModeNormal() {
    Put(AP_INIState.DramTestMode, sizeof AP_INIState.DramTestMode, ModeText(DramMode::Normal));
}
