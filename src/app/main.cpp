// The program: sets up the application object and the one window, and runs
// the message loop. A file named on the command line is loaded once the
// window is up.
#include <QByteArray>
#include <QTimer>
#include <cstdio>
#include <string>

#include "application.h"
#include "atomic_replace.h"
#include "main_window.h"
#include "startup.h"

int main(int argc, char** argv) {
    // Help and version need no display, so they are answered before Qt starts.
    const StartRequest early = ParseStartArguments(RawArguments(argc, argv));
    if (early.kind == StartRequest::Kind::Help || early.kind == StartRequest::Kind::Version)
        return AnswerOnTerminal(early);

    if (const std::string warning = EngineChoiceWarning(); !warning.empty())
        std::fprintf(stderr, "%s\n", warning.c_str());
    // The layout is in pixels; the window is not scaled for the screen's density.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);
    RemoveTemporaryFilesOnInterrupt();
    // Qt has taken its own options out of the list by now.
    const StartRequest request = ParseStartArguments(QCoreApplication::arguments());
    if (request.kind != StartRequest::Kind::Window) return AnswerOnTerminal(request);
    // Ties the window to its desktop entry (icon, task bar grouping).
    QGuiApplication::setDesktopFileName(QStringLiteral("bitmap-expansion"));

    MainWindow form;
    form.show();
    if (!request.fileName.isEmpty()) {
        QTimer::singleShot(
            0, &form, [&form, name = request.fileName] { RunHandler([&] { form.LoadNamedFile(name); }); });
    }
    return QApplication::exec();
}
