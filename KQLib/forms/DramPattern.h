// "Test Sequence Setting", without its window: up to 20 DRAM test pattern files chosen by slot,
// a run mode ("Normal", "Circle" with cycles, "Minute" with minutes), checked whole before any of
// it is stored in the settings record (in memory only).
#pragma once

#include <array>
#include <string>
#include <vector>

inline constexpr int kMaxSelectedPatterns = 20;
inline constexpr size_t kMaxPatternNameChars = 29;
inline constexpr size_t kMaxPatternFolderChars = 199;

using PatternSlotTexts = std::array<std::string, kMaxSelectedPatterns>;

// The slots: a checked file takes the first free slot, an unchecked one frees its slot (the others
// keep theirs).
class PatternSlots {
public:
    // False with the message when all 20 slots are taken or the name does not fit its field.
    bool Check(const std::string& name, std::string* message);
    void Uncheck(const std::string& name);
    void Clear() { slots_ = {}; }
    // The stored names that are files of the folder (exact, case-sensitive), each in its slot.
    void Restore(const PatternSlotTexts& stored, const std::vector<std::string>& files);
    // As Restore, on top of what is chosen: a stored name not yet chosen takes its stored slot, or
    // the first free one when that slot is taken; with no slot free it is left out.
    void Keep(const PatternSlotTexts& stored, const std::vector<std::string>& files);
    const PatternSlotTexts& chosen() const { return slots_; }
    int count() const;
    bool Holds(const std::string& name) const;

private:
    PatternSlotTexts slots_{};
};

enum class DramMode { None, Normal, Circle, Minute };

struct DramChoice {
    std::string folder;
    PatternSlotTexts patterns{};
    DramMode mode = DramMode::Normal;
    std::string minutes = "0";  // "Set Minute :"
    std::string cycles = "0";   // "Set Cirde :"
};

// Done: everything checked first (a mode chosen; a pattern in Minute and Circle mode; minutes a
// decimal number of 32 bits; cycles 0 to 255; the folder and names within their fields). Only
// then is all of it stored in AP_INIState; otherwise false with the message and nothing stored.
[[nodiscard]] bool StoreDramChoice(const DramChoice& choice, std::string* message);
// The stored choice, as Done left it.
DramChoice StoredDramChoice();
// The stored folder is gone: the stored mode falls back to "Normal" (the rest stays).
void StoreDramModeNormal();
