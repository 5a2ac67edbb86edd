/*
 * Sets one station access code from the command line: it scans the arguments, takes the code twice
 * through ReadSecretLine and hands it to SetAccessCode. The whole argument list is scanned before
 * anything is asked, so --station counts wherever it stands. Every check comes before the save, so
 * a bad argument or differing entries leave the access file as it was.
 */
#include "Fenmora/SetCodeCommand.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "KQLib/run/CommandLine.h"
#include "KQLib/settings/AccessFile.h"
#include "platform/Paths.h"

namespace {

// Clears a string's characters before it goes (the code must not linger in freed memory).
struct Wiped {
    std::string text;
    ~Wiped() { explicit_bzero(text.data(), text.size()); }
};

// One line from in, with the terminal's echo off while it is typed.
bool ReadSecretLine(std::FILE* in, std::FILE* out, const char* prompt, Wiped& line) {
    std::fputs(prompt, out);
    std::fflush(out);
    const int fd = fileno(in);
    termios saved{};
    // False for a pipe or a file, whose lines are then read without touching terminal settings.
    // The settings must have been read too, or there would be nothing to restore below.
    const bool tty = isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input typed before the prompt, so it cannot become part of the
        // code.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    line.text.clear();
    // An int, because as a char the byte 0xFF could not be told from EOF.
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.text.push_back(static_cast<char>(c));
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    if (tty) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputc('\n', out);
    }
    // A last line without a newline still counts. An empty line also gives true; the caller
    // refuses it by its empty text.
    return c != EOF || !line.text.empty();
}

}  // namespace

int RunSetCodeCommand(int argc, char** argv, const char* programName) {
    const char* name = nullptr;
    bool asked = false, stationTaken = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--set-code")) {
            asked = true;
            if (i + 1 < argc) name = argv[++i];
        } else if (!std::strcmp(argv[i], "--station") && i + 1 < argc) {
            // The call stands first so that each --station is taken even after one has failed; a
            // single failure keeps the flag false.
            stationTaken = TakeStationFolder(argv[++i]) && stationTaken;
        }
    }
    if (!asked) return -1;
    if (!stationTaken) {
        // The code would go into another station's access file.
        std::fprintf(stderr, "%s: --station needs a folder; the access file is unchanged\n", programName);
        return 2;
    }
    const auto code = name ? AccessCodeByName(name) : std::nullopt;
    if (!code) {
        std::fprintf(
            stderr,
            "%s: --set-code NAME, NAME one of Unlock, SettingsPages, Engineering, EngineeringRewrite\n",
            programName);
        return 2;
    }
    // The terminal when there is one, so that a redirected standard input cannot echo the code.
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    std::FILE* in = tty ? tty : stdin;
    std::FILE* out = tty ? tty : stderr;
    Wiped first, second;
    const bool read =
        ReadSecretLine(in, out, "New code: ", first) && ReadSecretLine(in, out, "Once more: ", second);
    if (tty) std::fclose(tty);
    if (!read || first.text.empty()) {
        std::fprintf(stderr, "%s: no code was entered; the access file is unchanged\n", programName);
        return 1;
    }
    if (first.text != second.text) {
        std::fprintf(stderr, "%s: the two entries differ; the access file is unchanged\n", programName);
        return 1;
    }
    const std::filesystem::path file = StationAccessFile();
    std::string error;
    if (!SetAccessCode(file, *code, first.text, &error)) {
        std::fprintf(stderr, "%s: %s could not be saved: %s\n", programName, file.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s: the code %s is set in %s\n", programName, AccessCodeName(*code), file.c_str());
    return 0;
}
