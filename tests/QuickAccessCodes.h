// The access file of a test's copy of the sample station, with the same codes hashed at the
// least cost libsodium allows. A check of the sample's hashes (64 MB, two passes) costs about a
// third of a CPU second under the sanitizers, and the window and lock tests check codes about a
// hundred times a run. The check itself is the same: the cost is read from each hash.
// AccessFileTest.TheSampleStationKeepsHashesOfItsCodes checks the sample's own file.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace testsupport {

// The sample station's training codes (docs/settings-lock.md), by their line in "[Codes]".
inline const std::map<std::string, std::string>& SampleAccessCodes() {
    static const std::map<std::string, std::string> codes = {{"Unlock", "relbo"},
                                                             {"SettingsPages", "5071"},
                                                             {"Engineering", "2606"},
                                                             {"EngineeringRewrite", "3184"}};
    return codes;
}

// Each sample code's hash at the least cost, made once per process (each hash has a salt of its own).
inline const std::map<std::string, std::string>& QuickAccessHashes() {
    static const std::map<std::string, std::string> hashes = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be used");
        std::map<std::string, std::string> out;
        for (const auto& [name, code] : SampleAccessCodes()) {
            char h[crypto_pwhash_STRBYTES];
            if (crypto_pwhash_str(h, code.data(), code.size(), crypto_pwhash_OPSLIMIT_MIN,
                                  crypto_pwhash_MEMLIMIT_MIN) != 0)
                throw std::runtime_error("the code of " + name + " could not be hashed");
            out[name] = h;
        }
        return out;
    }();
    return hashes;
}

// Rewrites `station`/Access.ini in place: each "<name>=$argon2..." line of a sample code gets the
// quick hash of the same code; every other byte (remarks, rights, line ends) stays as it was.
inline void UseQuickAccessCodes(const std::filesystem::path& station) {
    const std::filesystem::path file = station / "Access.ini";
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("no access file in " + station.string());
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const auto& [name, hash] : QuickAccessHashes()) {
        const std::string key = "\n" + name + "=$argon2";
        const size_t at = text.find(key);
        if (at == std::string::npos) throw std::runtime_error("no hash of " + name + " in " + file.string());
        const size_t from = at + 1 + name.size() + 1;
        const size_t end = text.find_first_of("\r\n", from);
        text.replace(from, (end == std::string::npos ? text.size() : end) - from, hash);
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace testsupport
