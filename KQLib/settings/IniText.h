// The INI text engine: reads a whole settings-style file into one of a few process-wide texts,
// answers key lookups by scanning the text from its first line, and edits the settings text by
// rebuilding it with one key set. No comments, no trimming of values: a value is what follows the
// "=", as it stands.
//
// A line answers for a key when the name before its first "=" is the key's, without regard to
// letter case, with blanks before the name (indentation) and before the "=" dropped; the first
// such line of the section wins. A section starts at the first header line naming it ("[name]",
// letter case and blanks inside the brackets and after them not counting) and runs to the next
// line that opens with "[" (IniLineEndsSection): blank lines belong to it. Every reader and writer
// of a settings-style file (the run, the pages, the INI tree editor, every save) finds keys and
// sections by these rules, so that all read one line alike and a save writes a key where the
// readers find it.
//
// Line ends stay as the file has them (IniLineEndOf): a text is held with LF line ends and saved
// with the file's own.
//
// Not re-entrant: only the user-interface thread uses it (LineLength excepted).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "KQLib/records/KQTypes.h"
#include "platform/FileRead.h"

// The texts the engine keeps.
enum class IniTextId { Setting, SettingWork, Tmc, Para, Mem, Extra };

// Size of the settings text image stored on a drive: the text, a zero byte and a zero tail.
inline constexpr size_t kSettingIniImageSize = 16384;

// Largest file the loaders read; a larger one is refused with a message (its text stays empty).
inline constexpr size_t kMaxIniFileBytes = 1024 * 1024;

// A UTF-8 byte-order mark: skipped at the start of every settings file, list and access file read.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Reads a file of a station's folders into out as its bytes: only a regular file, opened without
// blocking, and at most maxBytes of it (TooLarge when it holds more; nothing of it is read).
using StationFileRead = platform::BoundedRead;
StationFileRead ReadStationFile(const std::string& path, size_t maxBytes, std::string& out);

// Loaders. The settings loader always returns 1 (a missing file leaves the text empty); the
// others return 0 when the file could not be opened or is too large. Files are read whole, with
// their line ends as WithLfLineEnds gives them and without a leading byte-order mark (the settings
// file keeps its mark on saving); a zero byte ends the text (logged), and UTF-16 text is not read
// at all (IniTextNotWhole says which).
int LoadSettingIniText(const std::string& path);
int LoadTmcIniText(const std::string& path);
int LoadMemIniText(const std::string& path);
int LoadParaIniText(const std::string& path);
int LoadExtraIniText(const std::string& path);

// Writes the last rebuilt settings text (SettingIniWork) to path, each LF as the line end of the
// file the text was read from (CR LF for a text from no file). Returns 1 when the whole text
// reached the file, 0 otherwise (the old file is then left as it was: the text goes to a temporary
// file that replaces the old one only when complete). A text read only in part
// (SettingIniTextCut) is saved nowhere, neither over its file nor under another name (the rest of
// the file would be written as defaults), unless the work text is a settings page read back from a
// drive (SetSettingIniWorkImage), which is whole of its own.
[[nodiscard]] int SaveSettingIniText(const std::string& path);

// The line end a file uses, from its first one: "\r\n" (also where a run of CRs comes before the LF,
// a file converted twice), "\n", "\n\r" or "\r"; "\r\n" for a text without any.
std::string_view IniLineEndOf(std::string_view raw);
// Text with LF line ends, read by the file's line end (IniLineEndOf): in a CR LF or LF file a lone
// CR and a run of CRs (with or without an LF after it) each end one line; in an LF CR file each LF
// CR ends one line; in a CR file each CR (or CR LF) ends one line, so its blank lines stay. Files
// written on another system, or converted twice, then read as they look.
std::string WithLfLineEnds(std::string_view raw);

// True when the settings text was loaded from path but holds less than the file: a zero byte
// ended it, the file was too large or could not be read. Saving the settings over that file would
// lose the rest, so the settings writer refuses it.
bool SettingIniTextCutFrom(const std::string& path);
// True when the settings text holds less than the file it was loaded from, whatever file it is
// to be saved to.
bool SettingIniTextCut();
// True when the settings text came from a file that holds sections: a set adds no section to it,
// so a section it lacks or holds empty keeps no line of its keys' defaults.
bool SettingIniSectionsFixed();
// Why the settings text holds less than its file (a zero byte, UTF-16 text, too large, not
// readable), as START names it; empty when it holds the whole file (or no file was there).
std::string SettingIniTextNotWhole();
// Why a text holds less than the file last loaded into it; empty when it holds all of it.
std::string IniTextNotWhole(IniTextId id);

// Which text a getter reads for a file-name argument: chosen by the file's own name (the part
// after the last "/" or "\"), never by the folders above it.
IniTextId IniTextForFile(std::string_view fileName);

// Direct access to a text (tests, the settings page of a drive).
const std::string& IniText(IniTextId id);
void SetIniText(IniTextId id, std::string_view text);

// The settings text as the 16 KB image kept on a drive. False when the text does not fit.
bool SettingIniImage(std::array<u8, kSettingIniImageSize>& image);
// Places a drive's settings image (text up to its first zero byte) in the work text.
void SetSettingIniWorkImage(const u8* image, size_t size);

// Line reader over a text with the process-wide cursor.
extern int IniLineCursor;
extern int IniWorkLength;
int IniReadLine(const std::string& text, std::string& line);

// Whether the text holds the section: its header (the first of that name) with at least one line
// under it that is not blank or a remark (IniLineHoldsNothing). An empty section is a missing one:
// every key of it would take its default. Every reader of every file asks this (the settings
// sections, the parameter file's, the timing files', the retry tables').
bool IniSectionExists(const char* section, std::string_view fileName);
i32 IniGetInt(const char* section, const char* key, i32 def, std::string_view fileName);
u32 IniGetHex(const char* section, const char* key, u32 def, std::string_view fileName);
i32 IniGetHexOrDec(const char* section, const char* key, i32 def, std::string_view fileName);
i64 IniGetInt64(const char* section, const char* key, i64 def);
// Copies at most size-1 characters of the value (or of def when the key is missing) into out,
// zero-fills the rest; returns the length placed.
int IniGetString(const char* section, const char* key, const char* def, char* out, int size,
                 std::string_view fileName);

// The same getters on a named text (the DRAM-profile file is read from the extra text).
bool IniSectionExists(const char* section, IniTextId text);
i32 IniGetInt(const char* section, const char* key, i32 def, IniTextId text);
u32 IniGetHex(const char* section, const char* key, u32 def, IniTextId text);
i32 IniGetHexOrDec(const char* section, const char* key, i32 def, IniTextId text);
int IniGetString(const char* section, const char* key, const char* def, char* out, int size, IniTextId text);
// The whole value as a string; def when the section or key is missing.
std::string IniGetText(const char* section, const char* key, std::string_view def, IniTextId text);

// A name's hash as the lookups and sets find names, without regard to ASCII letter case.
size_t IniNameHash(std::string_view name);
// A key's name with its hash (IniNameHash), for callers that keep it for every read and save (the
// key tables): the lookups and sets below then do not hash the name again.
struct IniHashedKey {
    const char* name;
    size_t hash;
    static IniHashedKey Of(const char* name) { return {name, IniNameHash(name ? name : "")}; }
};
std::string IniGetText(const char* section, IniHashedKey key, std::string_view def, IniTextId text);

// The line of the text that answers for key in section (as the lookups find it, CRs dropped)
// and its number, counting from 1; 0 when the section or key is missing.
int IniKeyLine(const char* section, const char* key, IniTextId text, std::string* line);

// A present value (what follows its "=") as each number getter reads it: blanks before the number
// are skipped; def when nothing else is left.
i32 IniIntOf(std::string_view value, i32 def);
u32 IniHexOf(std::string_view value);
i32 IniHexOrDecOf(std::string_view value);
i64 IniInt64Of(std::string_view value, i64 def);

// Setters: always edit the settings text. A section, key or value holding CR or LF is refused
// (logged, 0 returned): it would add lines of its own to the file. Every line of the key in the
// section is set (a key written twice keeps no stale copy, also under a repeated header); a key
// the section lacks goes after its last line that is not blank. A section goes in only into a
// text that came from no file, or from one without any section: a file the engineer wrote keeps
// its sections as they are (a set into a section it lacks is refused, logged, 0 returned), so that
// no save adds a section of defaults that the next start would read as chosen.
int IniSetString(const char* section, const char* key, const char* value);
int IniSetString(const char* section, IniHashedKey key, const char* value);
int IniSetInt(const char* section, const char* key, i32 value);
int IniSetInt64(const char* section, const char* key, u64 value);

// The two forms of the settings rebuild, for the fuzzer that checks they agree, and the text as the
// line-by-line rebuild reads it (CRs dropped, every line ended by LF, a last line without a line
// end kept and ended, nothing after a zero byte), which the splice then agrees with.
namespace ini_detail {
void LinesAsReadInto(const std::string& src, std::string& out);
void RebuildByLines(const std::string& src, std::string& work, const char* section, const char* key,
                    const char* value);
bool RebuildBySplice(const std::string& src, std::string& work, const char* section, const char* key,
                     const char* value);
}  // namespace ini_detail

// UTF-16 text: its byte-order mark, or ASCII text with a zero byte after its first character.
bool LooksLikeUtf16(std::string_view raw);

// The line number (from 1) of the section's first header in the text, empty or not; 0 when none.
int IniSectionHeaderLine(const char* section, IniTextId text);

// The naming rules above, for every reader of these files: two names alike without regard to ASCII
// letter case; the section name of a header line; the key name of a key line.
bool IniNamesEqual(std::string_view a, std::string_view b);
bool IniHeaderName(std::string_view line, std::string_view* name);
bool IniLineKeyName(std::string_view line, std::string_view* name);
// The section rule of every reader and writer: a line whose first character other than a blank
// is "[" ends the section above it (a header, or a line that is no header and belongs to none).
bool IniLineEndsSection(std::string_view line);
// A line that holds nothing for a reader: blanks only (space, TAB, form feed, vertical tab, a
// no-break space, as editors leave them), or a remark (its first character other than those is ";").
bool IniLineBlank(std::string_view line);
bool IniLineHoldsNothing(std::string_view line);

// Characters before the first zero byte or LF.
int LineLength(const char* text);
