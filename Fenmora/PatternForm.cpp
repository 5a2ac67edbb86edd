/*
 * Shows four short text fields whose contents and enabled state belong to the model, not to the
 * widgets. Edits and button presses go to the model first, and Push then copies its state back
 * into the fields. An edit the model accepts skips that copy, since the field already shows it.
 */
#include "Fenmora/PatternForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include "KQLib/records/AP_FlashSet.h"

PatternForm::PatternForm(QWidget* parent) : QDialog(parent) {
    setObjectName("PatternForm");
    setWindowTitle("Please input Nand index ");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(368, 108);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    // Fields 65 wide at a step of 90 leave gaps of 25; the last ends at 285 + 65 = 350, inside the
    // fixed width of 368.
    const int lefts[4] = {15, 105, 195, 285};
    // At most four letters or digits: the texts go into folder names.
    auto* validator = new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9]{0,4}"), this);
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(QString("No.%1").arg(i), this);
        label->setGeometry(lefts[i], 14, 65, 16);
        auto* e = new QLineEdit(this);
        e->setObjectName(QString("NandIndex%1_LabEdit").arg(i));
        e->setGeometry(lefts[i], 32, 65, 21);
        e->setMaxLength(4);
        e->setValidator(validator);
        label->setBuddy(e);
        // textEdited fires for the user's edits but not for setText, so Push cannot re-enter this
        // handler. A false return puts the model's text back over the edit.
        connect(e, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            if (!model_.SetText(i, t.toStdString())) Push();
        });
        ui.NandIndex_LabEdit[static_cast<size_t>(i)] = e;
    }
    auto button = [this](const char* name, const char* caption, int left) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setGeometry(left, 72, 75, 25);
        return b;
    };
    ui.OK_Button = button("OK_Button", "OK", 15);
    ui.Clear_Button = button("Clear_Button", "Clear", 112);
    ui.Cancel_Button = button("Cancel_Button", "Cancel", 275);
    connect(ui.OK_Button, &QPushButton::clicked, this, [this] {
        // The model must act before accept(), which ends a waiting exec().
        model_.OK_ButtonClick();
        Push();
        accept();
    });
    connect(ui.Clear_Button, &QPushButton::clicked, this, [this] {
        model_.Clear_ButtonClick();
        Push();
    });
    connect(ui.Cancel_Button, &QPushButton::clicked, this, [this] {
        model_.Cancel_ButtonClick();
        Push();
        reject();
    });
}

void PatternForm::showEvent(QShowEvent* e) {
    model_.FormShow(AP_FlashSet.ucChannel);
    Push();
    QDialog::showEvent(e);
}

void PatternForm::Push() {
    for (size_t i = 0; i < ui.NandIndex_LabEdit.size(); ++i) {
        QLineEdit* e = ui.NandIndex_LabEdit[i];
        const QSignalBlocker block(e);
        // setText moves the cursor to the end, so pushing after every keystroke would disturb
        // editing mid-text.
        e->setText(QString::fromStdString(model_.text()[i]));
        e->setEnabled(model_.enabled()[i]);
    }
}
