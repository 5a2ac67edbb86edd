// The per-drive dialogs the port rows open: "Read/Write/Erase Flash" ("CFT" outside QC mode)
// after the diagnostic program is loaded into the drive. Each drive command runs on the
// engineering commands' thread under the run lock, so no run, scan or other command meets it.
#pragma once

#include <QObject>

#include "KQLib/records/KQTypes.h"

class AccessFlashForm;
class Main;

class DriveDialogs : public QObject {
    Q_OBJECT
public:
    explicit DriveDialogs(Main& window);

    // Loads the diagnostic program into the port's drive, then shows the NAND access dialog for
    // it (a message instead when the load fails).
    void StyleCFTBtnClick(int port);

    AccessFlashForm* AccessFlash = nullptr;
    // Tests: instead of the modal dialog.
    std::function<void(int port)> showAccessFlash;

signals:
    void accessFlashReady(int port, bool loaded);

private:
    Main& w_;
};
