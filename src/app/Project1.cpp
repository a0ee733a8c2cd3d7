// The program: sets up the application object and the one window, and runs
// the message loop.
#include <QByteArray>
#include <cstdio>

#include "Unit1.h"
#include "application.h"

int main(int argc, char** argv) {
    if (const std::string warning = EngineChoiceWarning(); !warning.empty())
        std::fprintf(stderr, "%s\n", warning.c_str());
    // The layout is in pixels; the window is not scaled for the screen's density.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);

    TForm1 form;
    form.show();
    return QApplication::exec();
}
