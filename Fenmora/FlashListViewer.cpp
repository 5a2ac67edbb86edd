/*
 * Shows a flash list file as read-only text and searches it. Open loads the file and can jump
 * straight to a first match; the button and the Enter key then step through further matches. The
 * text cursor is the only search position, so each search goes on from where the last one ended.
 */
#include "Fenmora/FlashListViewer.h"

#include <QBoxLayout>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

FlashListViewer::FlashListViewer(QWidget* parent) : QDialog(parent) {
    setObjectName("FlashListViewer");
    resize(820, 560);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Find:", this));
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName("FindEdit");
    top->addWidget(FindEdit, 1);
    FindButton = new QPushButton("Find Next", this);
    FindButton->setObjectName("FindButton");
    top->addWidget(FindButton);
    ListText = new QPlainTextEdit(this);
    ListText->setObjectName("ListText");
    ListText->setReadOnly(true);
    ListText->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    ListText->setFont(mono);
    auto* box = new QVBoxLayout(this);
    box->addLayout(top);
    box->addWidget(ListText, 1);
    connect(FindButton, &QPushButton::clicked, this, &FlashListViewer::FindNext);
    connect(FindEdit, &QLineEdit::returnPressed, this, &FlashListViewer::FindNext);
}

bool FlashListViewer::Open(const std::filesystem::path& file, const std::string& text) {
    setWindowTitle(QString::fromStdString(file.filename().string()) + " (read only)");
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) {
        // The message takes the place of the list, so no text of an earlier file stays under the
        // new title.
        ListText->setPlainText("The flash list " + QString::fromStdString(file.string()) +
                               " cannot be read.");
        return false;
    }
    // The list is written in the Windows code page; its names and numbers are plain ASCII.
    ListText->setPlainText(QString::fromLatin1(f.readAll()));
    FindEdit->setText(QString::fromStdString(text));
    ListText->moveCursor(QTextCursor::Start);
    if (!text.empty()) FindNext();
    return true;
}

bool FlashListViewer::FindNext() {
    const QString what = FindEdit->text();
    if (what.isEmpty()) return false;
    bool found = ListText->find(what);
    // Nothing found between the cursor and the end, so the search wraps once to the start. A match
    // that is the only one is therefore found again, and false means the text occurs nowhere.
    if (!found) {
        ListText->moveCursor(QTextCursor::Start);
        found = ListText->find(what);
    }
    // Keep the lines' beginnings (the record keys) in sight while the match fits the view.
    QScrollBar* h = ListText->horizontalScrollBar();
    // cursorRect is relative to the scrolled view, so adding the scroll value gives the position
    // in the unscrolled line. In a view 800 wide scrolled by 300, a match ending at 100 lies at
    // 400 and the view returns to 0; one ending at 700 lies at 1000 and the view stays.
    if (found && ListText->cursorRect().right() + h->value() < ListText->viewport()->width()) h->setValue(0);
    return found;
}
