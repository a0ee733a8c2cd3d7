// The program: sets up the floating-point unit, the application object and
// the one window, and runs the message loop.
#include <QByteArray>

#include "Unit1.h"
#include "application.h"

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

namespace {

// Extended precision (64-bit significand) and rounding to nearest for the
// triple-size blends. Exceptions stay masked: Qt itself divides by zero
// harmlessly, and an unmasked exception there would end the program.
void SetFpuControlWord() {
#if defined(__x86_64__) || defined(__i386__)
    fpu_control_t word = 0;
    _FPU_GETCW(word);
    word = static_cast<fpu_control_t>((word & ~(_FPU_EXTENDED | _FPU_RC_ZERO)) | _FPU_EXTENDED | _FPU_RC_NEAREST |
                                      _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM |
                                      _FPU_MASK_PM);
    _FPU_SETCW(word);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    SetFpuControlWord();
    // The layout is in pixels; the window is not scaled for the screen's density.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication application(argc, argv);

    TForm1 form;
    form.show();
    return QApplication::exec();
}
