#pragma once
// The few window parts Qt does not offer as the program needs them: a paint
// box that keeps what was drawn into it, file dialogs run through Execute(),
// and a wait cursor for the length of a scope.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

class TBitmap;
class QPaintEvent;

// An image box. Drawing goes to a surface of the box's size that the box
// shows on every repaint, so a picture survives covering and minimising.
class TPaintBox : public QWidget {
public:
    explicit TPaintBox(QWidget* parent);

    // The box's own drawing surface (origin at the box's top-left corner).
    // Call update() after painting on it.
    QImage& Canvas();

    // Copies the raster unscaled so that its pixel (left, top) lands on the
    // box's (0, 0), clipped to raster and box; the rest of the box keeps what
    // it showed. The raster's memory is wrapped, not copied.
    void Draw(const TBitmap& raster, int left = 0, int top = 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage surface_;
};

// A modal file dialog run by Execute(). Filter uses the "name|*.a;*.b" form.
class TFileDialog {
public:
    enum class Kind { Open, Save };

    explicit TFileDialog(Kind kind) : kind_(kind) {}

    // True once the user has confirmed a name: FileName then holds it, with
    // "." + DefaultExt appended when the name has no extension. The name
    // chosen last time is offered again.
    bool Execute(QWidget* parent);

    Kind DialogKind() const { return kind_; }
    // The filter in Qt's form, e.g. "images (*.bmp *.jpg)".
    QString QtFilter() const;

    QString Filter;
    QString DefaultExt;
    QString FileName;
    // Asks before replacing an existing file (save dialogs only).
    bool OverwritePrompt = false;

    // When set, answers every dialog in place of the user: it gets the dialog
    // and the offered name, puts the typed name into `chosen` and returns
    // false for a cancel. For tests and scripted runs.
    static inline std::function<bool(const TFileDialog& dialog, QString& chosen)> ScriptedAnswer;

private:
    bool Ask(QWidget* parent, QString& chosen) const;

    Kind kind_;
};

class TOpenDialog : public TFileDialog {
public:
    TOpenDialog() : TFileDialog(Kind::Open) {}
};

class TSaveDialog : public TFileDialog {
public:
    TSaveDialog() : TFileDialog(Kind::Save) {}
};

// Shows the wait cursor until the end of the scope, also when an error ends it.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Where a window with this frame goes on a screen whose free area is
// `available`: where the frame stands if it fits there, else moved only as
// far as needed into the area, its top-left corner first where the window
// is larger than the area.
QPoint PlaceInside(const QRect& frame, const QRect& available);
