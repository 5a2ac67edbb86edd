// A port worker's question through the Qt prompt: the box is shown by the window's thread while
// the worker waits, an operator's answer reaches the worker, and a box nobody answers closes
// itself with the default answer when its time runs out.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <thread>

#include "Fenmora/QtPrompt.h"

namespace {

QMessageBox* ShownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

}  // namespace

class QtPromptTest : public QObject {
    Q_OBJECT

private:
    // Asks from a worker thread; the answer arrives in answer once the worker has it.
    struct Worker {
        std::atomic<int> answer{-1};
        std::thread thread;
        Worker(QtPrompt& prompt, platform::PromptQuestion q)
            : thread([this, &prompt, q] { answer = static_cast<int>(prompt.Ask(q)); }) {}
        ~Worker() { thread.join(); }
    };
    static platform::PromptQuestion Question(unsigned timeoutMs) {
        platform::PromptQuestion q;
        q.text = "Port(3)Code block not enougth, Threshold(9) > CB_Count(8)";
        q.caption = "Get Loader Block";
        q.buttons = platform::PromptButtons::YesNo;
        q.defaultAnswer = platform::PromptAnswer::No;
        q.timeoutMs = timeoutMs;
        return q;
    }

    // The box runs its own event loop: a timer looks at it from inside, and answers it when asked.
    struct BoxWatch {
        QTimer timer;
        bool seen = false;
        bool onWindowThread = false;
        QString text, caption;
        explicit BoxWatch(bool clickYes) {
            QObject::connect(&timer, &QTimer::timeout, [this, clickYes] {
                QMessageBox* box = ShownBox();
                if (!box || seen) return;
                seen = true;
                onWindowThread = box->thread() == qApp->thread();
                text = box->text();
                caption = box->windowTitle();
                if (clickYes) box->button(QMessageBox::Yes)->click();
            });
            timer.start(10);
        }
    };

private slots:
    void operatorAnswerReachesTheWorker() {
        QtPrompt prompt;
        BoxWatch watch(true);
        Worker worker(prompt, Question(60000));
        QTRY_COMPARE(worker.answer.load(), static_cast<int>(platform::PromptAnswer::Yes));
        QVERIFY(watch.seen);
        QVERIFY(watch.onWindowThread);
        QCOMPARE(watch.text, QString("Port(3)Code block not enougth, Threshold(9) > CB_Count(8)"));
        QCOMPARE(watch.caption, QString("Get Loader Block"));
    }

    // Enter (a barcode scanner sends one after every scan) presses the default button, and the
    // default button is the answer given without anyone there: No for a question whose Yes writes
    // another drive's identity, erases or overwrites, asked by a worker (its default answer) or as
    // a plain Yes/No message.
    void enterAnswersNoToAQuestionWhoseYesWrites_data() {
        QTest::addColumn<bool>("worker");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        QTest::newRow("the cut drive's identity")
            << true << "Keep Info"
            << "Port 3: the drive holds no system code page, and its identity "
               "cannot be read here (no IDENTIFY passes the bridge).\nIs this "
               "that drive? Write it with that drive's serial number and WWN?";
        QTest::newRow("a restore from another drive's backup")
            << true << "Load FW From"
            << "Port 1: the backup CB_Index_P3.bin belongs to the drive FNM26A0000003, not to this drive "
               "(FNM26A0000001).\nWrite it with that drive's serial number and WWN?";
        QTest::newRow("a Yes/No message") << false << "Confirm Erase All Block"
                                          << "Erase All Block on port 1?";
    }
    void enterAnswersNoToAQuestionWhoseYesWrites() {
        QFETCH(bool, worker);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        QtPrompt prompt;
        bool seen = false;
        QString defaultButton;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QMessageBox* box = ShownBox();
            if (!box || seen) return;
            seen = true;
            QAbstractButton* d = box->defaultButton();
            defaultButton = d ? d->text().remove('&') : QString();
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer.start(10);
        if (worker) {
            platform::PromptQuestion q = Question(60000);
            q.caption = caption.toStdString();
            q.text = text.toStdString();
            Worker w(prompt, q);
            QTRY_COMPARE(w.answer.load(), static_cast<int>(platform::PromptAnswer::No));
        } else {
            QCOMPARE(prompt.Message(text.toStdString(), caption.toStdString(), platform::PromptButtons::YesNo,
                                    platform::PromptIcon::Warning),
                     platform::PromptAnswer::No);
        }
        QVERIFY(seen);
        QCOMPARE(defaultButton, QString("No"));
    }

    void unansweredBoxGivesTheDefault() {
        QtPrompt prompt;
        BoxWatch watch(false);
        Worker worker(prompt, Question(200));
        QTRY_COMPARE(worker.answer.load(), static_cast<int>(platform::PromptAnswer::No));
        QVERIFY(watch.seen);
        QVERIFY(ShownBox() == nullptr);
    }
};

QTEST_MAIN(QtPromptTest)
#include "qt_prompt_qtest.moc"
