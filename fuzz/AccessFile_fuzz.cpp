// Fuzzes the station's access file ("Access.ini") with any content: the codes' hashes, the rights,
// and a typed code checked against each hash. Nothing may crash or read out of bounds; a code
// without a hash, or an empty typed code, never opens anything; a right is granted only by a
// value the file spells as 1.
//
// The first line of the input is the typed code, the rest the file. A hash that names a cost above
// libsodium's least is checked only for its form: its cost is the file's own choice (the sample
// station's take a tenth of a second and 64 MB each), and checking it would hold the fuzzer to a few
// inputs a second.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/AccessFile.h"
#include "KQLib/settings/ProfileIni.h"

namespace {

// The hash the file holds for the code, as the reader would take it.
std::string StoredHash(const ProfileIni& ini, AccessCode c) {
    return ini.ReadString(kAccessCodesSection, AccessCodeName(c), "");
}

bool CheapToVerify(const std::string& hash) {
    // 1: a valid hash with another cost; 0: the least cost; -1: no hash libsodium can read.
    return crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_MIN,
                                          crypto_pwhash_MEMLIMIT_MIN) != 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = sodium_init() >= 0;
    if (!ready) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t nl = all.find('\n');
    const std::string_view typed = nl == std::string_view::npos ? std::string_view() : all.substr(0, nl);
    const std::string_view file = nl == std::string_view::npos ? all : all.substr(nl + 1);
    const std::string path = fuzzsupport::WriteTempFile(
        kAccessFileName, reinterpret_cast<const uint8_t*>(file.data()), file.size());

    const AccessFile access(path);
    // The oracle reads the file as the access file does: one that is not read whole (a zero byte,
    // UTF-16, too large) holds no code and no right.
    const ProfileIni ini(path);
    for (AccessCode c : {AccessCode::Unlock, AccessCode::SettingsPages, AccessCode::Engineering,
                         AccessCode::EngineeringRewrite}) {
        if (AccessCodeByName(AccessCodeName(c)) != c) __builtin_trap();
        const std::string hash = StoredHash(ini, c);
        // Only a hash in libsodium's form counts.
        if (access.HasCode(c) && hash.rfind("$argon2", 0) != 0) __builtin_trap();
        if (access.Verify(c, "")) __builtin_trap();
        if (!access.HasCode(c)) {
            if (access.Verify(c, typed)) __builtin_trap();
            continue;
        }
        if (CheapToVerify(hash)) access.Verify(c, typed);
    }

    // The rights: exactly 1 grants, anything else does not.
    const AccessRights& r = access.rights();
    if (r.settingsFileMayUnlock != (ini.ReadInteger(kAccessRightsSection, "SettingsFileMayUnlock", 0) == 1))
        __builtin_trap();
    if (r.settingsFileMayShowPages !=
        (ini.ReadInteger(kAccessRightsSection, "SettingsFileMayShowPages", 0) == 1))
        __builtin_trap();
    _AP_INIState s{};
    s.MPVersion = 0;
    s.En_RDUI = 1;
    s.En_EngineeringUI = 1;
    ApplyAccessRights(r, s);
    if ((s.MPVersion == 0) != r.settingsFileMayUnlock) __builtin_trap();
    if ((s.En_RDUI != 0 || s.En_EngineeringUI != 0) != r.settingsFileMayShowPages) __builtin_trap();
    AccessCodeByName(typed);
    return 0;
}
