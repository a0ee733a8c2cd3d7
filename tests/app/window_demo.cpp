// Opens the real window, loads an image through the load command (the dialog
// answered by the program), runs "GO" with the chosen factor and stays open
// for a while: for screenshots under a virtual display.
//   usage: window_demo IMAGE [2|3] [SECONDS]
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>

#include "application.h"
#include "main_window.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_demo IMAGE [2|3] [SECONDS]\n");
        return 2;
    }
    const QString image = QString::fromLocal8Bit(argv[1]);
    const bool triple = argc > 2 && std::atoi(argv[2]) == 3;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);
    TFileDialog::ScriptedAnswer = [image](const TFileDialog&, QString& chosen) {
        chosen = image;
        return true;
    };
    MainWindow form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    QTest::mouseClick(form.loadButton, Qt::LeftButton);
    QTest::mouseClick(triple ? form.times3Button : form.times2Button, Qt::LeftButton);
    QTest::mouseClick(form.goButton, Qt::LeftButton);
    std::printf("%s %s: %s us\n", qPrintable(form.messageLabel->text()), triple ? "x 3" : "x 2",
                qPrintable(form.timeText->text()));
    std::fflush(stdout);
    QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
