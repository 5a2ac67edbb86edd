// Key tables: a settings section is read (and written) by walking a table of its keys, each
// naming its getter, the field that receives it and its default. Adding a section is a matter of
// writing its table.
#pragma once

#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/IniText.h"

enum class IniGetter : u8 {
    Int,       // IniGetInt, decimal
    Hex,       // IniGetHex, "0x" and hexadecimal digits
    HexOrDec,  // IniGetHexOrDec
    Int64,     // IniGetInt64
    String,    // IniGetString into a char[n] field
};

// A field of a record: where it is, how wide, whether signed (numbers) or its size (texts).
struct IniField {
    void* ptr = nullptr;
    u16 size = 0;  // bytes of a number (1, 2, 4, 8), or of a text field
    bool isSigned = false;
    bool isText = false;

    static IniField Of(u8& f) { return {&f, 1, false, false}; }
    static IniField Of(i8& f) { return {&f, 1, true, false}; }
    static IniField Of(u16& f) { return {&f, 2, false, false}; }
    static IniField Of(i16& f) { return {&f, 2, true, false}; }
    static IniField Of(u32& f) { return {&f, 4, false, false}; }
    static IniField Of(i32& f) { return {&f, 4, true, false}; }
    static IniField Of(u64& f) { return {&f, 8, false, false}; }
    static IniField Of(i64& f) { return {&f, 8, true, false}; }
    template <size_t N>
    static IniField Of(char (&f)[N]) {
        static_assert(N <= 0xFFFF);
        return {f, static_cast<u16>(N), false, true};
    }

    // Stores the low bits of v that fit the field.
    void Store(i64 v) const;
    // The field's value, sign-extended for signed fields.
    i64 Load() const;
    char* Text() const { return static_cast<char*>(ptr); }
};

// How a writer formats a number. Plain: "%d" of the field's value (unsigned for u8 and u16,
// signed for 32-bit fields), unsigned decimal for 64-bit fields, "0x%X" for hex keys.
enum class IniWriteForm : u8 {
    Plain,
    Signed16,  // "%d" of the field taken as a signed 16-bit number
    Hex4,      // "0x%04X"
    Hex8,      // "0x%08X"
};

struct IniKeyDef {
    const char* key;
    IniGetter getter;
    IniField field;
    i64 def = 0;
    const char* defText = "";
    IniWriteForm form = IniWriteForm::Plain;
    // Written only when the field is not empty (texts) or not zero (numbers); otherwise the
    // file's line stays as it was.
    bool writeOnlyIfSet = false;
    // A text too long for its field is refused (with a message) instead of being cut (TextKey sets
    // this for every text key): the field takes the default (or refusedText when set), the key
    // stands refused (RefusedIniKey) and the file's line is kept on saving. Every text with a
    // character outside ASCII, and every number that its getter cannot read whole (an empty value,
    // a remark after it) or that its values do not hold, is refused the same way.
    bool refuseTooLong = false;
    const char* refusedText = nullptr;
    // The values a number key holds when they are fewer than its field and the writer's form give:
    // lo to hi (limited), the values of a choice (bit v of choices for the value v, 0 to 63), or
    // the bits that mean something (usedBits). The default is always held.
    bool limited = false;
    i64 lo = 0;
    i64 hi = 0;
    u64 choices = 0;
    u64 usedBits = 0;
    // A text written into a drive or compared with what a drive carries: an empty value, one in
    // quotes, one with a remark after it (";" or a blank and "#") or with blanks around it is
    // refused rather than written or compared as it stands.
    bool identity = false;
    // A file or folder name: a remark after it (a blank and ";", "//" or "#") or a control character
    // (a TAB, a form feed) would become part of the name, so that another file would be opened.
    bool path = false;
    // runUses, when set, says whether the run about to start reads the key at all: a refusal of a
    // key the run does not read does not stop it. Without it every run reads the key.
    bool (*runUses)() = nullptr;

    IniKeyDef WrittenAs(IniWriteForm f) const {
        IniKeyDef k = *this;
        k.form = f;
        return k;
    }
    IniKeyDef WrittenOnlyIfSet() const {
        IniKeyDef k = *this;
        k.writeOnlyIfSet = true;
        return k;
    }
    IniKeyDef RefusingTooLong(const char* useInstead = nullptr) const {
        IniKeyDef k = *this;
        k.refuseTooLong = true;
        k.refusedText = useInstead;
        return k;
    }
    IniKeyDef Within(i64 low, i64 high) const {
        IniKeyDef k = *this;
        k.limited = true;
        k.lo = low;
        k.hi = high;
        return k;
    }
    // The values the key's control offers (each 0 to 63).
    IniKeyDef OneOf(std::initializer_list<int> values) const {
        IniKeyDef k = *this;
        for (int v : values) k.choices |= u64{1} << v;
        return k;
    }
    IniKeyDef UsingBits(u64 mask) const {
        IniKeyDef k = *this;
        k.usedBits = mask;
        return k;
    }
    IniKeyDef Identity() const {
        IniKeyDef k = *this;
        k.identity = true;
        return k;
    }
    IniKeyDef Path() const {
        IniKeyDef k = *this;
        k.path = true;
        return k;
    }
    IniKeyDef ReadOnlyWhen(bool (*whenRunUses)()) const {
        IniKeyDef k = *this;
        k.runUses = whenRunUses;
        return k;
    }
};

// Table helpers: IniKeyDef{ "Key", IniGetter::Int, IniField::Of(rec.Field), 10 }.
template <typename T>
IniKeyDef IntKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Int, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
template <typename T>
IniKeyDef HexKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Hex, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
template <typename T>
IniKeyDef HexOrDecKey(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::HexOrDec, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
template <typename T>
IniKeyDef Int64Key(const char* key, T& field, i64 def = 0) {
    return {key, IniGetter::Int64, IniField::Of(field), def, "", IniWriteForm::Plain, false, false};
}
// A text longer than its field is refused, never cut (see refuseTooLong).
template <size_t N>
IniKeyDef TextKey(const char* key, char (&field)[N], const char* def = "") {
    return {key, IniGetter::String, IniField::Of(field), 0, def, IniWriteForm::Plain, false, true};
}

// Hooks of a section reader around single keys (every key of the table is passed to them).
struct IniReadHooks {
    // False: the key is not read and its field keeps its value.
    std::function<bool(const IniKeyDef&)> before;
    // Runs after the key was read: values derived from it.
    std::function<void(const IniKeyDef&)> after;
};

// Builds, once, the index by name that WriteIniKeysInOrder uses for a table that lives as long as
// the program (KeyTableOf's); other tables are indexed at each write.
void KeepKeyTableIndex(std::span<const IniKeyDef> table);

// The table a builder gives, built once for each program variant: a read and a save walk every
// section's table, and a table differs only by the variant (its fields are the records', its
// defaults fixed). Safe to call from any thread.
template <std::vector<IniKeyDef> (*Build)()>
std::span<const IniKeyDef> KeyTableOf() {
    static std::vector<IniKeyDef> tables[2];
    static std::once_flag built[2];
    const size_t v = CurrentProgramVariant() == ProgramVariant::Rewrite ? 1 : 0;
    std::call_once(built[v], [v] {
        tables[v] = Build();
        KeepKeyTableIndex(tables[v]);
    });
    return tables[v];
}

// Reads one key into its field from the given text. A value that is not used as it stands (a
// number its getter cannot read whole, one its field or its values do not hold, a text with a
// character outside ASCII, a text too long where the key refuses that, an identity text that is
// empty, quoted, remarked or blank-padded) is noted (NoteIniValue), the field takes the default,
// the key stands refused, stopping START unless it only changes what the window shows, and the
// file's line is kept on saving. A key read whole lifts its refusal.
void ReadIniKey(const char* section, const IniKeyDef& k, IniTextId text);
// Reads every key of the table, in table order.
void ReadIniKeys(const char* section, std::span<const IniKeyDef> keys, IniTextId text,
                 const IniReadHooks& hooks = {});

// The field's value as the writer sets it (see IniWriteForm; texts as they stand).
std::string IniKeyValueText(const IniKeyDef& k);
// Writes one key from its field into the settings text.
void WriteIniKey(const char* section, const IniKeyDef& k);
void WriteIniKeys(const char* section, std::span<const IniKeyDef> keys);
// Writes the keys named in order, each from the first entry of the table with its name.
void WriteIniKeysInOrder(const char* section, std::span<const IniKeyDef> table,
                         std::span<const char* const> order);
// The first entry of the table named key, or nullptr.
const IniKeyDef* FindIniKey(std::span<const IniKeyDef> table, const char* key);

// Values of the settings file that are not used as they stand. While an IniReadNotes lives (a read
// of the whole file), each note becomes a line of the one message its owner shows at the end;
// without one a note is shown at once (ShowSettingsWarning).
void NoteIniValue(const std::string& line);
class IniReadNotes {
public:
    IniReadNotes();
    ~IniReadNotes();
    IniReadNotes(const IniReadNotes&) = delete;
    IniReadNotes& operator=(const IniReadNotes&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }
    void Add(std::string line) { lines_.push_back(std::move(line)); }

private:
    std::vector<std::string> lines_;
    IniReadNotes* outer_ = nullptr;
};

// Shows the notes of a read, when there are any, as one settings warning: the heading, a line per
// note, and the closing.
void ShowIniReadNotes(const std::string& heading, const IniReadNotes& notes, const std::string& closing);

// The file's line of [section] key is kept by the writers while the key's value, in the writer's
// form, is still written: what was used instead of a refused value. Another value is written (and
// the line no longer kept). A key whose refusal stands (below) keeps its line whatever its field
// holds.
void KeepIniLineWhile(const char* section, const char* key, std::string written);
void ForgetKeptIniLine(const char* section, const char* key);
// A kept line stays kept while the field holds written instead (a default the tool put in place of
// the stand-in); nothing happens for a line not kept.
void MoveKeptIniLine(const char* section, const char* key, std::string written);
// Whether the writer leaves the line of [section] key alone for this value.
bool IniLineKept(const char* section, const char* key, const std::string& written);
// The name under which a section's header line stands refused (a line that opens with "[" but is
// no header on its own): while it stands, no line of that section is written.
inline constexpr const char* kIniHeaderRefusal = "header";
// The name under which a section that a run reads stands refused when the file lacks it or holds it
// under a name no reader takes.
inline constexpr const char* kIniSectionRefusal = "section";
// A new settings file: no line of the last one is kept, and none of its refusals stands.
void ForgetKeptIniLines();

// Keys whose value changes nothing but what the window shows: a refused value of one of them takes
// its default and is named, and the run goes on. Every other key's refusal stops START. One list,
// each entry with the reason it harms nothing.
struct ShownOnlyKey {
    const char* section;
    const char* key;
    const char* why;
};
std::span<const ShownOnlyKey> KeysThatOnlyChangeWhatIsShown();
bool OnlyChangesWhatIsShown(const char* section, const char* key);

// Refusals that stop START. Every key (but those above) that the last read of its file refused is
// recorded with its line as the file holds it, the reason and the field that took the stand-in.
// A refusal is a state of the key, not a comparison of values: it stands until the key is read
// again (a new file, or the same file read again) or the operator enters a value for the field in
// the window (LiftRefusalsOfEnteredField). Nothing the tool does to the field meanwhile (padding,
// cutting, a value derived from it) lifts it, and while it stands no writer saves the field over
// any line (IniFieldHoldsRefusedValue).
struct RefusedIniKey {
    std::string section;
    std::string key;
    int lineNumber = 0;                   // in the file, from 1
    std::string line;                     // the line as the file holds it
    std::string reason;                   // what is wrong with it, as the read's note says
    const void* field = nullptr;          // the field that took the stand-in; nullptr when none
    bool (*runUses)() = nullptr;          // see IniKeyDef::runUses
    IniTextId text = IniTextId::Setting;  // the file's text that holds the line
};
void StopStartWhileRefused(const char* section, const char* key, std::string reason,
                           const void* field = nullptr, bool (*runUses)() = nullptr,
                           IniTextId text = IniTextId::Setting);
void ForgetRefusalStoppingStart(const char* section, const char* key);
// A file of that text read again: its refusals go (the parameter file, chosen anew).
void ForgetRefusalsStoppingStart(IniTextId text);
// The operator entered a value in the window for the field at ptr: the refusals of the keys whose
// field that is go, and their lines are written again at the next save.
void LiftRefusalsOfEnteredField(const void* ptr);
// Fields that hold values worked out from a file's values (the parameter file's figures): while a
// refusal of that file stands, none of them is saved over any line.
void HoldFieldsWhileRefused(IniTextId text, std::vector<const void*> fields);
// Whether the field at ptr holds a stand-in for a refused value, or a value worked out from one.
bool IniFieldHoldsRefusedValue(const void* ptr);
// The refusals that still stand for the run about to start, one line each, the settings file's
// own (a file read only in part) first:
// [FlashSetting] DieReMap, line 14 "DieReMap=00,ZZ": holds ...
std::vector<std::string> RefusalsStoppingStart();
// Those of one file's text (the file read only in part first): what its reader's message names as
// stopping a run.
std::vector<std::string> RefusalsStoppingStart(IniTextId text);
// Every recorded refusal (tests, the start message).
std::vector<RefusedIniKey> RecordedRefusalsStoppingStart();

// Lines of a file's sections that no reader reads as written: a key written again with another
// value (the reader takes the first, the engineer may have meant either), a name with a character
// outside ASCII (a no-break space pasted before the "="), which no key answers to so that the key's
// default would stand in, and a line that opens with "[" but is no header on its own, whose keys
// would take their defaults (kIniHeaderRefusal). sectionRead gives the section's name as its
// reader reads it, or nullptr for a section nobody reads. Sections and keys written twice (in any
// letter case, indented or not) are noted (NoteIniValue) with both lines, as is every line returned.
struct IniLineNotRead {
    std::string section;
    std::string key;
    std::string reason;
    const void* field = nullptr;  // the field of the key it was meant for, when known
    bool (*runUses)() = nullptr;  // see IniKeyDef::runUses: whether the run reads its section
    // For a key written in another section than its own: the section whose key it names (a run
    // that reads either is stopped by it).
    const char* home = nullptr;
};
std::vector<IniLineNotRead> NoteIniLinesNotRead(IniTextId text, const char* (*sectionRead)(std::string_view));
// The same for a file of which one section is read.
std::vector<IniLineNotRead> NoteIniLinesNotRead(IniTextId text, const char* section);
// Lines of the sections read that no key answers to, found after the sections' keys were read (the
// keys a section has are those its readers asked for): a line that is no "key=value" ("EnRWTest 1",
// "EnRWTest: 1") and a name one edit away from a key of its section that is no key itself
// ("EnRWTset=1"), whose key would take its default. Blank lines and remarks (";") are read as
// nothing. With aboveFirstHeader, a key line above the file's first header is named too (no section
// reads it). Each is noted (NoteIniValue) and returned, named as the key it was meant for where one
// is near enough (whose line is then kept, and no line of its default added).
std::vector<IniLineNotRead> NoteIniLinesNoKey(IniTextId text, const char* (*sectionRead)(std::string_view),
                                              bool aboveFirstHeader);
std::vector<IniLineNotRead> NoteIniLinesNoKey(IniTextId text, const char* section);

// What keeps a run from reading the one section it reads of a file (the parameter file's section
// for the LUN count, a timing file's block) as written, one line each: the section missing or empty
// (kIniSectionRefusal), the lines of it that no reader reads as written (NoteIniLinesNotRead and
// NoteIniLinesNoKey), and a key of keysRead that the section lacks while another section of the
// file writes it (moved or pasted there), whose default would stand in. Call it after the section's
// keys were read (the keys a section has are those its reader asked for). Repeats that harm
// nothing (a line written again with the same value) are not returned; they go to sameRepeats.
// The files' readers record each line returned (StopStartForLinesNotRead or their own refusal) and
// show them as the lines a run does not start on: one decision, the one START takes.
std::vector<IniLineNotRead> IniSectionLinesNotRead(IniTextId text, const char* section,
                                                   std::span<const IniKeyDef> keysRead,
                                                   std::vector<std::string>* sameRepeats = nullptr);

// A line that looks like the header of one of the sections given but is not read as it (one letter
// off, a no-break or zero-width space inside, an encoding mark before it, full-width brackets, the
// brackets not alone on the line): how far its name is from the section's (0 when only such
// characters part them).
struct IniHeaderLookAlike {
    const char* section = nullptr;
    int number = 0;  // the line's, from 1
    std::string line;
    size_t distance = 0;
};
// Every line of the text that looks like a header of sections but is no header of any of them; a
// proper header of another name counts when its name is one edit from one of theirs.
std::vector<IniHeaderLookAlike> IniHeaderLookAlikes(IniTextId text, std::span<const char* const> sections);

// Records each as a refusal that stops START (after the file's keys were read, since a key read whole
// lifts its own refusal): it stands until the file is read again.
void StopStartForLinesNotRead(const std::vector<IniLineNotRead>& lines, IniTextId text);

// Keys whose values the tool works out from others (the channels, banks and LUN count from the die
// and LUN maps, the capacity figures from those): while one of the sources stands refused (a
// record above), the derived keys' lines are kept as the file has them, whatever the writer would
// write. Sources are keys whose refusal stops START.
struct IniKeyName {
    const char* section;
    const char* key;
};
struct IniDerivedLines {
    std::span<const IniKeyName> sources;
    std::span<const IniKeyName> derived;
};
// The groups the writers consult (tables that live as long as the program).
void SetIniDerivedLines(std::span<const IniDerivedLines> groups);
// Whether [section] key is derived from a source that stands refused.
bool IniLineDerivedFromRefused(const char* section, const char* key);

// The value as the operator sees it in a note: blanks around it dropped, a long one cut.
std::string IniNoteValue(std::string_view raw);
// Whether a text holds a byte outside ASCII (a drive's model and serial number are ASCII, and the
// window shows the settings texts as 8-bit text).
bool HasNonAscii(std::string_view text);

// A comma list key ("03,1A,..."): the values of its non-empty pieces in order, at most maxPieces,
// read from at most textSize - 1 characters of the value (the default text when the key is
// missing); a longer value is refused. A piece that parse refuses (no number of the list's kind, described by
// what, or one past maxValue) refuses the whole list: it is noted, and the default text's values are given
// instead (refused set). A list with a character outside ASCII is refused the same way.
struct IniListValues {
    std::vector<i64> values;
    bool refused = false;
    std::string why;  // set when refused: what is wrong with the list, as its note says
};
IniListValues ReadIniList(const char* section, const char* key, const char* defText, size_t textSize,
                          int maxPieces, const char* what, i64 maxValue,
                          const std::function<std::optional<i64>(std::string_view)>& parse);

// Calls fn(index, piece) for the non-empty pieces of a comma list ("5,0x0A,,3"), index counting
// only those, for at most maxPieces pieces.
template <typename Fn>
void ForEachIniListPiece(std::string_view text, int maxPieces, Fn&& fn) {
    int n = 0;
    while (n < maxPieces) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        if (!piece.empty()) fn(n++, piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}
