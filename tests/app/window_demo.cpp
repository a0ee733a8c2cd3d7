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

#include "Unit1.h"
#include "application.h"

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
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    QTest::mouseClick(triple ? form.SpeedButton2 : form.SpeedButton1, Qt::LeftButton);
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    std::printf("%s %s: %s us\n", qPrintable(form.msglabel->text()), triple ? "x 3" : "x 2",
                qPrintable(form.timelabel->text()));
    std::fflush(stdout);
    QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
