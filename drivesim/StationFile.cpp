// The station description: one statement per line, "#" starts a comment.
//
//   seed 42
//   clock scale=10   (the program runs its waits and the drives' timing 10 times faster)
//   flash <flash name>
//   nand channels=4 ces=2 luns=1 blocks=2048 pages=2304 pagekb=16 planes=2
//         (the NAND of the drives after it: blocks are those of a chip enable, shared by its LUNs)
//   port sata
//   port usb token=ZB10 vendor=Generic product="USB3.0 SATA Brdg" revision=1.00 ata=1
//   drive serial=SIM001 firmware=SIM1.00 model="Fenmora SSD" sectors=2097152 mode=system seed=7
//         vendorlock=0   (vendor commands need no SET FEATURES enable first)
//   die ch=1 bank=0 absent
//   sortrun temp=60 allbad=0      (what the "sortdie" lines after it write; drivesim/SimSortResults.h)
//   sortdie ch=0 bank=0 block=300 bad=17:1,40:3 tbb=3
//   prevfw sys ch=0 bank=0 block=1 serial=OLD0001
//   rdtdie ch=0 bank=0 result=2 tbb=90   (the RDT program's results; drivesim/SimRdtResults.h)
//   rdtblock ch=0 bank=0 block=300
//   cut write=600   (the power goes at the drive's 600th page write, or erase=N: its Nth block
//                   erase, counted from the program's start; once: drivesim/SimPageFaults.h)
//   state kept    (the folder where the drives keep their state between openings; taken out
//                 before this parser sees the text: drivesim/StationState.h)
//
// A "drive" line puts a drive on the port of the line before it. Values with blanks are quoted.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "drivesim/SimDies.h"
#include "drivesim/SimPageFaults.h"
#include "drivesim/SimRdtResults.h"
#include "drivesim/SimSortResults.h"
#include "drivesim/Station.h"

namespace drivesim {

namespace {

struct Line {
    std::string word;
    std::vector<std::string> args;  // positional words
    std::map<std::string, std::string> keys;
};

// Splits a line into its first word, positional words and key=value pairs. false: unbalanced quote.
bool Tokenize(const std::string& text, Line& line, std::string& rest) {
    std::vector<std::string> words;
    std::string cur;
    bool inQuote = false, any = false;
    for (char c : text) {
        if (c == '"') {
            inQuote = !inQuote;
            any = true;
        } else if (!inQuote && c == '#') {
            break;
        } else if (!inQuote && (c == ' ' || c == '\t' || c == '\r')) {
            if (any) words.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (inQuote) return false;
    if (any) words.push_back(cur);
    if (words.empty()) return true;
    line.word = words[0];
    // The flash name is the rest of the line as written.
    const size_t at = text.find(words[0]) + words[0].size();
    rest = text.substr(at,
                       text.find('#', at) == std::string::npos ? std::string::npos : text.find('#', at) - at);
    for (size_t i = 1; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos)
            line.args.push_back(words[i]);
        else
            line.keys[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return true;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool ParseNumber(const std::string& text, u64 max, u64& out) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

namespace {

class Parser {
public:
    explicit Parser(Station& station) : station_(station) {}

    bool Statement(const Line& line, const std::string& rest, std::string& error) {
        if (line.word == "seed") {
            u64 seed = 0;
            if (line.args.size() != 1 || !line.keys.empty() || !ParseNumber(line.args[0], 0xFFFFFFFF, seed))
                return Fail(error, "seed needs one number");
            station_.SetSeed(static_cast<u32>(seed));
            return true;
        }
        if (line.word == "flash") {
            const std::string name = Trim(rest);
            if (name.empty()) return Fail(error, "flash needs a name");
            station_.SetFlashName(name);
            return true;
        }
        if (line.word == "clock") {
            u64 scale = 0;
            if (!line.args.empty() || line.keys.size() != 1 || !line.keys.contains("scale") ||
                !ParseNumber(line.keys.at("scale"), 100, scale) || scale == 0)
                return Fail(error, "clock needs scale=N (1 to 100)");
            station_.SetClockScale(static_cast<u32>(scale));
            return true;
        }
        if (line.word == "nand") return Nand(line, error);
        if (line.word == "port") return Port(line, error);
        if (line.word == "drive") return Drive(line, error);
        if (line.word == "die") return Die(line, error);
        if (line.word == "cut") return Cut(line, error);
        if (line.word == "sortrun" || line.word == "sortdie" || line.word == "prevfw" ||
            IsRdtStatement(line.word))
            return Sort(line, error);
        return Fail(error, "unknown statement '" + line.word + "'");
    }

private:
    static bool Fail(std::string& error, const std::string& text) {
        error = text;
        return false;
    }

    static bool OnlyKeys(const Line& line, std::initializer_list<const char*> allowed, std::string& error) {
        for (const auto& [key, value] : line.keys) {
            bool ok = false;
            for (const char* a : allowed) ok = ok || key == a;
            if (!ok) return Fail(error, "unknown key '" + key + "'");
        }
        return true;
    }

    bool Nand(const Line& line, std::string& error) {
        if (!line.args.empty()) return Fail(error, "nand takes key=value pairs only");
        if (!OnlyKeys(line, {"channels", "ces", "luns", "blocks", "pages", "pagekb", "planes"}, error))
            return false;
        const struct {
            const char* key;
            u64 min, max;
        } fields[] = {{"channels", 1, 4},   {"ces", 1, 8},     {"luns", 1, 8},  {"blocks", 16, 0xFFFF},
                      {"pages", 1, 0xFFFF}, {"pagekb", 4, 64}, {"planes", 1, 4}};
        u64 v[std::size(fields)] = {};
        for (size_t i = 0; i < std::size(fields); ++i) {
            const auto it = line.keys.find(fields[i].key);
            if (it == line.keys.end() || !ParseNumber(it->second, fields[i].max, v[i]) ||
                v[i] < fields[i].min)
                return Fail(error, std::string("nand needs ") + fields[i].key + " from " +
                                       std::to_string(fields[i].min) + " to " +
                                       std::to_string(fields[i].max));
        }
        const u64 channels = v[0], ces = v[1], luns = v[2], blocks = v[3], pages = v[4], pageKB = v[5];
        if (ces * luns > 8) return Fail(error, "nand has at most 8 banks (ces x luns) on a channel");
        if (blocks / luns < 16) return Fail(error, "nand needs at least 16 blocks in a LUN");
        NandGeometry g;
        g.channels = static_cast<u8>(channels);
        g.banks = static_cast<u8>(ces * luns);
        g.luns = static_cast<u8>(luns);
        g.blocks = static_cast<u16>(blocks / luns);
        g.pagesPerBlock = static_cast<u16>(pages);
        g.sectorsPerPage = static_cast<u8>(2 * pageKB);
        g.planes = static_cast<u8>(v[6]);
        station_.SetNandOfDrives(g);
        return true;
    }

    bool Port(const Line& line, std::string& error) {
        if (line.args.size() != 1) return Fail(error, "port needs its kind: sata or usb");
        if (line.args[0] == "sata") {
            if (!line.keys.empty()) return Fail(error, "a SATA port takes no keys");
            lastPort_ = station_.AddSataPort();
            return true;
        }
        if (line.args[0] != "usb") return Fail(error, "unknown port kind '" + line.args[0] + "'");
        if (!OnlyKeys(line, {"token", "vendor", "product", "revision", "ata"}, error)) return false;
        BridgeConfig bridge;
        auto take = [&](const char* key, std::string& field, size_t width) {
            auto it = line.keys.find(key);
            if (it == line.keys.end()) return true;
            if (it->second.size() > width) return Fail(error, std::string(key) + " is longer than its field");
            field = it->second;
            return true;
        };
        if (!take("token", bridge.chipToken, 4) || !take("vendor", bridge.vendor, 8) ||
            !take("product", bridge.product, 16) || !take("revision", bridge.revision, 4))
            return false;
        if (auto it = line.keys.find("ata"); it != line.keys.end()) {
            if (it->second != "0" && it->second != "1") return Fail(error, "ata is 0 or 1");
            bridge.passesAta = it->second == "1";
        }
        lastPort_ = station_.AddUsbBridgePort(bridge);
        return true;
    }

    bool Drive(const Line& line, std::string& error) {
        if (lastPort_ < 0) return Fail(error, "drive before any port");
        if (station_.Port(lastPort_).Drive()) return Fail(error, "the port already has a drive");
        if (!line.args.empty()) return Fail(error, "drive takes key=value pairs only");
        if (!OnlyKeys(line, {"serial", "firmware", "model", "sectors", "mode", "seed", "flash", "vendorlock"},
                      error))
            return false;
        DriveConfig config;
        for (const auto& [key, value] : line.keys) {
            if (key == "serial") {
                if (value.size() > 20) return Fail(error, "serial is longer than 20 characters");
                config.serial = value;
            } else if (key == "firmware") {
                if (value.size() > 8) return Fail(error, "firmware is longer than 8 characters");
                config.firmware = value;
            } else if (key == "model") {
                if (value.size() > 40) return Fail(error, "model is longer than 40 characters");
                config.model = value;
            } else if (key == "sectors") {
                if (!ParseNumber(value, 1ull << 48, config.sectors) || config.sectors == 0)
                    return Fail(error, "sectors needs a number from 1 to 2^48");
            } else if (key == "mode") {
                auto mode = ModeFromName(value);
                if (!mode) return Fail(error, "mode is system, loader, diagnostic or rdt");
                config.mode = *mode;
            } else if (key == "seed") {
                u64 seed = 0;
                if (!ParseNumber(value, 0xFFFFFFFF, seed)) return Fail(error, "seed needs a number");
                config.seed = static_cast<u32>(seed);
            } else if (key == "flash") {
                config.flash = value;
            } else if (key == "vendorlock") {
                if (value != "0" && value != "1") return Fail(error, "vendorlock is 0 or 1");
                config.vendorLock = value == "1";
            }
        }
        station_.PutDrive(lastPort_, std::move(config));
        return true;
    }

    // A die of the drive of the line before it.
    bool Die(const Line& line, std::string& error) {
        if (lastPort_ < 0 || !station_.Port(lastPort_).Drive()) return Fail(error, "die before any drive");
        return ApplyDieStatement(*station_.Port(lastPort_).Drive(), line.args, line.keys, error);
    }

    // A power cut of the drive of the line before it: at its n-th page write or block erase.
    bool Cut(const Line& line, std::string& error) {
        if (lastPort_ < 0 || !station_.Port(lastPort_).Drive()) return Fail(error, "cut before any drive");
        if (!line.args.empty() || line.keys.size() != 1 || !OnlyKeys(line, {"write", "erase"}, error))
            return Fail(error, "cut needs write=N or erase=N");
        u64 nth = 0;
        const auto& [key, value] = *line.keys.begin();
        if (!ParseNumber(value, 0x7FFFFFFF, nth) || nth == 0) return Fail(error, "cut needs a count from 1");
        SetStationCut(*station_.Port(lastPort_).Drive(), key == "erase", static_cast<int>(nth));
        return true;
    }

    // What earlier passes left on the NAND of the drive of the line before it.
    bool Sort(const Line& line, std::string& error) {
        if (lastPort_ < 0 || !station_.Port(lastPort_).Drive())
            return Fail(error, line.word + " before any drive");
        SimDrive& drive = *station_.Port(lastPort_).Drive();
        if (IsRdtStatement(line.word))
            return ApplyRdtStatement(drive, line.word, line.args, line.keys, error);
        return ApplySortStatement(drive, line.word, line.args, line.keys, error);
    }

    Station& station_;
    int lastPort_ = -1;
};

}  // namespace

std::unique_ptr<Station> Station::FromDescription(std::string_view text, std::string* error,
                                                  std::string prefix) {
    auto station = std::make_unique<Station>(std::move(prefix));
    Parser parser(*station);
    std::istringstream in{std::string(text)};
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        Line line;
        std::string rest, why;
        bool ok = Tokenize(raw, line, rest);
        if (!ok) why = "unbalanced quote";
        if (ok && line.word.empty()) continue;
        if (ok) ok = parser.Statement(line, rest, why);
        if (!ok) {
            if (error) *error = "line " + std::to_string(number) + ": " + why;
            return nullptr;
        }
    }
    return station;
}

bool Station::ReadDescription(const std::filesystem::path& file, std::string* text, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + file.string();
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

std::unique_ptr<Station> Station::LoadDescription(const std::filesystem::path& file, std::string* error,
                                                  std::string prefix) {
    std::string text;
    if (!ReadDescription(file, &text, error)) return nullptr;
    return FromDescription(text, error, std::move(prefix));
}

}  // namespace drivesim
