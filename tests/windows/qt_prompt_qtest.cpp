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
