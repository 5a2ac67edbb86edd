// Sixteen USB-to-SATA bridges (the SATA command path) whose drives run their sorting firmware after a SORT
// run, each left with its result blocks as its sorting run wrote them; a few with a fault. The window tests
// and the screenshot load it in place of the sample station's drives.
#pragma once

#include <string>

namespace sortstation {

inline constexpr int kPorts = 16;

// What each port's scan must show (SortResultState).
inline int ExpectedVerdict(int port) {
    switch (port) {
        case 2:
            return 3;  // no result block at all
        case 5:
            return 2;  // one die lost its block
        case 8:
            return 1;  // a die failed its test (and one was lost: fail wins)
        case 11:
            return 1;  // a die's pages cannot be read
        case 14:
            return 4;  // never got warm: the thermal warning
        default:
            return 0;
    }
}

inline std::string Dies(int port, const char* extra0, const char* extra7) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const int ch = i % 4, bank = i / 4;
        out += "sortdie ch=" + std::to_string(ch) + " bank=" + std::to_string(bank) +
               " block=" + std::to_string(300 + 7 * i + port) +
               " bad=100:1,101:2 tbb=" + std::to_string(8 + port) + " fbb=3 pf=1 ef=1 ecc=2";
        if (i == 0) out += extra0;
        if (i == 7) out += extra7;
        out += "\n";
    }
    return out;
}

// The station description; sorting status of every drive: status (8: finished, pattern passed).
inline std::string Description(int status = 8) {
    std::string text =
        "seed 3\nflash B37R06422\nnand channels=4 ces=2 luns=1 blocks=2048 pages=2304 pagekb=16 planes=2\n";
    for (int p = 0; p < kPorts; ++p) {
        text += "port usb token=ZB01\ndrive serial=FNMSORT" + std::to_string(p + 1) +
                " model=\"Fenmora Simulated SSD\" sectors=2097152 mode=rdt\n";
        const std::string run =
            "sortrun status=" + std::to_string(status) + (p == 14 ? " temp=20\n" : " temp=48\n");
        switch (p) {
            case 2:
                text += run;
                break;
            case 5:
                text += run + Dies(p, "", " lost");
                break;
            case 8:
                text += run + Dies(p, " result=1", " lost");
                break;
            case 11:
                text += run + Dies(p, " damaged", "");
                break;
            default:
                text += run + Dies(p, "", "");
                break;
        }
    }
    return text;
}

// A station text with one more word on the line of die `die` (0-7: channel die % 4, bank die / 4)
// of a port that Description() leaves passing, e.g. " result=128" for a die that did not finish,
// " nomark" for one whose block was never signed.
inline std::string WithDieWord(std::string text, int port, int die, const std::string& word) {
    const std::string line = "block=" + std::to_string(300 + 7 * die + port) +
                             " bad=100:1,101:2 tbb=" + std::to_string(8 + port) + " fbb=3 pf=1 ef=1 ecc=2";
    const size_t at = text.find(line + "\n");
    if (at != std::string::npos) text.insert(at + line.size(), word);
    return text;
}
inline std::string WithDieWord(int port, int die, const std::string& word, int status = 8) {
    return WithDieWord(Description(status), port, die, word);
}
// A station text whose port's sorting run recorded one more key, e.g. " maxbbdie=2": each die's
// two bad blocks then reach the drive's own limit.
inline std::string WithRunWord(std::string text, int port, const std::string& word) {
    const size_t drive = text.find("drive serial=FNMSORT" + std::to_string(port + 1) + " ");
    const size_t run = drive == std::string::npos ? drive : text.find("sortrun status=", drive);
    const size_t end = run == std::string::npos ? run : text.find('\n', run);
    if (end != std::string::npos) text.insert(end, word);
    return text;
}

// A station text whose port's drive was sorted by a program that counted its dies' records by one
// plane ("nand ... planes=1" on that drive; the tool's flash type has 2): its dies' bad blocks lie on
// plane 0, where record and table agree, but die `die`'s three lie on plane 1 of its table, which
// its record leaves out ("record 0, table 3 bad blocks"); its run's limit per die is 3.
inline std::string WithDisagreeingDie(std::string text, int port, int die) {
    const std::string nand = "nand channels=4 ces=2 luns=1 blocks=2048 pages=2304 pagekb=16 planes=";
    const size_t start =
        text.find("port usb token=ZB01\ndrive serial=FNMSORT" + std::to_string(port + 1) + " ");
    if (start == std::string::npos) return text;
    const size_t next = text.find("port usb", start + 1);
    const size_t length = next == std::string::npos ? text.size() - start : next - start;
    std::string drive = text.substr(start, length);
    for (int i = 0; i < 8; ++i) {
        const std::string from = "block=" + std::to_string(300 + 7 * i + port) + " bad=100:1,101:2";
        const size_t at = drive.find(from);
        if (at == std::string::npos) continue;
        drive.replace(at, from.size(),
                      "block=" + std::to_string(300 + 7 * i + port) +
                          (i == die ? " bad=102:2,103:2,104:2" : " bad=100:1,101:1"));
    }
    text.replace(start, length, nand + "1\n" + drive + nand + "2\n");
    return WithRunWord(text, port, " maxbbdie=3");
}

}  // namespace sortstation
