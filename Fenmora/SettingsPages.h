// The settings pages of the main window: the widgets of every settings control (those the window
// does not already have), laid out by page and group, bound to the headless settings form.
// The copies between the controls and the settings records are the form's; this class shows
// their messages and hands the window what it needs.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "KQLib/forms/SettingsForm.h"

class FormBinder;
class Main;
class NamedWidgets;
class QTabWidget;
class QWidget;

class SettingsPages : public QObject {
    Q_OBJECT
public:
    explicit SettingsPages(Main& window);
    ~SettingsPages() override;

    SettingsForm& form() { return *form_; }
    FormBinder& binder() { return *binder_; }
    QTabWidget* TestPageControl = nullptr;

    // The controls into the records. False when a control does not parse: its message has been
    // shown and the records are as they were.
    bool UpdateUI2Struct();
    // The records into the controls.
    void UpdateStruct2UI();

private:
    QWidget* PageWidget(const std::string& page);
    void Build(NamedWidgets& named);

    Main& w_;
    QWidget* testItemsColumn_ = nullptr;  // "Device Set/Test" beside its test pages
    QWidget* deviceListBox_ = nullptr;    // the settings box on "Device List", beside the port rows
    void ShowDeviceListBoxWhenItHoldsAControl();
    std::unique_ptr<SettingsForm> form_;
    FormBinder* binder_ = nullptr;
};
