// The identity of a run and its clock texts. Execute stamps, when it starts, the run identity that
// the drives' information pages keep (tool version, diagnostic-program version, run time) and the
// start time that the execution log's StartTime column shows; while the run goes on the window
// shows the elapsed time once a second.
//
// How the window uses it: at Execute, identity = MakeRunIdentity(clock.LocalTime(), g_FwFileInfo.
// sGdpVersion, rewrite); ApplyRunIdentity(identity); keep identity.startTimeText for the log and
// clock.NowMs() as the start; each second show ElapsedTimeText((NowMs() - start) / 1000).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "KQLib/records/KQTypes.h"

inline constexpr const char* kMptToolVersion = "D.T.00.010f";
inline constexpr const char* kRewriteToolVersion = "A.0.02";

struct RunIdentity {
    std::string mptVer;         // sMPTVer: the tool's version
    std::string gdpVer;         // sGDPVer: "c1.c2c3.c4c5c6" of the diagnostic program's version text
    std::string mptTime;        // sMPTime: "%04d/%02d/%02d %02d:%02d"
    std::string startTimeText;  // "%04d/%02d/%02d %02d:%02d:%02d\t", the log's StartTime column
};

RunIdentity MakeRunIdentity(const std::tm& now, std::string_view gdpVersionText, bool rewrite);
// Writes the three identity texts into AP_OtSet (16 bytes each; a 16-character text fills its field
// without a terminator, as the drive's page keeps it).
void ApplyRunIdentity(const RunIdentity& identity);
// The debug-log line Execute writes once the settings are taken from the controls.
std::string ExecuteStartLogLine(u8 toolMode, const RunIdentity& identity);

// The elapsed-time text: hours followed by " Hour ", minutes by " Min ", seconds by " Sec", each
// only when it is not 0; "0 Sec" for no time at all. The seconds come from the monotonic clock, so
// the text never goes backwards (across midnight, a month's end or a change of the wall clock).
std::string ElapsedTimeText(std::int64_t seconds);
