// The flash list, read-only, opened at a part number ("Go to" on the flash-type choice). The file
// is shown inside the tool: no editor is started and nothing is typed into another window.
#pragma once

#include <QDialog>
#include <filesystem>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class FlashListViewer : public QDialog {
    Q_OBJECT
public:
    explicit FlashListViewer(QWidget* parent);

    // Loads the file and selects the first place that holds text (case ignored). False when the
    // file cannot be read (the viewer then says so in its text).
    bool Open(const std::filesystem::path& file, const std::string& text);
    // The next place that holds the find text, from the cursor on (wrapping round once).
    bool FindNext();

    QLineEdit* FindEdit = nullptr;
    QPushButton* FindButton = nullptr;
    QPlainTextEdit* ListText = nullptr;
};
