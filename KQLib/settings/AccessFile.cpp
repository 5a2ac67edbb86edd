#include "KQLib/settings/AccessFile.h"

#include <sodium.h>
#include <strings.h>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/ProfileIni.h"
#include "platform/Paths.h"

namespace {

constexpr AccessCode kCodes[] = {AccessCode::Unlock, AccessCode::SettingsPages, AccessCode::Engineering,
                                 AccessCode::EngineeringRewrite};

bool SodiumReady() {
    // sodium_init is safe to call again and from several threads; below 0 it cannot be used.
    return sodium_init() >= 0;
}

}  // namespace

const char* AccessCodeName(AccessCode code) {
    switch (code) {
        case AccessCode::Unlock:
            return "Unlock";
        case AccessCode::SettingsPages:
            return "SettingsPages";
        case AccessCode::Engineering:
            return "Engineering";
        case AccessCode::EngineeringRewrite:
            return "EngineeringRewrite";
    }
    return "";
}

std::optional<AccessCode> AccessCodeByName(std::string_view name) {
    for (AccessCode c : kCodes) {
        const std::string_view n = AccessCodeName(c);
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return c;
    }
    return std::nullopt;
}

std::filesystem::path StationAccessFile() {
    return platform::JoinUnder(platform::ProgramFolder(), kAccessFileName);
}

AccessFile::AccessFile(const std::filesystem::path& path) {
    const ProfileIni ini(path.string());
    // A file that is there but not read grants nothing; said, so that a locked station is not
    // taken for a forgotten code.
    if (!ini.notRead().empty())
        ShowSettingsWarning("The access file " + path.string() + " is not read: " + ini.notRead() +
                            ". No access code and no right of it counts until it is corrected.");
    for (AccessCode c : kCodes) {
        std::string h = ini.ReadString(kAccessCodesSection, AccessCodeName(c), "");
        // Only a hash in the form libsodium writes counts; anything else (a code typed in clear
        // by hand, a cut line) grants nothing.
        if (h.rfind("$argon2", 0) != 0 || h.size() >= crypto_pwhash_STRBYTES) h.clear();
        hashes_[static_cast<int>(c)] = std::move(h);
    }
    rights_.settingsFileMayUnlock = ini.ReadInteger(kAccessRightsSection, "SettingsFileMayUnlock", 0) == 1;
    rights_.settingsFileMayShowPages =
        ini.ReadInteger(kAccessRightsSection, "SettingsFileMayShowPages", 0) == 1;
}

bool AccessFile::HasCode(AccessCode code) const {
    return !hashes_[static_cast<int>(code)].empty();
}

bool AccessFile::Verify(AccessCode code, std::string_view typed) const {
    const std::string& h = hashes_[static_cast<int>(code)];
    if (h.empty() || typed.empty() || !SodiumReady()) return false;
    return crypto_pwhash_str_verify(h.c_str(), typed.data(), typed.size()) == 0;
}

std::string HashAccessCode(std::string_view code) {
    if (!SodiumReady()) return {};
    char out[crypto_pwhash_STRBYTES];
    // The interactive limits: a check takes a fraction of a second and 64 MB, which is what an
    // operator's prompt can afford, and still costs a guesser the same for every try.
    if (crypto_pwhash_str(out, code.data(), code.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    std::string h(out);
    sodium_memzero(out, sizeof out);
    return h;
}

bool SetAccessCode(const std::filesystem::path& path, AccessCode which, std::string_view code,
                   std::string* error) {
    if (code.empty()) {
        if (error) *error = "an empty code cannot be set";
        return false;
    }
    const std::string hash = HashAccessCode(code);
    if (hash.empty()) {
        if (error) *error = "the code could not be hashed";
        return false;
    }
    ProfileIni ini(path.string());
    if (!ini.WriteString(kAccessCodesSection, AccessCodeName(which), hash)) {
        if (error) *error = "the code's line could not be written";
        return false;
    }
    if (!ini.Save(error)) return false;
    DebugLogPrint("Access file %s: the code %s was set\n", path.c_str(), AccessCodeName(which));
    return true;
}

void ApplyAccessRights(const AccessRights& rights, _AP_INIState& s) {
    if (!rights.settingsFileMayUnlock && s.MPVersion == 0) {
        DebugLogPrint("Access file: the settings file may not start the tool unlocked; it starts locked\n");
        s.MPVersion = 1;
    }
    if (!rights.settingsFileMayShowPages && (s.En_RDUI || s.En_EngineeringUI)) {
        DebugLogPrint("Access file: the settings file may not show the hidden pages\n");
        s.En_RDUI = 0;
        s.En_EngineeringUI = 0;
    }
}
