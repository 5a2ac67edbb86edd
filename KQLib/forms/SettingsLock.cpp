#include "KQLib/forms/SettingsLock.h"

#include <algorithm>
#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/AccessFile.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

namespace {

constexpr const char* kPasswordCaption = "Please Input the Password";
constexpr const char* kPasswordPrompt = "Password";

// The QC groups that the lock closes (the model number, firmware version, serial-number and WWN
// checks stay open to the operator).
constexpr const char* kQcGuarded[] = {
    "CheckSMARTGroupBox",     "IDEMACapacityGroupBox", "CheckTemperatureGroupBox", "RWTestPercentageGroupBox",
    "CheckMPSettingGroupBox", "RWTestFullGroupBox",    "WriteTestFullGroupBox",    "CheckSATAGroupBox",
    "CheckPartitionGroupBox", "SetMaxLba_GB"};

// The longest wait after wrong codes: 1 s after the first, doubling up to 64 s.
constexpr int kMaxWaitShift = 6;

}  // namespace

SettingsLock::SettingsLock(FormModel& model, bool rewrite, SettingsEditingWindow& window)
    : m_(model), rewrite_(rewrite), w_(window), accessFile_(StationAccessFile()) {
    access_.pageEnabled.fill(true);
    access_.tabVisible.fill(true);
    access_.testPageEnabled.fill(true);
}

bool SettingsLock::locked() const {
    return g_bSettingLock == 0;
}

std::uint64_t SettingsLock::WaitBeforeNextTry() const {
    if (wrongTries_ == 0) return 0;
    const std::uint64_t wait = 1000ull << std::min(wrongTries_ - 1, kMaxWaitShift);
    const std::uint64_t since = platform::clock().NowMs() - lastWrongMs_;
    return since >= wait ? 0 : wait - since;
}

std::optional<std::string> SettingsLock::AskCode() {
    if (const std::uint64_t wait = WaitBeforeNextTry()) {
        DebugLogPrint("Access code: asked again too soon; the next try is open in %llu ms\n",
                      static_cast<unsigned long long>(wait));
        platform::prompt().Message(
            "Please wait " + std::to_string((wait + 999) / 1000) + " s before the next try.",
            kPasswordCaption, platform::PromptButtons::Ok, platform::PromptIcon::Warning);
        return std::nullopt;
    }
    // The answer is a secret: a password field from the start, never echoed or logged.
    return platform::prompt().Input(kPasswordCaption, kPasswordPrompt, "", true).value_or(std::string());
}

bool SettingsLock::Verify(int code, const std::string& typed) {
    if (typed.empty()) return false;
    const AccessFile file(accessFile_);
    return file.Verify(static_cast<AccessCode>(code), typed);
}

void SettingsLock::LockButtonClick(bool fromButton) {
    DebugLogPrint("######### - Execute Lock Button\n");
    if (w_.Running()) {
        // The button goes back to the state it had before the click.
        DebugLogPrint("######### - Execute Button is pressed\n");
        w_.SetLockButtonDown(locked());
        return;
    }
    DebugLogPrint("######### - Sender %d   LockSpeedButton %d  \n", fromButton ? 1 : 0, 1);
    if (!locked() && !fromButton) {
        DebugLogPrint("######### - Sender != LockSpeedButton\n");
        ApplyUnlocked();
        Publish();
        return;
    }
    if (!locked() || !fromButton) {
        ApplyLocked();
        AP_INIState.MPVersion = 1;
        g_bSettingLock = 0;
        if (fromButton) DebugLogPrint("Settings locked\n");
    } else {
        DebugLogPrint("######### - Sender == LockSpeedButton\n");
        if (const auto typed = AskCode()) {
            if (Verify(static_cast<int>(AccessCode::Unlock), *typed)) {
                wrongTries_ = 0;
                ApplyUnlocked();
                AP_INIState.MPVersion = 0;
                g_bSettingLock = 1;
                DebugLogPrint("Settings unlocked\n");
            } else if (!typed->empty()) {
                ++wrongTries_;
                lastWrongMs_ = platform::clock().NowMs();
                DebugLogPrint("Settings lock: a wrong code was entered; the settings stay locked\n");
            }
        }
    }
    access_.stopEnabled = true;
    access_.lockButtonDown = locked();
    Publish();
}

void SettingsLock::ApplyUnlocked() {
    WindowAccess& a = access_;
    a.menuEnabled = true;
    a.pageEnabled.fill(true);
    a.testPageEnabled.fill(true);
    a.stopEnabled = a.sortResultEnabled = a.autoDetectEnabled = true;
    for (const char* c : {"SaveSortResult_CB", "PanelStyle_RG", "CurrentSetting_GB", "ForceSelectFile_CB",
                          "ToolType_RG", "SelectAllCheckBox", "GroupBox1", "FIComboBox"})
        m_.SetEnabled(c, true);
    if (rewrite_) {
        a.rowsEnabled = a.deviceSequenceEnabled = a.seqButtonEnabled = a.resetRefreshEnabled = true;
        return;
    }
    a.portButtonsEnabled = true;
    m_.SetEnabled("Unbalance_GB", true);
    m_.SetEnabled("Del_Partition_CB", false);
    m_.SetEnabled("WWNGroupBox", AP_INIState.EnWWN != 0);
    for (const char* c : kQcGuarded)
        if (m_.Has(c)) m_.SetEnabled(c, true);
    // Every item a lock disabled is open again, so that no check is left unreachable.
    const auto& list = m_["FunCheckListBox"];
    for (int i = 0; i < static_cast<int>(list.items.size()); ++i)
        m_.SetItemEnabled("FunCheckListBox", i, true);
}

void SettingsLock::ApplyLocked() {
    WindowAccess& a = access_;
    const int tool = AP_INIState.ToolMode;
    a.menuEnabled = false;
    a.pageEnabled.fill(false);
    a.pageEnabled[0] = a.pageEnabled[1] = a.pageEnabled[2] = true;
    a.autoDetectEnabled = false;
    // The flash interface beside the tool decides the timing a run writes: closed with the tool.
    for (const char* c :
         {"ToolType_RG", "CurrentSetting_GB", "PanelStyle_RG", "ForceSelectFile_CB", "FIComboBox"})
        m_.SetEnabled(c, false);
    a.testPageEnabled.fill(false);
    if (rewrite_) {
        a.rowsEnabled = a.deviceSequenceEnabled = a.seqButtonEnabled = false;
        a.stopEnabled = a.sortResultEnabled = false;
        for (const char* c : {"SaveSortResult_CB", "SelectAllCheckBox", "GroupBox1"}) m_.SetEnabled(c, false);
        return;
    }
    a.portButtonsEnabled = false;
    a.stopEnabled = a.sortResultEnabled = false;
    m_.SetEnabled("SaveSortResult_CB", false);
    m_.SetEnabled("SelectAllCheckBox", tool == kToolMdi);
    if (tool == kToolMpt || tool == kToolSort) {
        m_.SetEnabled("GroupBox1", false);
    } else if (tool == kToolQc) {
        // Only the model number, firmware version, serial number and WWN checks stay open.
        const auto& list = m_["FunCheckListBox"];
        for (int i = 0; i < static_cast<int>(list.items.size()); ++i)
            m_.SetItemEnabled("FunCheckListBox", i, i == 0 || i == 1 || i == 3 || i == 4);
    }
    a.testPageEnabled[2] = true;
    m_.SetEnabled("Del_Partition_CB", tool == kToolMdi);
    m_.SetEnabled("Unbalance_GB", false);
    a.testPageEnabled[1] = true;
    for (const char* c : kQcGuarded)
        if (m_.Has(c)) m_.SetEnabled(c, false);
}

void SettingsLock::ProdModalPanelDblClick() {
    // The run has the window's controls; the rights change once it is over.
    if (w_.Running()) {
        DebugLogPrint("Access code: not asked while a run is in progress\n");
        return;
    }
    const auto typed = AskCode();
    if (!typed) return;
    const AccessCode engCode = rewrite_ ? AccessCode::EngineeringRewrite : AccessCode::Engineering;
    const bool eng = Verify(static_cast<int>(engCode), *typed);
    const bool pages = eng || Verify(static_cast<int>(AccessCode::SettingsPages), *typed);
    if (pages) {
        wrongTries_ = 0;
    } else if (!typed->empty()) {
        ++wrongTries_;
        lastWrongMs_ = platform::clock().NowMs();
    }
    auto& s = AP_INIState;
    const bool wasEngineering = engineering_;
    if (eng && !engineering_) {
        savedRdUi_ = s.En_RDUI;
        savedDbg_ = AP_OtSet.DBG;
    }
    if (!eng && engineering_) {
        // Everything the engineering code turned on goes back to what it was.
        s.En_RDUI = savedRdUi_;
        if (!rewrite_) AP_OtSet.DBG = savedDbg_;
    }
    engineering_ = eng;
    pagesGranted_ = pages;
    if (eng) {
        s.En_RDUI = 1;
        if (!rewrite_) AP_OtSet.DBG = 1;
    }
    DebugLogPrint(eng     ? "Access code: engineering mode on\n"
                  : pages ? "Access code: the settings pages are shown\n"
                          : "Access code: no right granted; the rights of earlier codes are withdrawn\n");
    if (!rewrite_) access_.testMenuVisible = eng;
    ApplyTabs();
    ApplyCustomerLayout();
    Publish();
    if (eng || wasEngineering) w_.UpdateDrawPanel();
}

void SettingsLock::ApplyTabs() {
    const auto& s = AP_INIState;
    auto& t = access_.tabVisible;
    t.fill(true);
    // What the settings ask for (the access file allowing), as the window's show arranges it.
    const bool sysSort = s.En_EngineeringUI || pagesGranted_;
    t[3] = t[4] = sysSort;
    if (rewrite_) {
        // The rewrite program shows "Info" and "Device List", and its other pages only as the
        // rights give them (a refresh of the pages keeps what they give).
        t[2] = t[7] = t[9] = false;
        t[5] = t[6] = s.En_RDUI != 0;
        t[8] = engineering_;
    } else {
        t[6] = s.En_RDUI != 0;
        t[5] = t[9] = false;
        t[7] = t[8] = engineering_;
    }
}

void SettingsLock::ApplyCustomerLayout() {
    const auto& s = AP_INIState;
    if (rewrite_ || !(s.wMptCusFunBitMap & 1)) return;
    bool full;
    if (s.En_RDUI == 0)
        full = false;
    else if (s.En_EngineeringUI)
        full = true;
    else
        return;
    for (const char* c : {"SortingMode_RG", "Download_OBJ_FastSortCBox", "GroupBox17", "LED_Setting_GB",
                          "Mount_Time_CB", "Mount_Time_LE"})
        m_.SetVisible(c, full);
}

void SettingsLock::Publish() {
    access_.lockButtonDown = locked();
    ApplyTabs();
    // The flash vendor and type are chosen in engineering mode only.
    m_.SetEnabled("FlashVendorComboBox", engineering_);
    m_.SetEnabled("FlashTypeComboBox", engineering_);
    w_.ApplyWindowAccess(access_);
}
