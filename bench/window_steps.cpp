// Times the window's three long commands as a user meets them: from the
// click on "load", "GO" and "store" until the window has handled every
// event the click caused and the display has caught up. Also the floors
// the window is measured against, each in a fresh process.
//   window_steps IMAGE OUTPUT [2|3]   one session: prints "load S", "go S",
//                                     "store S" and whether the wait cursor
//                                     lasted until each picture was painted
//   window_steps --fill BYTES         first touch of fresh memory with huge
//                                     pages asked for: prints "fill S"
#include <sys/mman.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "application.h"
#include "main_window.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Fill(std::size_t bytes) {
    const auto start = std::chrono::steady_clock::now();
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 1;
    ::madvise(p, bytes, MADV_HUGEPAGE);
    std::memset(p, 0xFF, bytes);
    const auto end = std::chrono::steady_clock::now();
    std::printf("fill %.4f\n", Seconds(end - start));
    ::munmap(p, bytes);
    return 0;
}

// Records whether the wait cursor showed at each repaint of a box.
class PaintWatch : public QObject {
public:
    bool painted = false, allWaiting = true;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QCursor* cursor = QApplication::overrideCursor();
            painted = true;
            allWaiting = allWaiting && cursor && cursor->shape() == Qt::WaitCursor;
        }
        return false;
    }
};

// Click to done: the handler, every event it left behind, and the display's
// answer to a round trip.
double Timed(QAbstractButton* button) {
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    QGuiApplication::sync();
    return Seconds(std::chrono::steady_clock::now() - start);
}

int Session(int argc, char** argv) {
    const QString image = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const bool triple = argc < 4 || std::atoi(argv[3]) == 3;

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);
    TFileDialog::ScriptedAnswer = [&](const TFileDialog& dialog, QString& chosen) {
        chosen = dialog.DialogKind() == TFileDialog::Kind::Open ? image : output;
        return true;
    };
    MainWindow form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    QTest::mouseClick(triple ? form.times3Button : form.times2Button, Qt::LeftButton);
    QGuiApplication::sync();

    PaintWatch source, result;
    form.sourceBox->installEventFilter(&source);
    form.resultBox->installEventFilter(&result);
    const double load = Timed(form.loadButton);
    const double go = Timed(form.goButton);
    const double store = Timed(form.storeButton);
    std::printf("load %.4f\ngo %.4f\nstore %.4f\n", load, go, store);
    std::printf("timed %s\nmessage %s\n", qPrintable(form.timeText->text()),
                qPrintable(form.messageLabel->text()));
    std::printf("wait cursor through the repaint: load %s, GO %s\n",
                source.painted && source.allWaiting ? "yes" : "no",
                result.painted && result.allWaiting ? "yes" : "no");
    return form.messageLabel->text().startsWith(QStringLiteral("saved: ")) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--fill") == 0) return Fill(std::strtoull(argv[2], nullptr, 10));
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_steps IMAGE OUTPUT [2|3] | --fill BYTES\n");
        return 2;
    }
    return Session(argc, argv);
}
