#include "controls.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cstdint>

#include "filenames.h"
#include "imagefiles.h"

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QImage& TPaintBox::Canvas() {
    if (surface_.size() != size()) {
        // A new box shows the window's colour until something is drawn.
        QImage fresh(size(), QImage::Format_RGB32);
        fresh.fill(palette().color(QPalette::Window));
        QPainter painter(&fresh);
        painter.drawImage(0, 0, surface_);
        surface_ = fresh;
    }
    return surface_;
}

void TPaintBox::Draw(const TBitmap& raster, int left, int top) {
    const std::uint8_t* bits = raster.Bits();
    if (bits == nullptr || left < 0 || top < 0) return;
    QImage& canvas = Canvas();
    const int w = std::min(raster.Width() - left, canvas.width());
    const int h = std::min(raster.Height() - top, canvas.height());
    if (w <= 0 || h <= 0) return;

    const std::ptrdiff_t stride = raster.BytesPerLine();
    const std::uint8_t* first =
        bits + static_cast<std::ptrdiff_t>(top) * stride + static_cast<std::ptrdiff_t>(left) * 4;
    const QImage view(first, w, h, static_cast<qsizetype>(stride), QImage::Format_RGB32);
    {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, view);
    }
    // The raster's fourth byte is no alpha; Qt expects 0xFF there.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(canvas.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] |= 0xFF000000u;
    }
    update(0, 0, w, h);
}

void TPaintBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawImage(event->rect(), Canvas(), event->rect());
}

QString TFileDialog::QtFilter() const {
    // "name|*.a;*.b|name2|*.c" -> "name (*.a *.b);;name2 (*.c)"
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        entries << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

bool TFileDialog::Ask(QWidget* parent, QString& chosen) const {
    if (ScriptedAnswer) return ScriptedAnswer(*this, chosen);

    QFileDialog dialog(parent);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // A typed name need not exist; the load then reports what it finds.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !OverwritePrompt);
    // Qt's own dialog on every desktop: a desktop's dialog keeps its own
    // history of the files chosen, and the program writes nothing but what
    // the user stores.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QtFilter());
    if (!chosen.isEmpty()) {
        dialog.setDirectory(QFileInfo(chosen).absolutePath());
        dialog.selectFile(QFileInfo(chosen).fileName());
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return false;
    chosen = files.first();
    return true;
}

bool TFileDialog::Execute(QWidget* parent) {
    QString chosen = FileName;
    if (!Ask(parent, chosen)) return false;
    if (!DefaultExt.isEmpty() && ExtractFileExt(chosen.toStdString()).empty()) {
        chosen += QLatin1Char('.') + DefaultExt;
    }
    FileName = chosen;
    return true;
}

namespace {

// One direction of PlaceInside: back from the far edge, then onto the near one.
int PlaceSpan(int start, int length, int areaStart, int areaLength) {
    start = std::min(start, areaStart + areaLength - length);
    return std::max(start, areaStart);
}

}  // namespace

QPoint PlaceInside(const QRect& frame, const QRect& available) {
    return {PlaceSpan(frame.x(), frame.width(), available.x(), available.width()),
            PlaceSpan(frame.y(), frame.height(), available.y(), available.height())};
}

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }
