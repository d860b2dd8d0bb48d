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

template <typename Control>
Control* makeControl(QWidget* parent, const char* name)
{
    const korvane::ControlDesign& design = korvane::controlDesign(name);
    auto* control = new Control(QString::fromUtf8(design.caption), parent);
    control->setObjectName(name);
    control->setGeometry(design.x, design.y, design.width, design.height);
    return control;
}

TBitBtn* makeButton(QWidget* parent, const char* name)
{
    auto* button = makeControl<TBitBtn>(parent, name);
    button->setIcon(glyphIcon(korvane::controlDesign(name).glyph));
    button->setIconSize(QSize(16, 16));
    button->setAutoDefault(true);  // Enter presses the focused button
    return button;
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

}  // namespace

korvane::QtEventLoop& TForm1::newLoop(QWidget* window)
{
    auto* loop = new korvane::QtEventLoop(window);
    loop->setObjectName("EventLoop");
    return *loop;
}

TForm1::TForm1(std::unique_ptr<korvane::SerialDevice> device, korvane::LinkEvents* events, QWidget* parent)
    : QWidget(parent), PanelForm(std::move(device), newLoop(this), events)
{
    static const bool accessibleAsWindow = (QAccessible::installFactory(panelInterface), true);
    (void)accessibleAsWindow;
    loop_ = findChild<korvane::QtEventLoop*>("EventLoop", Qt::FindDirectChildrenOnly);
    setObjectName("Form1");
    setWindowTitle(korvane::startTitle);
    setFont(korvane::designFont());
    setWindowIcon(korvane::applicationIcon());  // its renderings are read when asked for
    move(korvane::windowX, korvane::windowY);
    resize(korvane::clientWidth, korvane::clientHeight);
    setAutoFillBackground(true);

    for (std::size_t speed = 0; speed < speedTexts_.size(); ++speed)
        speedTexts_[speed] = QString::number(speed);
    createControls();
    followPalette();
    new ApplicationWatch(this, [this] { userWentAway(); }, [this] { followPalette(); });
}

// PanelForm lets go of the port before the controls go with the window.
TForm1::~TForm1() = default;

void TForm1::createControls()
{
    Label1 = makeControl<TLabel>(this, "Label1");
    Label2 = makeControl<TLabel>(this, "Label2");
    Label3 = makeControl<TLabel>(this, "Label3");
    Label4 = makeControl<TLabel>(this, "Label4");
    Edit1 = makeControl<TEdit>(this, "Edit1");
    Edit1->setEnabled(false);
    Edit1->setMaxLength(korvane::speedFieldMaxLength);
    BitBtn1 = makeButton(this, "BitBtn1");
    BitBtn2 = makeButton(this, "BitBtn2");
    BitBtn3 = makeButton(this, "BitBtn3");
    Edit2 = makeControl<TEdit>(this, "Edit2");
    BitBtn4 = makeButton(this, "BitBtn4");
    findChild<QPushButton*>(korvane::defaultButton)->setDefault(true);
    // Stop and Set share the letter S; Alt+S belongs to Stop, the first of them.
    BitBtn4->setShortcut(QKeySequence());
    describeControls();

    for (std::size_t i = 1; i < korvane::tabOrder.size(); ++i)
        setTabOrder(findChild<QWidget*>(korvane::tabOrder[i - 1]), findChild<QWidget*>(korvane::tabOrder[i]));
    findChild<QWidget*>(korvane::tabOrder[0])->setFocus();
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
    for (const korvane::ControlSpeech& speech : korvane::controlSpeech) {
        auto* control = findChild<QWidget*>(speech.name, Qt::FindDirectChildrenOnly);
        if (speech.accessibleName)
            control->setAccessibleName(speech.accessibleName);
        control->setAccessibleDescription(speech.description);
    }
    // The speed is in the field's name as well as its value: a screen reader reads the
    // name out even where it passes over a field that takes no input.
    auto speedName = [](const QString& speed) { return QString(korvane::speedAccessibleNameFormat).arg(speed); };
    Edit1->setAccessibleName(speedName(Edit1->text()));
    connect(Edit1, &QLineEdit::textChanged, this, [this, speedName](const QString& speed) {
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

void TForm1::runOwnDialog(const std::function<void()>& exec, const QWidget* over)
{
    PanelForm::runOwnDialog(exec, !over || over == this);
}

bool TForm1::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate) {
        windowActivated();
    } else if (e->type() == QEvent::WindowDeactivate) {
        // Another window of ours that is no dialog took the activation: the user went to
        // it. Towards nowhere, the application's own state tells (ApplicationWatch).
        QWidget* now = QApplication::activeWindow();
        if (now && now != this && !qobject_cast<QDialog*>(now) && now->windowModality() == Qt::NonModal)
            userWentAway();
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
    if (!windowClosing()) {
        e->ignore();
        return;
    }
    e->accept();
    if (onClosed)
        onClosed();
}

void TForm1::showTitle(const char* title)
{
    setWindowTitle(QString::fromUtf8(title));
}

void TForm1::showSpeed(int speed)
{
    Edit1->setText(speedTexts_[static_cast<std::size_t>(speed)]);
}

std::string TForm1::setPointText() const
{
    return Edit2->text().toStdString();
}

void TForm1::showErrorBox(const std::string& text)
{
    korvane::execErrorBoxText(this, QString::fromStdString(text), "ErrorBox");
}

void TForm1::closeWindow()
{
    close();
}
