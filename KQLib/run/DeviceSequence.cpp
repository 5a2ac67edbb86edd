/*
 * Converts typed or scanned port numbers into a device sequence and leads the operator through
 * building one. The free functions work only on the values passed to them, while the wizard keeps
 * its progress in members between calls. Start asks for the total and requests a scan; ScanDone
 * and WaitOver both lead to CountCheck, which requests a wait or goes on to AskDevice. That step
 * records one port, then requests the next scan or finishes. Entries count ports from 1 but
 * ConnectedPorts bits count from 0, hence the p + 1 and e - 1 conversions.
 */
#include "KQLib/run/DeviceSequence.h"

#include <algorithm>
#include <string_view>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/run/PrintableText.h"
#include "platform/Prompt.h"

namespace {

using platform::PromptButtons;
using platform::PromptIcon;

constexpr const char* kWizardCaption = "Sequence Wizard";

// A whole number without sign or blanks around it; nullopt for anything else.
std::optional<int> WholeNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // At most nine digits keep the sum below within an int: the largest accepted value is
    // 999999999.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

void Info(const std::string& text) {
    platform::prompt().Message(text, "Info", PromptButtons::Ok, PromptIcon::Information);
}
void Error(const std::string& text) {
    platform::prompt().Message(text, "Error", PromptButtons::Ok, PromptIcon::Error);
}

}  // namespace

std::optional<DeviceSequenceEntries> ParseSequenceEdits(const std::array<std::string, kDeviceSlots>& edits,
                                                        std::string* message) {
    DeviceSequenceEntries entries{};
    for (int i = 0; i < kDeviceSlots; ++i) {
        const std::optional<int> port = WholeNumber(edits[i]);
        // No lower bound is needed, since WholeNumber rejects a minus sign. The first bad edit
        // ends the parse, and message may be null when the caller wants no text.
        if (!port || *port > kMaxPorts) {
            if (message)
                *message = StrFormat("Device %d: '%s' is no port number (0 for none, 1-%d)!", i + 1,
                                     PrintableText(edits[i]).c_str(), kMaxPorts);
            return std::nullopt;
        }
        entries[i] = static_cast<u8>(*port);
    }
    return entries;
}

bool HasDuplicateSlots(const DeviceSequenceEntries& entries) {
    for (int i = 0; i < kDeviceSlots; ++i)
        for (int k = i + 1; k < kDeviceSlots; ++k)
            if (entries[i] != 0 && entries[i] == entries[k]) return true;
    return false;
}

DeviceSequenceEntries ResetSequence(const ConnectedPorts& connected) {
    DeviceSequenceEntries entries{};
    int slot = 0;
    // With only ports 3 and 5 connected, bits 2 and 4 are set and the result is 3, 5 and then
    // zeros.
    for (int p = 0; p < kMaxPorts && slot < kDeviceSlots; ++p)
        if (connected[p]) entries[slot++] = static_cast<u8>(p + 1);
    return entries;
}

PanelOrder OrderPanels(const DeviceSequenceEntries& entries, const ConnectedPorts& connected, int rowCount) {
    PanelOrder order;
    ConnectedPorts placed;
    for (int i = 0; i < kDeviceSlots; ++i) {
        const int e = entries[i];
        // An entry above the last port names none: it is never used as a port. A port named twice
        // (a settings file edited by hand) takes its first slot only, as a run takes it.
        if (e == 0 || e > kMaxPorts || !connected[e - 1] || placed[e - 1]) continue;
        placed.set(e - 1);
        order.placed.push_back({i, e - 1});
    }
    // Three rows with two placed ports is a mismatch; with 20 rows the target is capped at 16
    // placed ports.
    order.mismatch = static_cast<int>(order.placed.size()) != std::min(rowCount, kDeviceSlots);
    return order;
}

void SequenceWizard::LogSequence() const {
    for (int i = 0; i < kDeviceSlots; ++i) DebugLogPrint("DevicePortNum_tmp [%d]=%d \n", i, sequence_[i]);
}

SequenceWizard::Next SequenceWizard::End() {
    state_ = State::Idle;
    return Next::Ended;
}

SequenceWizard::Next SequenceWizard::Start(const ConnectedPorts& connected) {
    connected_ = connected;
    DebugLogPrint("[Sequence Wizard]\n");
    // Each new drive is recognised as the connected port not yet in the sequence, so learning has
    // to begin with nothing plugged in.
    if (connected_.any()) {
        Info("Please remove all device!");
        return Next::Ended;
    }
    sequence_ = {};
    // While Busy, a ScanDone only refreshes connected_ and a WaitOver does nothing, so neither can
    // advance the wizard in the middle of a step.
    state_ = State::Busy;
    const std::optional<std::string> answer =
        platform::prompt().Input(kWizardCaption, "Please input total device number:", "");
    const std::string text = PrintableText(answer.value_or(""));
    DebugLogPrint("str = %s \n", text.c_str());
    if (text.empty()) {
        Error("Don't input Null value!");
        return End();
    }
    if (text == "0") {
        Error("Don't input value 0!");
        return End();
    }
    const std::optional<int> total = WholeNumber(text);
    if (!total) {
        Error(StrFormat("'%s' is not a valid integer value", text.c_str()));
        return End();
    }
    total_ = *total;
    DebugLogPrint("TotalDeviceNum = %d \n", total_);
    // The last index AskDevice writes is total_ - 1, so 16 is the largest total that stays inside
    // sequence_.
    if (total_ >= 17) {
        Error("Don't input over spec value(17)!");
        return End();
    }
    Info("Please connect first devixe!");
    // AskDevice increments before use, so -1 makes the first device index 0 and makes CountCheck
    // expect -1 + 2 = 1 connected port.
    device_ = -1;
    attempt_ = 0;
    state_ = State::AwaitScan;
    return Next::Scan;
}

SequenceWizard::Next SequenceWizard::ScanDone(const ConnectedPorts& connected) {
    connected_ = connected;
    // A hot-plug scan during a wait leaves the state alone and answers Wait again; the ports it
    // stored are counted when WaitOver runs.
    if (state_ != State::AwaitScan) return state_ == State::AwaitWait ? Next::Wait : Next::Ended;
    state_ = State::Busy;
    return CountCheck();
}

SequenceWizard::Next SequenceWizard::WaitOver() {
    if (state_ != State::AwaitWait) return Next::Ended;
    state_ = State::Busy;
    if (device_ < 0)
        Info("Please connect first devixe! or Keep 1 piece device!");
    else
        ShowMessage(StrFormat("Please Insert No.%d device !", device_ + 2));
    return CountCheck();
}

// Up to three waits, 1, 2 and 3 s, while the next device is not in; then it is asked for anyway.
SequenceWizard::Next SequenceWizard::CountCheck() {
    // device_ is the index of the last device learnt, so device_ + 1 drives are known and one more
    // is expected: with device_ = 0 the count must be 2.
    if (Connected() != device_ + 2 && attempt_ < 3) {
        ++attempt_;
        waitMs_ = 1000 * attempt_;
        state_ = State::AwaitWait;
        return Next::Wait;
    }
    return AskDevice();
}

SequenceWizard::Next SequenceWizard::AskDevice() {
    const int j = ++device_;
    DebugLogPrint("a = %d s\n", j);
    LogSequence();
    // CountCheck also comes here once its waits are used up, so the count can still be wrong and
    // is checked again.
    if (Connected() != j + 1) {
        Error("Mismatch device number!");
        return End();
    }
    bool entered = false;
    // Looks for connected ports missing from the slots already learnt. The port found is only the
    // suggested answer; the typed number is what gets stored. If port 3 is connected but 5 is
    // typed, port 3 still counts as new in the next round, and a second new port after an accepted
    // answer ends the wizard.
    for (int p = 0; p < kMaxPorts; ++p) {
        if (!connected_[p]) continue;
        bool known = false;
        for (int k = 0; k < j; ++k) known = known || sequence_[k] == p + 1;
        if (known) continue;
        if (entered) {
            Error("Double Insert value!");
            return End();
        }
        const std::optional<std::string> answer = platform::prompt().Input(
            kWizardCaption, StrFormat("Please check Device%d Port Number is ", j + 1),
            StrFormat("%d", p + 1));
        const std::string text = PrintableText(answer.value_or(""));
        if (text.empty()) {
            Error("Don't input Null value!");
            continue;
        }
        if (text == "0") {
            Error("Don't input value 0!");
            continue;
        }
        const std::optional<int> port = WholeNumber(text);
        if (!port || *port > kMaxPorts) {
            Error(StrFormat("'%s' is no port number (1-%d)!", text.c_str(), kMaxPorts));
            return End();
        }
        sequence_[j] = static_cast<u8>(*port);
        entered = true;
        DebugLogPrint("DevicePortNum_tmp[%d] = %d \n", j, sequence_[j]);
    }
    // Start cleared the slots, so 0 here means no usable answer was given: every prompt was left
    // empty or got 0, or a text such as "00" parsed to 0.
    if (sequence_[j] == 0) {
        Error("Insert fail!");
        return End();
    }
    if (j == total_ - 1) {
        Info("Done!");
        LogSequence();
        state_ = State::Idle;
        return Next::Finished;
    }
    Info("Please connect next devixe!");
    // Each device gets its own three waits, so the counter restarts before the next scan.
    attempt_ = 0;
    state_ = State::AwaitScan;
    return Next::Scan;
}
