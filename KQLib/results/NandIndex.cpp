/*
 * Keeps the four texts in one process-wide array behind a mutex, checks them on the way in and
 * hands them out as a copy.
 */
#include "KQLib/results/NandIndex.h"

#include <algorithm>
#include <mutex>

namespace results {

namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

// Touch this only while holding Lock(); callers outside get a copy.
NandIndexTexts& Texts() {
    static NandIndexTexts texts;
    return texts;
}

}  // namespace

bool IsNandIndexText(std::string_view text) {
    return text.size() <= kNandIndexChars && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

NandIndexTexts g_szNandIndex() {
    std::lock_guard<std::mutex> hold(Lock());
    return Texts();
}

bool SetNandIndexTexts(const NandIndexTexts& texts) {
    // Checked before anything is stored, so one bad text leaves all four old ones.
    if (!std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return IsNandIndexText(t); }))
        return false;
    std::lock_guard<std::mutex> hold(Lock());
    for (int i = 0; i < kNandIndexSlots; ++i) Texts()[i] = texts[i].empty() ? "xx" : texts[i];
    return true;
}

}  // namespace results
