// The fuzz program: every fuzz/<Name>_fuzz.cpp is compiled into it with its entry points renamed
// to <Name>_fuzz_TestOneInput (and <Name>_fuzz_Initialize where it has one), and the program runs
// the target whose name it is started under. The build makes build/<Name>_fuzz a link to it, so
// each target is started, fed its corpus and leaves its artifacts as a program of its own would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The build's list of targets: one FENMORA_FUZZ_TARGET(<Name>_fuzz) line per fuzz/<Name>_fuzz.cpp.
#define FENMORA_FUZZ_TARGET(name)                                        \
    extern "C" int name##_TestOneInput(const uint8_t* data, size_t size); \
    extern "C" __attribute__((weak)) int name##_Initialize(int* argc, char*** argv);
#include "FuzzTargets.inc"
#undef FENMORA_FUZZ_TARGET

namespace {

struct Target {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
    int (*initialize)(int* argc, char*** argv);  // null where the target has none
};

const Target kTargets[] = {
#define FENMORA_FUZZ_TARGET(name) {#name, name##_TestOneInput, name##_Initialize},
#include "FuzzTargets.inc"
#undef FENMORA_FUZZ_TARGET
};

const Target* gTarget = nullptr;

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* name = (argc && *argc > 0 && argv && *argv && (*argv)[0]) ? BaseName((*argv)[0]) : "";
    for (const Target& t : kTargets)
        if (std::strcmp(t.name, name) == 0) gTarget = &t;
    if (!gTarget) {
        std::fprintf(stderr, "\"%s\" is not the name of a fuzz target. Start this program through the link of "
                             "the target to run (the build makes one beside it for each):\n", name);
        for (const Target& t : kTargets) std::fprintf(stderr, "  %s\n", t.name);
        std::exit(2);
    }
    return gTarget->initialize ? gTarget->initialize(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return gTarget->testOneInput(data, size);
}
