// The station's access file "Access.ini": the access codes that unlock the settings and open the
// hidden pages, and the rights the settings file may take on by itself.
//
// No code is kept in the program or in clear: each is a salted slow hash (libsodium's
// crypto_pwhash_str, Argon2id) under [Codes], checked with crypto_pwhash_str_verify. A code
// without a hash grants nothing. The settings file "VARODE.ini" is the operators' to edit, so it
// cannot grant a right on its own: its [Setting] MPVersion 0 starts the tool unlocked, and its
// [RDSetting] En_RDUI and En_EngineeringUI show hidden pages at start, only where [Rights] of the
// access file allows it.
//
//   [Codes]
//   Unlock=$argon2id$...              the settings lock
//   SettingsPages=$argon2id$...       the mode panel: "SYS Setting" and "SORT Setting"
//   Engineering=$argon2id$...         the mode panel: engineering mode (Fenmora)
//   EngineeringRewrite=$argon2id$...  the mode panel: engineering mode (Fenmora-rewrite)
//   [Rights]
//   SettingsFileMayUnlock=0|1
//   SettingsFileMayShowPages=0|1
//
// A missing file, key or right counts as no code and no right. The file is the station
// administrator's; `Fenmora --set-code NAME` writes a code's hash into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

enum class AccessCode { Unlock, SettingsPages, Engineering, EngineeringRewrite };

inline constexpr const char* kAccessFileName = "Access.ini";
inline constexpr const char* kAccessCodesSection = "Codes";
inline constexpr const char* kAccessRightsSection = "Rights";

// The code's key in [Codes].
const char* AccessCodeName(AccessCode code);
// The code of that key name (as written, case-insensitive); nullopt for no code.
std::optional<AccessCode> AccessCodeByName(std::string_view name);

struct AccessRights {
    bool settingsFileMayUnlock = false;
    bool settingsFileMayShowPages = false;
};

// The access file of the station: "Access.ini" in the program folder.
std::filesystem::path StationAccessFile();

class AccessFile {
public:
    // Reads the file; a missing or unreadable file holds no code and no right.
    explicit AccessFile(const std::filesystem::path& path);

    bool HasCode(AccessCode code) const;
    // True only when the code has a hash and typed matches it. The typed text is not kept.
    bool Verify(AccessCode code, std::string_view typed) const;
    const AccessRights& rights() const { return rights_; }

private:
    std::string hashes_[4];
    AccessRights rights_;
};

// The hash of a code as the access file keeps it (a new salt every time); empty when hashing
// failed (out of memory).
std::string HashAccessCode(std::string_view code);

// Writes the hash of code under [Codes] in the access file at path (made when missing), keeping
// every other line, and saves the file whole. False with error set when it could not be saved;
// the old file then stays as it was.
[[nodiscard]] bool SetAccessCode(const std::filesystem::path& path, AccessCode which, std::string_view code,
                                 std::string* error);

struct _AP_INIState;
// What the settings file asks that only the access file can allow: without the right, [Setting]
// MPVersion becomes 1 (locked) and [RDSetting] En_RDUI and En_EngineeringUI 0, in memory only
// (none of the three is written back to the settings file).
void ApplyAccessRights(const AccessRights& rights, _AP_INIState& s);
