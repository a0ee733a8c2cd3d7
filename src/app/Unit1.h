#pragma once
// The main window: its controls, its frames and every command handler.
#include <QWidget>

#include "controls.h"
#include "qarncomponents.h"

class QLabel;
class QPainter;
class QPushButton;
class QScrollBar;
class QToolButton;
class TBitmap;

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* parent = nullptr);
    // The same window with a stopwatch on other clocks (tests skip the
    // half-second calibration with these).
    TForm1(TqarnTimer::TickFunction tickCount, TqarnTimer::CounterFunction counter);
    ~TForm1() override;

    TPaintBox* PaintBox2;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    TPaintBox* PaintBox1;
    QLabel* msglabel;
    QLabel* Label1;
    QLabel* Label3;
    QLabel* Label4;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    QScrollBar* Hscrollbar;
    QScrollBar* Vscrollbar;
    QPushButton* BitBtn4;
    QPushButton* BitBtn5;
    QLabel* timelabel;
    QLabel* StaticText1;
    QLabel* StaticText2;
    TOpenDialog OpenDialog1;
    TSaveDialog SaveDialog1;
    TqarnTimer* xtimer;

    void FormPaint(QPainter& canvas);
    void FormDestroy(QObject* Sender);
    void BitBtn1Click(QObject* Sender);  // load
    // "load" of a file named without the dialog (command line, "Open with").
    void LoadNamedFile(const QString& fileName);
    void BitBtn2Click(QObject* Sender);  // store
    void BitBtn3Click(QObject* Sender);  // GO
    void VscrollbarChange(QObject* Sender);
    void BitBtn4Click(QObject* Sender);  // clear the result box
    void BitBtn5Click(QObject* Sender);  // clear the source box

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    // "load" after its dialog: reads OpenDialog1.FileName into the source box.
    void LoadChosenFile();

    bool placed_ = false;
};

extern TForm1* Form1;
extern TBitmap* SourceBitmap;
extern TBitmap* ResultBitmap;
extern bool ImageLoaded;

// Draws the two-pixel black frame just outside the box onto the window.
void DrawFrame(QPainter& canvas, const QWidget& box);
// Fills the whole box with white.
void ClearBox(TPaintBox* box);
// The source raster before the first load: 400 by 400, 32-bit form.
void CreateSourceBitmap();
