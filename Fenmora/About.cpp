/*
 * Builds a small dialog of fixed size that shows version text and closes on a click. The
 * constructor only lays the widgets out; the text and pictures are put in by FormShow, which
 * showEvent runs, so the public strings must be filled before the window is shown. A click goes
 * either to the dialog itself or to the hidden corner square, which passes it to
 * GodModeShapeMouseDown. A Ctrl-click there sets two global flags, and FormShow reads one of them
 * the next time the window opens.
 */
#include "Fenmora/About.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>

#include "Fenmora/MainState.h"
#include "platform/Prompt.h"

namespace {

// The square in the bottom-left corner: no pen, white on white.
class HiddenShape : public QWidget {
public:
    HiddenShape(About* about) : QWidget(about), about_(about) {}

protected:
    // The press stays accepted because the base handler is not called, so it does not travel on to
    // the dialog's own mousePressEvent.
    void mousePressEvent(QMouseEvent* e) override { about_->GodModeShapeMouseDown(e->modifiers()); }

private:
    About* about_;
};

// The window's two pictures, "PngImage_1" (the logo) and "PngImage_2" (the band at the bottom).
QPixmap Picture(const char* name) {
    if (QString(name) == "PngImage_1") {
        QPixmap p(110, 70);
        p.fill(Qt::white);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setBrush(QColor(0, 84, 147));
        g.setPen(Qt::NoPen);
        g.drawRoundedRect(QRectF(4, 8, 102, 54), 10, 10);
        g.setPen(Qt::white);
        QFont f("Arial");
        f.setPixelSize(22);
        f.setBold(true);
        g.setFont(f);
        g.drawText(QRectF(4, 8, 102, 54), Qt::AlignCenter, "ZARVO");
        return p;
    }
    // Drawn at the exact size of BottomImage, so no scaling is needed. A new pixmap holds
    // undefined pixels until painted; the gradient fill covers all of it.
    QPixmap p(457, 25);
    QPainter g(&p);
    QLinearGradient band(0, 0, 457, 0);
    band.setColorAt(0, QColor(0, 84, 147));
    band.setColorAt(1, QColor(120, 180, 230));
    g.fillRect(p.rect(), band);
    return p;
}

}  // namespace

About::About(QWidget* mainWindow) : QDialog(mainWindow), mainWindow_(mainWindow) {
    setObjectName("AboutForm");
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint);
    // The panel below is 457 by 217, so its last 3 columns and 6 rows fall outside the window.
    setFixedSize(454, 211);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // Clicks on the panel and what it holds fall through to the window, which closes.
    InfoPanel = new QWidget(this);
    InfoPanel->setObjectName("InfoPanel");
    InfoPanel->setGeometry(0, 0, 457, 217);
    InfoPanel->setEnabled(false);
    InfoPanel->setAttribute(Qt::WA_TransparentForMouseEvents);
    LogoImage = new QLabel(InfoPanel);
    LogoImage->setObjectName("LogoImage");
    LogoImage->setGeometry(36, 48, 79, 79);
    BottomImage = new QLabel(InfoPanel);
    BottomImage->setObjectName("BottomImage");
    BottomImage->setGeometry(0, 186, 457, 25);
    InfoMemo = new QPlainTextEdit(InfoPanel);
    InfoMemo->setObjectName("InfoMemo");
    InfoMemo->setGeometry(150, 48, 280, 135);
    InfoMemo->setFrameShape(QFrame::NoFrame);
    InfoMemo->setReadOnly(true);
    InfoMemo->setPlainText("Telvrin MP Tool");
    QFont memoFont("Arial");
    memoFont.setPixelSize(13);
    InfoMemo->setFont(memoFont);
    QPalette memoPal = InfoMemo->palette();
    memoPal.setColor(QPalette::Base, Qt::white);
    // The memo is disabled along with InfoPanel and so draws from the Disabled colours; without
    // this line its text would be grey.
    memoPal.setColor(QPalette::Disabled, QPalette::Text, Qt::black);
    InfoMemo->setPalette(memoPal);

    // A child of the dialog rather than of InfoPanel, whose mouse transparency would also cover
    // its children. It is raised above the panel so that it gets the clicks.
    GodModeShape = new HiddenShape(this);
    GodModeShape->setObjectName("GodModeShape");
    GodModeShape->setGeometry(0, 194, 17, 17);
    GodModeShape->raise();

    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect r = s->geometry();
        move((r.width() - width()) / 2, (r.height() - height()) / 2);
    }
}

void About::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void About::FormShow() {
    QStringList lines{Title, QString("Version: %1").arg(Version)};
    // The click that sets the flag also closes the window, so these lines first appear at the next
    // opening.
    if (g_bGodMode)
        lines << QString("Build Date: %1").arg(BuildDate) << QString("Build Time: %1").arg(BuildTime);
    lines << QString(40, '-') << QString("GDP Version: %1").arg(GDPVersion)
          << QString("Flash INI Version: %1").arg(FlashIniVersion);
    if (!ReleaseTo.isEmpty()) lines << QString("Release to %1").arg(ReleaseTo);
    // Every line ends with a line break, as the memo's lines are added.
    InfoMemo->setPlainText(lines.join('\n') + '\n');
    setWindowTitle(QString("About Telvrin MP/Sorting Tool").replace("Telvrin", "Zarvo"));
    // Keeps the y of 48 set by the constructor and takes the logo's own 110 by 70. The right edge
    // lands at 22 + 110 = 132, left of the memo at 150.
    LogoImage->setGeometry(22, LogoImage->y(), 110, 70);
    LogoImage->setPixmap(Picture("PngImage_1"));
    BottomImage->setPixmap(Picture("PngImage_2"));
}

void About::mousePressEvent(QMouseEvent* e) {
    QDialog::mousePressEvent(e);
    close();
}

void About::GodModeShapeMouseDown(Qt::KeyboardModifiers modifiers) {
    // Testing the flag as well keeps the caption suffix from being added twice: once it is on, a
    // Ctrl-click just closes the window.
    if (!(modifiers & Qt::ControlModifier) || g_bGodMode) {
        close();
        return;
    }
    g_bGodMode = 1;
    gMainGlobal.bGodMode = 1;
    if (mainWindow_) mainWindow_->setWindowTitle(mainWindow_->windowTitle() + " - God Mode");
    platform::prompt().Message("Welcome To God Mode\n", "Fenmora");
    close();
}
