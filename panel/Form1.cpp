#include "Form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QImageReader>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>

#include "HopMarks.h"

namespace {

// A glyph read as the PNG it is. Asked for by its bare name, the icon would look its type
// up in the system's MIME database and load every image plug-in to ask each, all before
// the window's first paint.
QIcon glyphIcon(const char* glyph)
{
    QImageReader reader(QString(":/glyphs/%1").arg(glyph), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const char* glyph,
                        QRect geometry)
{
    auto* button = new QPushButton(glyphIcon(glyph), caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setIconSize(QSize(16, 16));
    button->setAutoDefault(true);  // Enter presses the focused button
    return button;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

// The board's line as the window's design fixes it; nothing changes it at run time.
void applyPortDesign(TComPort& port)
{
    port.Port = "COM1";
    port.BaudRate = br9600;
    port.DataBits = dbEight;
    port.Parity = {prNone, false, false};
    port.StopBits = sbOneStopBit;
    port.FlowControl = {};
    port.FlowControl.ControlDTR = dtrDisable;
    port.FlowControl.ControlRTS = rtsDisable;
    port.DiscardNull = false;
    port.EventChar = 0;
    port.Buffer = {4096, 4096};
    port.Timeouts = {};
    port.Timeouts.ReadInterval = -1;
    port.Events = allComEvents;
    port.SyncMethod = smNone;
}

// What the application object alone hears: it lost the focus to no window of its own (the
// user went elsewhere), or the desktop's palette changed (which a widget with a palette of
// its own is not told).
class ApplicationWatch : public QObject {
public:
    ApplicationWatch(QObject* owner, std::function<void()> away, std::function<void()> paletteChanged)
        : QObject(owner), away_(std::move(away)), paletteChanged_(std::move(paletteChanged))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != qApp)
            return false;
        if (e->type() == QEvent::ApplicationStateChange &&
            static_cast<QApplicationStateChangeEvent*>(e)->applicationState() != Qt::ApplicationActive)
            away_();
        else if (e->type() == QEvent::ApplicationPaletteChange)
            paletteChanged_();
        return false;
    }

private:
    std::function<void()> away_;
    std::function<void()> paletteChanged_;
};

// The speed field as assistive technology reads it: a text field whose text can be read,
// walked and copied, and never typed into. The line edit's own interface says it is
// editable whatever the widget allows, and offers to change its text.
class SpeedFieldInterface : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit SpeedFieldInterface(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = false;
        state.readOnly = true;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? field()->text() : QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Nothing in it is ever selected: the field takes no input.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QString shown = field()->text();
        if (offset < 0 || offset >= shown.size())
            return {};
        // From the caret, which the field places, by the advance of the text in between.
        const QFontMetrics metrics(field()->font());
        // The field's caret rectangle stands around the caret, a few pixels either side.
        const QRect caret = field()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int caretAt = field()->cursorPosition();
        int x = caret.center().x();
        if (offset >= caretAt)
            x += metrics.horizontalAdvance(shown.mid(caretAt, offset - caretAt));
        else
            x -= metrics.horizontalAdvance(shown.mid(offset, caretAt - offset));
        QRect local(x, caret.y(), metrics.horizontalAdvance(shown.at(offset)), caret.height());
        return QRect(field()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        for (int offset = 0; offset < characterCount(); ++offset)
            if (characterRect(offset).contains(point))
                return offset;
        return -1;
    }
    void scrollToSubstring(int, int) override {}  // three figures at most: always in view
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }
};

// A screen reader takes a bare widget for a filler inside something else; the panel's
// window is a frame of its own, named by its title. Its speed field is read only.
QAccessibleInterface* panelInterface(const QString&, QObject* object)
{
    if (auto* form = dynamic_cast<TForm1*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        auto* form = dynamic_cast<TForm1*>(edit->parentWidget());
        if (form && edit == form->Edit1)
            return new SpeedFieldInterface(edit);
    }
    return nullptr;
}

QString speedName(const QString& speed)
{
    return QString("Kecepatan Motor, %1 RPM").arg(speed);
}

QLineEdit* makeEdit(QWidget* parent, const char* name, QRect geometry)
{
    auto* edit = new QLineEdit("0", parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    return edit;
}

}  // namespace

TForm1::TForm1(std::unique_ptr<korvane::SerialDevice> device, korvane::LinkEvents* events, QWidget* parent)
    : QWidget(parent), events_(events)
{
    static const bool accessibleAsWindow = (QAccessible::installFactory(panelInterface), true);
    (void)accessibleAsWindow;
    setObjectName("Form1");
    setWindowTitle(korvane::startTitle);
    setFont(korvane::designFont());
    setWindowIcon(korvane::applicationIcon());  // its renderings are read when asked for
    // The client area that a 358 x 97 window with a classic frame leaves.
    move(192, 107);
    resize(350, 70);
    setAutoFillBackground(true);

    createControls();
    followPalette();
    new ApplicationWatch(this, [this] { activation_.wentAway(); }, [this] { followPalette(); });

    for (std::size_t speed = 0; speed < speedTexts_.size(); ++speed)
        speedTexts_[speed] = QString::number(speed);
    speedDisplay_ = new korvane::DisplayHandoff(
        [this](const QString& text) {
            korvane::markHop(korvane::Hop::SetText);
            Edit1->setText(text);
        },
        this);
    speedDisplay_->setObjectName("SpeedDisplay");
    ComPort1 = new TComPort(std::move(device), this);
    ComPort1->setObjectName("ComPort1");
    applyPortDesign(*ComPort1);
    ComPort1->OnRxChar = [this](QObject* Sender, int Count) { ComPort1RxChar(Sender, Count); };
    // A device that went away leaves the window as Stop would: the link closed, the
    // last speed shown, and no box to answer.
    ComPort1->onLinkLost = [this](int osError) {
        setWindowTitle(korvane::stopTitle);
        if (events_)
            events_->linkLost(osError);
    };
}

TForm1::~TForm1()
{
    // The port goes first: its monitoring thread must end before the display it feeds.
    delete ComPort1;
    ComPort1 = nullptr;
}

void TForm1::createControls()
{
    Label1 = makeLabel(this, "Label1", "Kecepatan Motor", {8, 16, 82, 13});
    Label2 = makeLabel(this, "Label2", "RPM", {136, 16, 24, 13});
    Label3 = makeLabel(this, "Label3", "Set Point", {184, 16, 43, 13});
    Label4 = makeLabel(this, "Label4", "RPM", {272, 16, 24, 13});
    Edit1 = makeEdit(this, "Edit1", {96, 8, 33, 21});
    Edit1->setEnabled(false);
    Edit1->setMaxLength(3);
    BitBtn1 = makeButton(this, "BitBtn1", "&Reset", "BBRETRY", {3, 40, 75, 25});
    BitBtn2 = makeButton(this, "BitBtn2", "&Close", "BBCLOSE", {184, 40, 75, 25});
    BitBtn3 = makeButton(this, "BitBtn3", "&Stop", "BBNO", {88, 40, 75, 25});
    Edit2 = makeEdit(this, "Edit2", {232, 8, 33, 21});
    BitBtn4 = makeButton(this, "BitBtn4", "&Set", "BBYES", {272, 40, 75, 25});
    BitBtn4->setDefault(true);
    // Stop and Set share the letter S; Alt+S belongs to Stop, the first of them.
    BitBtn4->setShortcut(QKeySequence());
    describeControls();

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, Edit2);
    setTabOrder(Edit2, BitBtn4);
    BitBtn1->setFocus();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setAutoRepeat(false);  // see HeldKeyFilter
    connect(escape, &QShortcut::activated, BitBtn3, &QPushButton::click);

    connect(BitBtn1, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn1Click(BitBtn1); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn2Click(BitBtn2); }); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn3Click(BitBtn3); }); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn4Click(BitBtn4); }); });
    for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3, BitBtn4})
        button->installEventFilter(this);
    // Installed last, so it sees a key before the buttons' letters do.
    // The set-point field keeps the repeats of its typing, Space among them.
    auto* heldOnButtons = new korvane::HeldKeyFilter(
        {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape, Qt::Key_R, Qt::Key_C, Qt::Key_S}, this);
    for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3, BitBtn4})
        heldOnButtons->watch(button);
    auto* heldElsewhere = new korvane::HeldKeyFilter({Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}, this);
    heldElsewhere->watch(Edit2);
    heldElsewhere->watch(this);
}

// What a screen reader says for each control; the labels name the fields they stand by.
void TForm1::describeControls()
{
    Label1->setBuddy(Edit1);
    Label3->setBuddy(Edit2);
    const struct {
        QWidget* control;
        const char* name;
        const char* description;
    } texts[] = {
        {Label1, "Kecepatan Motor", "Motor speed: labels the speed field"},
        {Label2, "RPM", "Revolutions per minute: the unit of the speed field"},
        {Label3, "Set Point", "Labels the set-point field"},
        {Label4, "RPM", "Revolutions per minute: the unit of the set point"},
        {Edit1, nullptr,  // named with the speed it shows, below
         "The motor's speed in revolutions per minute, as the board reports it; read only"},
        {Edit2, "Set Point, RPM", "The speed set point in revolutions per minute, 0 to 511; Enter or Set sends it"},
        {BitBtn1, "Reset", "Opens the link and restarts the board with a pulse on DTR"},
        {BitBtn2, "Close", "Closes the link and the window"},
        {BitBtn3, "Stop", "Closes the link; the last speed stays shown"},
        {BitBtn4, "Set", "Sends the set point to the board"},
    };
    for (const auto& text : texts) {
        if (text.name)
            text.control->setAccessibleName(text.name);
        text.control->setAccessibleDescription(text.description);
    }
    // The speed is in the field's name as well as its value: a screen reader reads the
    // name out even where it passes over a field that takes no input.
    Edit1->setAccessibleName(speedName(Edit1->text()));
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& speed) {
        Edit1->setAccessibleName(speedName(speed));
    });
}

// The design's colours taken from the desktop's palette, light or dark, again whenever it
// changes: the window in the button face, the disabled speed field in a text colour that
// reads on the field (see speedTextColour).
void TForm1::followPalette()
{
    // From the application's palette each time: a widget that has a palette of its own
    // no longer follows the application's by itself.
    QPalette window = QApplication::palette(this);
    window.setColor(QPalette::Window, window.color(QPalette::Button));
    setPalette(window);
    QPalette speed = QApplication::palette(Edit1);
    speed.setColor(QPalette::Disabled, QPalette::Text, korvane::speedTextColour(speed));
    Edit1->setPalette(speed);
}

bool TForm1::guarded(const std::function<void()>& handler)
{
    QString message;
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = "Unknown error";
    }
    runOwnDialog([&] { korvane::execErrorBox(this, message, "ErrorBox"); });
    return false;
}

void TForm1::runOwnDialog(const std::function<void()>& exec, const QWidget* over)
{
    activation_.dialogOpened();
    struct Closed {
        korvane::ActivationGuard& guard;
        bool overWindow;
        ~Closed() { guard.dialogClosed(overWindow); }
    } closed{activation_, !over || over == this};
    exec();
}

bool TForm1::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) {
        if (activation_.activated())
            guarded([this] { FormActivate(this); });
    } else if (e->type() == QEvent::WindowDeactivate) {
        // Another window of ours that is no dialog took the activation: the user went to
        // it. Towards nowhere, the application's own state tells (ApplicationWatch).
        QWidget* now = QApplication::activeWindow();
        if (now && now != this && !qobject_cast<QDialog*>(now) && now->windowModality() == Qt::NonModal)
            activation_.wentAway();
    }
    return QWidget::event(e);
}

// While a button has the focus its letter works without Alt, as in a dialog.
bool TForm1::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->modifiers() == Qt::NoModifier) {
            QPushButton* target = key->key() == Qt::Key_R   ? BitBtn1
                                  : key->key() == Qt::Key_C ? BitBtn2
                                  : key->key() == Qt::Key_S ? BitBtn3
                                                            : nullptr;
            if (target) {
                target->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}

// Enter that no button took (the set-point field has the focus) goes to the default button.
void TForm1::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        BitBtn4->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TForm1::closeEvent(QCloseEvent* e)
{
    TCloseAction action = TCloseAction::Hide;
    if (!guarded([&] { FormClose(this, action); }) || action == TCloseAction::Ignore) {
        e->ignore();
        return;
    }
    e->accept();
    if (onClosed)
        onClosed();
}

void TForm1::FormActivate(QObject*)
{
    openLink();
    // A device gone during the pulse is a loss, which the port tells as such.
    if (!korvane::resetPulse(*ComPort1))
        return;
    if (events_)
        events_->resetGiven();
}

void TForm1::FormClose(QObject*, TCloseAction&)
{
    closeLink();
}

void TForm1::BitBtn1Click(QObject*)
{
    openLink();
    // A device gone during the pulse is a loss, which the port tells as such.
    if (!korvane::resetPulse(*ComPort1))
        return;
    if (events_)
        events_->resetGiven();
    speedDisplay_->showNow("0");
    setWindowTitle(korvane::resetTitle);
}

void TForm1::BitBtn2Click(QObject*)
{
    closeLink();
    close();
}

void TForm1::BitBtn3Click(QObject*)
{
    closeLink();
    // A report decoded before the close is shown now: after Stop the field stays as it is.
    speedDisplay_->showPending();
    setWindowTitle(korvane::stopTitle);
}

// Opening and closing as the handlers do it, told to the listener only when the link
// changed: an open link opened again, or a closed one closed, is no news.
void TForm1::openLink()
{
    const bool wasOpen = ComPort1->Connected();
    ComPort1->SetConnected(true);
    if (!wasOpen && events_)
        events_->linkOpened();
}

void TForm1::closeLink()
{
    const bool wasOpen = ComPort1->Connected();
    ComPort1->SetConnected(false);
    if (wasOpen && events_)
        events_->linkStopped();
}
