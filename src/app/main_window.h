#pragma once
// The main window: its controls, its frames and every command handler.
#include <QWidget>
#include <functional>

#include "controls.h"
#include "cycle_stopwatch.h"

class QLabel;
class QPainter;
class QPushButton;
class QScrollBar;
class QToolButton;
class TBitmap;

// The surface the controls stand on; it paints what it is given.
class LayoutSurface : public QWidget {
public:
    LayoutSurface(QWidget* parent, std::function<void(QPainter&)> paint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(QPainter&)> paint_;
};

class MainWindow : public QWidget {
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // The same window with a stopwatch on other clocks (tests skip the
    // half-second calibration with these).
    MainWindow(CycleStopwatch::TickFunction tickCount, CycleStopwatch::CounterFunction counter);
    ~MainWindow() override;

    // The designed surface, 1276 by 861: the controls' parent.
    LayoutSurface* surface;
    // Each control's object name is the one it had in the designed surface.
    TPaintBox* resultBox;
    QToolButton* times2Button;
    QToolButton* times3Button;
    TPaintBox* sourceBox;
    QLabel* messageLabel;
    QLabel* timeCaption;
    QLabel* widthCaption;
    QLabel* heightCaption;
    QPushButton* loadButton;
    QPushButton* storeButton;
    QPushButton* goButton;
    QScrollBar* horizontalBar;
    QScrollBar* verticalBar;
    QPushButton* clearResultButton;
    QPushButton* clearSourceButton;
    QLabel* timeText;
    QLabel* widthText;
    QLabel* heightText;
    TOpenDialog openDialog;
    TSaveDialog saveDialog;
    CycleStopwatch* stopwatch;

    // The black frames round both boxes.
    void PaintFrames(QPainter& canvas);
    // Frees both rasters; the window's end.
    void FreeRasters();
    void OnLoadClicked();
    // "load" of a file named without the dialog (command line, "Open with").
    void LoadNamedFile(const QString& fileName);
    void OnStoreClicked();
    void OnGoClicked();
    // Either bar moved: the result box shows the result at the bars' positions.
    void OnScroll();
    void OnClearResultClicked();
    void OnClearSourceClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    // "load" after its dialog: reads openDialog.FileName into the source box.
    // The dialog's rule (.bmp, .jpg), or with `commandLineNames` the wider
    // names of a file handed to the program.
    void LoadChosenFile(bool commandLineNames = false);

    bool placed_ = false;
};

extern MainWindow* TheMainWindow;
extern TBitmap* SourceBitmap;
extern TBitmap* ResultBitmap;
extern bool ImageLoaded;

// Draws the two-pixel black frame just outside the box onto the surface it stands on.
void DrawFrame(QPainter& canvas, const QWidget& box);
// Fills the whole box with white.
void ClearBox(TPaintBox* box);
// The source raster before the first load: 400 by 400, 32-bit form.
void CreateSourceBitmap();
