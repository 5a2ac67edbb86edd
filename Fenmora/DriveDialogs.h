// The per-drive dialogs the port rows open: "Read/Write/Erase Flash" ("CFT" outside QC mode)
// after the diagnostic program is loaded into the drive, and "Device Info" ("?" for a port without
// an error, "CFT" in QC mode). Each drive command runs on the
// engineering commands' thread under the run lock, so no run, scan or other command meets it.
#pragma once

#include <QObject>

#include "KQLib/records/KQTypes.h"

class AccessFlashForm;
class DeviceInfoForm;
struct DeviceInfoView;
class Main;

class DriveDialogs : public QObject {
    Q_OBJECT
public:
    explicit DriveDialogs(Main& window);

    // Loads the diagnostic program into the port's drive, then shows the NAND access dialog for
    // it (a message instead when the load fails).
    void StyleCFTBtnClick(int port);

    // Reads the port's drive (1-based, as the rows send it) and shows "Device Info" for it.
    void StyleBitBtnClick(int port1);

    // Tests: instead of the modal dialogs.
    std::function<void(int port)> showAccessFlash;
    std::function<void(int port)> showDeviceInfo;
    // The window is going: a command that ends now shows no dialog.
    bool closing = false;

signals:
    void accessFlashReady(int port, bool loaded);
    void deviceInfoReady(int port);

private:
    // The two dialogs, built when first shown (window thread): the start of the program does not
    // wait for them.
    AccessFlashForm& AccessFlash();
    DeviceInfoForm& DeviceInfo();
    // Runs work on the engineering commands' thread under the run lock; refused runs on that
    // thread when the lock is held elsewhere (after the operator was told).
    void RunLocked(std::function<void()> work, std::function<void()> refused = {});
    Main& w_;
    AccessFlashForm* accessFlash_ = nullptr;
    DeviceInfoForm* deviceInfo_ = nullptr;
};
