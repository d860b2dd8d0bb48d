// What assistive technology finds in the window, through QAccessible: a frame named by its
// title, every control with a name and a description, the labels tied to their fields,
// and the speed field read only but still read out, its name carrying the speed.

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "FakeDevice.h"
#include "Form1.h"
#include "FormHarness.h"
#include "Look.h"

// Builds the panel window on a fake device and reads it back through the interfaces QAccessible
// hands out, as a screen reader would. A table-driven test checks role, name and description by
// object name, and a sweep over the window's visible children catches controls the table does not
// list. The remaining tests follow state: text set in the speed field, reports fed to the fake
// port and the Stop button must show through interfaces fetched beforehand. The tests share no
// members, and each builds its own form.
class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this table with the test of the same name without _data. The control column
    // holds object names for findChild(), so renaming a widget in the form breaks its row here.
    void everyControlIsNamedAndDescribed_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("describes");  // a word the description must carry
        // The role stays EditableText although the field is read only, and the name already
        // carries the starting figure, 0.
        QTest::newRow("speed") << "Edit1" << int(QAccessible::EditableText) << "Kecepatan Motor, 0 RPM" << "speed";
        QTest::newRow("set point") << "Edit2" << int(QAccessible::EditableText) << "Set Point, RPM" << "set point";
        QTest::newRow("reset") << "BitBtn1" << int(QAccessible::Button) << "Reset" << "restarts the board";
        QTest::newRow("close") << "BitBtn2" << int(QAccessible::Button) << "Close" << "window";
        QTest::newRow("stop") << "BitBtn3" << int(QAccessible::Button) << "Stop" << "Closes the link";
        QTest::newRow("set") << "BitBtn4" << int(QAccessible::Button) << "Set" << "Sends the set point";
        QTest::newRow("speed label") << "Label1" << int(QAccessible::StaticText) << "Kecepatan Motor" << "speed";
        QTest::newRow("speed unit") << "Label2" << int(QAccessible::StaticText) << "RPM" << "minute";
        QTest::newRow("set-point label") << "Label3" << int(QAccessible::StaticText) << "Set Point" << "set-point";
        QTest::newRow("set-point unit") << "Label4" << int(QAccessible::StaticText) << "RPM" << "minute";
    }

    void everyControlIsNamedAndDescribed()
    {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, describes);
        // The form is never shown here, so names and descriptions must be in place once the
        // constructor returns.
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        auto* widget = form.findChild<QWidget*>(control);
        QVERIFY(widget);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(face && face->isValid());
        QCOMPARE(int(face->role()), role);
        QCOMPARE(face->text(QAccessible::Name), name);
        // Only a fragment is looked for, in either case, so the wording may change around it. On
        // failure the whole description is printed.
        QVERIFY2(face->text(QAccessible::Description).contains(describes, Qt::CaseInsensitive),
                 qPrintable(face->text(QAccessible::Description)));
        // Reachable from the window, as a screen reader walks it.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
        // indexOfChild() gives -1 for an interface that is not a child of the window.
        QVERIFY(window->indexOfChild(face) >= 0);
    }

    // Whatever else the window comes to hold is named and described too.
    void noControlIsLeftUnnamed()
    {
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        int controls = 0;
        // Direct children only, so the inner parts of a composite widget are not asked for names
        // of their own.
        for (QWidget* widget : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // isHidden() is true just for a widget hidden itself. The form is not shown, so
            // testing isVisible() instead would skip every control.
            if (widget->isWindow() || widget->isHidden())
                continue;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(!face->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
            QVERIFY2(!face->text(QAccessible::Description).isEmpty(), qPrintable(widget->objectName()));
            ++controls;
        }
        QVERIFY(controls >= 10);  // the design's four labels, two fields and four buttons at least
    }

    void labelsNameTheirFields()
    {
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        // The braced list needs one element type, hence the cast of both fields to QWidget*.
        for (auto [label, field] : {std::pair{form.Label1, static_cast<QWidget*>(form.Edit1)},
                                    std::pair{form.Label3, static_cast<QWidget*>(form.Edit2)}}) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(field);
            auto labelled = face->relations(QAccessible::Label);
            // Checked before indexing: a field without a label, or with two, fails here instead of
            // reading past the list.
            QCOMPARE(labelled.size(), 1);
            QCOMPARE(labelled[0].first->object(), label);
        }
    }

    void speedFieldIsReadOnlyAndReadsTheSpeed()
    {
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        QAccessibleInterface* speed = QAccessible::queryAccessibleInterface(form.Edit1);
        QVERIFY(speed->state().disabled);
        // Read only, and nothing offers to change it.
        QVERIFY(speed->state().readOnly);
        QVERIFY(!speed->state().editable);
        QVERIFY(!speed->editableTextInterface());
        // The interface was fetched before this change, so the checks below show that it reads the
        // live text, not a copy taken at creation.
        form.Edit1->setText("345");
        QCOMPARE(speed->text(QAccessible::Value), QString("345"));
        QCOMPARE(speed->text(QAccessible::Name), QString("Kecepatan Motor, 345 RPM"));
        // Its text still reads, figure by figure, where the field shows it.
        QAccessibleTextInterface* text = speed->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 3);
        QCOMPARE(text->text(0, text->characterCount()), QString("345"));
        int start = -1, end = -1;
        QCOMPARE(text->textAtOffset(1, QAccessible::CharBoundary, &start, &end), QString("4"));
        // The end offset is exclusive: in "345", offset 1 is the "4", spanning 1 to 2.
        QCOMPARE(std::pair(start, end), std::pair(1, 2));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // characterRect() answers in screen coordinates, so the field is mapped to them too, and
        // the window has to be exposed first.
        const QRect field(form.Edit1->mapToGlobal(QPoint(0, 0)), form.Edit1->size());
        for (int i = 0; i < 3; ++i) {
            QRect figure = text->characterRect(i);
            QVERIFY2(field.contains(figure) && !figure.isEmpty(), qPrintable(QString("%1: %2,%3 %4x%5 in %6,%7 %8x%9").arg(i).arg(figure.x()).arg(figure.y()).arg(figure.width()).arg(figure.height()).arg(field.x()).arg(field.y()).arg(field.width()).arg(field.height())));
            // The round trip: the centre of figure i must hit figure i again.
            QCOMPARE(text->offsetAtPoint(figure.center()), i);
        }
        // QRect::right() is left + width - 1, so a figure at 10, 6 wide, ends at 15. The next may
        // start at 15 or later, which allows one shared pixel.
        QVERIFY(text->characterRect(0).right() < text->characterRect(1).left() + 1);
        QAccessibleInterface* setPoint = QAccessible::queryAccessibleInterface(form.Edit2);
        QVERIFY(!setPoint->state().disabled);
        QVERIFY(setPoint->state().editable && !setPoint->state().readOnly);
    }

    // Each speed the board reports reaches the field's name, and Reset's 0 too.
    void speedFieldNameFollowsTheReports()
    {
        auto device = std::make_unique<korvane::FakeDevice>();
        // Taken before the device moves into the form, which owns it from then on. The reference
        // holds as long as the form does.
        korvane::FakeDevice& fake = *device;
        korvane::ErrorBoxWatcher boxes;
        TForm1 form(std::move(device));
        form.show();
        QTRY_VERIFY(form.ComPort1->Connected());
        QAccessibleInterface* speed = QAccessible::queryAccessibleInterface(form.Edit1);
        // Two bytes a report, low byte first: 0x2C + 1 * 256 = 300. The explicit length keeps the
        // zero byte of the second report, where a plain literal would end.
        for (auto [bytes, shown] : {std::pair{std::string("\x2C\x01", 2), "300"}, std::pair{std::string("\x07\x00", 2), "7"}}) {
            fake.feed(bytes);
            QTRY_COMPARE(speed->text(QAccessible::Name), QString("Kecepatan Motor, %1 RPM").arg(shown));
            QCOMPARE(speed->text(QAccessible::Value), QString(shown));
        }
        form.BitBtn1->click();
        // No waiting here: Reset has put the 0 in place by the time click() returns.
        QCOMPARE(speed->text(QAccessible::Name), QString("Kecepatan Motor, 0 RPM"));
        form.ComPort1->OnRxChar = nullptr;
    }

    // The window is a frame to a screen reader, not a filler, named by its title.
    void windowIsAFrameNamedByItsTitle()
    {
        korvane::ErrorBoxWatcher boxes;
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
        QVERIFY(window && window->isValid());
        QCOMPARE(int(window->role()), int(QAccessible::Window));
        QCOMPARE(window->text(QAccessible::Name), QString(korvane::startTitle));
        // The link was never opened, yet Stop still changes the title, and the interface fetched
        // earlier must give the new one.
        form.BitBtn3->click();  // Stop
        QCOMPARE(window->text(QAccessible::Name), QString(korvane::stopTitle));
        QCOMPARE(window->childCount() >= 10, true);
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
