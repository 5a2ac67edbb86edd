// Help > "Dump Logs" on the main window: what only the window has (the start time, the pictures of
// the tool's own windows, the texts of its controls) is taken on its thread; the ports are asked
// and the files written on the engineering commands' thread (KQLib/forms/DumpLogs.h).
//
// The dump never waits for the ports: when a production run, a sort-result scan, a device scan or
// another command is using them, the pictures and the summary are still written, and no port is
// asked (the summary says so). Otherwise the dump takes the run lock while it asks them, as an
// engineering command does, so that no run starts in between.
#pragma once

#include <QImage>
#include <QObject>
#include <functional>

#include "KQLib/forms/DumpLogs.h"

class Main;
class QAction;
class QMenu;

class DumpLogsMenu : public QObject {
    Q_OBJECT
public:
    // The item goes before `before` in the help menu.
    DumpLogsMenu(Main& window, QMenu* help, QAction* before);

    QAction* DumpLogs = nullptr;
    void DumpLogsClick();
    // A dump is being written (from its click to dumpEnded).
    bool Busy() const { return busy_; }
    const DumpOutcome& lastOutcome() const { return last_; }

    // The picture of the tool's window, and the screen-sized picture that shows the tool's own
    // windows where they stand on the screen and nothing of any other program.
    QImage ToolPicture() const;
    QImage DesktopPicture() const;

signals:
    // The dump's files are written, or its failure was told (lastOutcome says which).
    void dumpEnded();

private:
    DumpRequest Gather() const;
    void Finish(const DumpOutcome& outcome);
    Main& w_;
    bool busy_ = false;
    DumpOutcome last_;
};
