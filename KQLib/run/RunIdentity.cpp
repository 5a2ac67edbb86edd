/*
 * Turns one clock reading and the diagnostic program's version text into the texts that identify a
 * run, and formats elapsed seconds for display. MakeRunIdentity only builds and returns the texts;
 * the global AP_OtSet holds them after ApplyRunIdentity is called with the result. The start-time
 * text is not copied there and stays with the caller.
 */
#include "KQLib/run/RunIdentity.h"

#include <algorithm>
#include <cstring>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/AP_OtSet.h"

namespace {

template <size_t N>
void SetIdentityField(char (&field)[N], const std::string& text) {
    // Clearing all N bytes first removes the tail of a longer earlier text: "A.0.02" over
    // "D.T.00.010f" leaves bytes 6 to 10 zero. A text longer than N is cut.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

}  // namespace

RunIdentity MakeRunIdentity(const std::tm& t, std::string_view gdpVersionText, bool rewrite) {
    RunIdentity id;
    id.mptVer = rewrite ? kRewriteToolVersion : kMptToolVersion;
    id.gdpVer = GdpVersionDotted(std::string(gdpVersionText));
    id.mptTime =
        StrFormat("%04d/%02d/%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
    id.startTimeText = StrFormat("%04d/%02d/%02d %02d:%02d:%02d\t", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                 t.tm_hour, t.tm_min, t.tm_sec);
    return id;
}

void ApplyRunIdentity(const RunIdentity& id) {
    SetIdentityField(AP_OtSet.ToolVersion, id.mptVer);
    SetIdentityField(AP_OtSet.GdpVersion, id.gdpVer);
    SetIdentityField(AP_OtSet.RunTime, id.mptTime);
}

std::string ExecuteStartLogLine(u8 toolMode, const RunIdentity& id) {
    return StrFormat(
        "===Execute ButtonClick=== , ToolMode(%d),######### - AP_OtSet.sMPTVer is %s ,######### - "
        "AP_OtSet.sGDPVer is %s ,######### - AP_OtSet.sMPTime is %s\n",
        toolMode, id.mptVer.c_str(), id.gdpVer.c_str(), id.mptTime.c_str());
}

std::string ElapsedTimeText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // 3661 gives "1 Hour 1 Min 1 Sec"; 7200 gives "2 Hour " with its trailing blank, since no
    // later part follows.
    const std::int64_t hours = seconds / 3600, minutes = (seconds / 60) % 60, secs = seconds % 60;
    std::string text;
    if (hours != 0) text += std::to_string(hours) + " Hour ";
    if (minutes != 0) text += std::to_string(minutes) + " Min ";
    if (secs != 0) text += std::to_string(secs) + " Sec";
    return text.empty() ? "0 Sec" : text;
}
