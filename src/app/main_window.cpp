#include "main_window.h"

#include <QButtonGroup>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "application.h"
#include "enlargement_job.h"
#include "errors.h"
#include "filenames.h"
#include "imagefiles.h"
#include "load_image.h"

MainWindow* TheMainWindow = nullptr;
TBitmap* SourceBitmap = nullptr;
TBitmap* ResultBitmap = nullptr;
bool ImageLoaded = false;

namespace {

QFont ArialFont(int pixelHeight, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

template <class Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

void SetTextColour(QWidget* control, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = control->palette();
    palette.setColor(role, colour);
    control->setPalette(palette);
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const char* caption, int pixelHeight, const QColor& colour) {
    auto* button =
        Place(new QPushButton(QString::fromLatin1(caption), parent), name, left, top, width, height);
    button->setFont(ArialFont(pixelHeight, true));
    SetTextColour(button, QPalette::ButtonText, colour);
    // Enter and Return press the focused button, as Space does; the focused
    // button is drawn as the default one, so the focus shows also after a
    // mouse click.
    button->setAutoDefault(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QToolButton* MakeSpeedButton(QWidget* parent, const char* name, int left, const char* caption) {
    auto* button = Place(new QToolButton(parent), name, left, 8, 47, 22);
    button->setText(QString::fromLatin1(caption));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setCheckable(true);
    button->setFont(ArialFont(16, true));
    SetTextColour(button, QPalette::ButtonText, QColor(255, 0, 255));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const char* caption, int pixelHeight) {
    auto* label = Place(new QLabel(QString::fromLatin1(caption), parent), name, left, top, width, height);
    label->setFont(ArialFont(pixelHeight, false));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A right-aligned text in a sunken box that takes no focus.
QLabel* MakeStaticText(QWidget* parent, const char* name, int left, int top, int width, bool bold) {
    auto* text = Place(new QLabel(parent), name, left, top, width, 25);
    text->setFont(ArialFont(13, bold));
    text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    text->setLineWidth(1);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text->setFocusPolicy(Qt::NoFocus);
    return text;
}

QScrollBar* MakeScrollBar(QWidget* parent, const char* name, Qt::Orientation orientation, int left, int top,
                          int width, int height) {
    auto* bar = Place(new QScrollBar(orientation, parent), name, left, top, width, height);
    bar->setRange(0, 100);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    bar->setValue(0);
    bar->setFocusPolicy(Qt::StrongFocus);
    return bar;
}

// The bar spans the result's overhang over the box and goes back to 0.
void FitScrollBar(QScrollBar* bar, int overhang) {
    bar->setMaximum(overhang < 0 ? 0 : overhang);
    bar->setValue(0);
}

const QPoint DesignedPosition(535, 107);
const QSize DesignedSize(1276, 861);

std::string LocalPath(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

QString DisplayName(const std::string& path) { return QFile::decodeName(ExtractFileName(path).c_str()); }

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    stopwatch = new CycleStopwatch(this);
    CreateControls();
}

MainWindow::MainWindow(CycleStopwatch::TickFunction tickCount, CycleStopwatch::CounterFunction counter)
    : QWidget(nullptr) {
    stopwatch = new CycleStopwatch(this, tickCount, counter);
    CreateControls();
}

MainWindow::~MainWindow() {
    FreeRasters();
    if (TheMainWindow == this) TheMainWindow = nullptr;
}

void MainWindow::CreateControls() {
    TheMainWindow = this;
    stopwatch->setObjectName(QStringLiteral("xtimer"));
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("bitmap expansion"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    move(DesignedPosition);
    setFixedSize(DesignedSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    // Every control stands on one surface of the designed size, which fills
    // the window, or a scrolling view of it where the screen is too small.
    surface = new LayoutSurface(this, [this](QPainter& canvas) { PaintFrames(canvas); });
    surface->setObjectName(QStringLiteral("surface"));
    surface->setFixedSize(DesignedSize);
    surface->setAutoFillBackground(true);

    resultBox = Place(new TPaintBox(surface), "PaintBox2", 432, 16, 800, 800);
    times2Button = MakeSpeedButton(surface, "SpeedButton1", 144, "x 2");
    times3Button = MakeSpeedButton(surface, "SpeedButton2", 192, "x 3");
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(times2Button);
    group->addButton(times3Button);
    times2Button->setChecked(true);
    // The speed buttons take no focus, so keys choose the factor: 2 and 3
    // press them as a click would.
    for (const auto& [button, key] :
         {std::pair{times2Button, Qt::Key_2}, std::pair{times3Button, Qt::Key_3}}) {
        button->setToolTip(QStringLiteral("enlarge %1 times (key %1)").arg(key == Qt::Key_2 ? 2 : 3));
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, button, &QToolButton::click);
    }
    sourceBox = Place(new TPaintBox(surface), "PaintBox1", 8, 144, 400, 400);
    messageLabel = MakeLabel(surface, "msglabel", 8, 640, 409, 21, "", 16);
    timeCaption = MakeLabel(surface, "Label1", 120, 64, 93, 15, "time (microsecs)", 12);
    widthCaption = MakeLabel(surface, "Label3", 280, 560, 29, 15, "width", 12);
    heightCaption = MakeLabel(surface, "Label4", 280, 587, 34, 15, "height", 12);
    loadButton = MakeButton(surface, "BitBtn1", 8, 8, 75, 25, "load", 16, QColor(0, 0, 255));
    storeButton = MakeButton(surface, "BitBtn2", 336, 8, 75, 25, "store", 16, QColor(0, 0, 255));
    goButton = MakeButton(surface, "BitBtn3", 8, 72, 75, 41, "GO", 21, QColor(0, 0, 128));
    horizontalBar = MakeScrollBar(surface, "Hscrollbar", Qt::Horizontal, 432, 825, 801, 16);
    verticalBar = MakeScrollBar(surface, "Vscrollbar", Qt::Vertical, 1243, 16, 16, 801);
    clearResultButton = MakeButton(surface, "BitBtn4", 360, 784, 57, 25, "clear", 13, QColor(255, 0, 0));
    clearSourceButton = MakeButton(surface, "BitBtn5", 8, 560, 49, 25, "clear", 13, QColor(255, 0, 0));
    timeText = MakeStaticText(surface, "timelabel", 112, 88, 129, true);
    widthText = MakeStaticText(surface, "StaticText1", 320, 552, 89, false);
    heightText = MakeStaticText(surface, "StaticText2", 320, 584, 89, false);

    setTabOrder(loadButton, storeButton);
    setTabOrder(storeButton, goButton);
    setTabOrder(goButton, horizontalBar);
    setTabOrder(horizontalBar, verticalBar);
    setTabOrder(verticalBar, clearResultButton);
    setTabOrder(clearResultButton, clearSourceButton);

    openDialog.Filter = QStringLiteral("images|*.bmp;*.jpg");
    saveDialog.Filter = QStringLiteral("bitmap|*.bmp");
    saveDialog.DefaultExt = QStringLiteral("bmp");

    connect(loadButton, &QPushButton::clicked, this, [this] { RunHandler([this] { OnLoadClicked(); }); });
    connect(storeButton, &QPushButton::clicked, this, [this] { RunHandler([this] { OnStoreClicked(); }); });
    connect(goButton, &QPushButton::clicked, this, [this] { RunHandler([this] { OnGoClicked(); }); });
    connect(clearResultButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { OnClearResultClicked(); }); });
    connect(clearSourceButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { OnClearSourceClicked(); }); });
    connect(horizontalBar, &QScrollBar::valueChanged, this, [this] { RunHandler([this] { OnScroll(); }); });
    connect(verticalBar, &QScrollBar::valueChanged, this, [this] { RunHandler([this] { OnScroll(); }); });
}

LayoutSurface::LayoutSurface(QWidget* parent, std::function<void(QPainter&)> paint)
    : QWidget(parent), paint_(std::move(paint)) {}

void LayoutSurface::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    RunHandler([&] { paint_(canvas); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (placed_ || event->spontaneous()) return;
    placed_ = true;
    // On a screen too small for the designed place, as little of the window
    // as possible lies off the free area. The frame is known only now.
    QScreen* screen = QGuiApplication::screenAt(DesignedPosition);
    if (screen == nullptr) screen = this->screen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const QSize room = available.size() - frame;
    if (room.width() < DesignedSize.width() || room.height() < DesignedSize.height()) {
        // Too small a screen: the surface goes into a scrolling view, its
        // positions unchanged, and the window just fills the free area.
        auto* view = new QScrollArea(this);
        view->setObjectName(QStringLiteral("layoutView"));
        view->setFrameShape(QFrame::NoFrame);
        view->setFocusPolicy(Qt::NoFocus);  // the Tab order stays the controls'
        view->setWidget(surface);
        const int bar = view->verticalScrollBar()->sizeHint().width();
        // A bar along one side takes room from the other.
        bool down = DesignedSize.height() > room.height(), across = DesignedSize.width() > room.width();
        down = down || (across && DesignedSize.height() + bar > room.height());
        across = across || (down && DesignedSize.width() + bar > room.width());
        const QSize client = (DesignedSize + QSize(down ? bar : 0, across ? bar : 0)).boundedTo(room);
        setFixedSize(client);
        view->setGeometry(0, 0, client.width(), client.height());
        view->show();
    }
    move(PlaceInside(QRect(DesignedPosition, size() + frame), available));
}

void MainWindow::PaintFrames(QPainter& canvas) {
    DrawFrame(canvas, *sourceBox);
    DrawFrame(canvas, *resultBox);
}

void MainWindow::FreeRasters() {
    delete SourceBitmap;
    SourceBitmap = nullptr;
    delete ResultBitmap;
    ResultBitmap = nullptr;
    ImageLoaded = false;
}

void MainWindow::OnLoadClicked() {
    messageLabel->setText(QString());
    if (!openDialog.Execute(this)) return;
    LoadChosenFile();
}

void MainWindow::LoadNamedFile(const QString& fileName) {
    messageLabel->setText(QString());
    // As if picked in the dialog, which offers the name next time.
    openDialog.FileName = fileName;
    LoadChosenFile(true);
    // A name typed in the dialog that no reader takes is passed over in
    // silence; a file handed to the program must not vanish without a word.
    if (!ImageLoaded) {
        std::string text = msg::NoReaderForFile;
        text.replace(text.find("%s"), 2, LocalPath(fileName));
        throw BmxError(text);
    }
}

void MainWindow::LoadChosenFile(bool commandLineNames) {
    if (SourceBitmap == nullptr) CreateSourceBitmap();
    ImageLoaded = false;

    WaitCursor wait;
    const std::string path = LocalPath(openDialog.FileName);
    LoadWarnings warnings;
    if (commandLineNames) {
        // The names the desktop offers the program for (.jpeg, .png, ...).
        const ImageFormat format = FormatOfName(path);
        if (format == ImageFormat::None) return;
        LoadImage(path, format, *SourceBitmap, &warnings);
    } else if (!LoadImageFile(path, *SourceBitmap)) {
        return;  // other names are not read, and nothing is said
    }
    // Loaded only once the raster is in the form the expanders read.
    ImageLoaded = true;
    // The window has no place for them; its terminal has.
    if (warnings.Any())
        std::fprintf(stderr, "bitmap-expansion: %s: warning: %s\n", path.c_str(), warnings.Text().c_str());

    messageLabel->setText(QStringLiteral("loaded: ") + DisplayName(path));
    ClearBox(sourceBox);
    sourceBox->Draw(*SourceBitmap);
    widthText->setText(QString::number(SourceBitmap->Width()));
    heightText->setText(QString::number(SourceBitmap->Height()));
    // The picture reaches the screen before the wait cursor goes.
    sourceBox->repaint();
}

void MainWindow::OnStoreClicked() {
    // Without a result (no run yet, or a run on an image without pixels)
    // there is nothing to write, and no file gets replaced by nothing.
    if (ResultBitmap == nullptr || ResultBitmap->Width() == 0 || ResultBitmap->Height() == 0) {
        messageLabel->setText(QStringLiteral("no result to store"));
        return;
    }
    if (!saveDialog.Execute(this)) return;

    WaitCursor wait;
    const std::string path = LocalPath(saveDialog.FileName);
    ResultBitmap->SaveToFile(path);
    messageLabel->setText(QStringLiteral("saved: ") + DisplayName(path));
}

void MainWindow::OnGoClicked() {
    if (!ImageLoaded) {
        messageLabel->setText(QStringLiteral("no image loaded"));
        return;
    }
    const int factor = times2Button->isChecked() ? 2 : 3;

    WaitCursor wait;
    // A run that cannot complete leaves the last result, its view and its
    // time as they were: the job refuses the source and sizes the result in
    // one step that either succeeds or changes nothing. The first run's raster
    // becomes the result only once it is sized.
    std::unique_ptr<TBitmap> fresh;
    if (ResultBitmap == nullptr) fresh = std::make_unique<TBitmap>();
    TBitmap& result = fresh ? *fresh : *ResultBitmap;
    const auto sized = [&] {
        if (fresh) ResultBitmap = fresh.release();
        ClearBox(resultBox);
    };
    RunEnlargement(
        *SourceBitmap, factor, result,
        {.sized = sized, .start = [this] { stopwatch->Start(); }, .stop = [this] { stopwatch->Stop(); }});

    FitScrollBar(horizontalBar, ResultBitmap->Width() - resultBox->width());
    FitScrollBar(verticalBar, ResultBitmap->Height() - resultBox->height());
    timeText->setText(stopwatch->ElapsedText());
    resultBox->Draw(*ResultBitmap);
    resultBox->repaint();  // before the wait cursor goes
}

void MainWindow::OnScroll() {
    if (ResultBitmap == nullptr) return;  // the bars move before any run
    // White where the window reaches past the result's edge.
    ClearBox(resultBox);
    resultBox->Draw(*ResultBitmap, horizontalBar->value(), verticalBar->value());
}

void MainWindow::OnClearResultClicked() {
    ClearBox(resultBox);
    timeText->setText(QString());
}

void MainWindow::OnClearSourceClicked() {
    ClearBox(sourceBox);
    ImageLoaded = false;
    messageLabel->setText(QString());
    widthText->setText(QString());
    heightText->setText(QString());
    timeText->setText(QString());
}

void DrawFrame(QPainter& canvas, const QWidget& box) {
    // Two one-pixel outlines just outside the box: as four black bands.
    const int l = box.x(), t = box.y(), w = box.width(), h = box.height();
    canvas.fillRect(l - 2, t - 2, w + 4, 2, Qt::black);
    canvas.fillRect(l - 2, t + h, w + 4, 2, Qt::black);
    canvas.fillRect(l - 2, t, 2, h, Qt::black);
    canvas.fillRect(l + w, t, 2, h, Qt::black);
}

void ClearBox(TPaintBox* box) {
    box->Canvas().fill(Qt::white);
    box->update();
}

void CreateSourceBitmap() {
    SourceBitmap = new TBitmap;
    SourceBitmap->SetSize(400, 400);
    SourceBitmap->SetPixelFormat(TPixelFormat::pf32bit);
}
