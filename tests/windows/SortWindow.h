// The main window on the sorting station of SortStationSupport.h: the devices scanned, the connected
// ports listed, and the sort-result scan one click away. For the window tests and the screenshots.
#pragma once

#include <QSignalSpy>
#include <QtTest>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fenmora/Main.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/MainState.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "drivesim/StationTopology.h"
#include "windows/SortStationSupport.h"
#include "windows/WindowTestSupport.h"

namespace sortstation {

inline constexpr int kWaitMs = 60000;

struct SortWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    std::vector<u8> ports;
    // before: settings the window must read at its start, beyond the sorting station's own;
    // description: a station of the test's own in place of Description(status).
    explicit SortWindow(int status = 8, const std::function<void(TestStation&)>& before = {},
                        const std::string& description = {})
        : sim(Load(station, status, before, description)) {
        ShowAndScan(w);
        ports = ScannedPorts();
        AP_INIState.ConnectDevNum = 0;
        w.sortResult().pollFolder = station.folder().string();
    }
    static std::unique_ptr<drivesim::SimulatedStation> Load(TestStation& st, int status,
                                                            const std::function<void(TestStation&)>& before,
                                                            const std::string& description) {
        st.SetSetting("RDT", "Advance_TH", "1");
        st.SetSetting("RDT", "Advance_Thremal", "30");
        if (before) before(st);
        std::ofstream(st.folder() / "SimStation.txt")
            << (description.empty() ? sortstation::Description(status) : description);
        auto sim = LoadSimStation(st.folder() / "SimStation.txt");
        return sim;
    }
    bool Scan() {
        QSignalSpy ended(&w.sortResult(), &MainSortResult::scanEnded);
        QTest::mouseClick(w.commandBar.Get_EasySR_Btn, Qt::LeftButton);
        return !ended.isEmpty() || ended.wait(kWaitMs);
    }
};

}  // namespace sortstation
