// The speed field reads in any theme: its text stands out at least 4.5:1 from the field,
// measured on a grab of the field, in the default light palette, in Fusion with a dark
// palette (set before the window is made, or while it is open), and in whatever palette
// the desktop gives. Run under Xvfb with the GTK platform theme and Adwaita:dark
// (KORVANE_EXPECT_THEME=dark), the last is the desktop's dark one.

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QtTest>

#include <memory>

#include "Contrast.h"
#include "FakeDevice.h"
#include "Form1.h"
#include "Look.h"

namespace {

// The field's text against the field, inside its frame, as drawn.
double speedContrast(TForm1& form)
{
    form.Edit1->setText("300");
    QImage image = form.Edit1->grab().toImage();
    int inset = static_cast<int>(std::ceil(3 * form.Edit1->devicePixelRatioF()));
    return korvane::textContrast(image, image.rect().adjusted(inset, inset, -inset, -inset));
}

bool isDark(const QColor& colour)
{
    return korvane::luminance(colour.rgb()) < 0.2;
}

}  // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        original_ = QApplication::palette();
        originalStyle_ = QApplication::style()->name();
    }
    void cleanup()
    {
        QApplication::setPalette(original_);
        QApplication::setStyle(originalStyle_);
    }

    void speedFieldReads_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("whileOpen");
        QTest::newRow("default light palette") << false << false;
        QTest::newRow("Fusion, dark palette") << true << false;
        QTest::newRow("Fusion, dark palette set while the window is open") << true << true;
    }
    void speedFieldReads()
    {
        QFETCH(bool, dark);
        QFETCH(bool, whileOpen);
        if (dark) {
            QApplication::setStyle("Fusion");
            if (!whileOpen)
                QApplication::setPalette(korvane::darkPalette());
        }
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (whileOpen) {
            QCOMPARE(speedContrast(form) >= korvane::readableContrast, true);
            QApplication::setPalette(korvane::darkPalette());
        }
        QVERIFY(!form.Edit1->isEnabled());
        QImage field = form.Edit1->grab().toImage();
        QCOMPARE(isDark(korvane::mostCommon(field, field.rect().adjusted(3, 3, -3, -3))), dark);
        double measured = speedContrast(form);
        QVERIFY2(measured >= korvane::readableContrast, qPrintable(QString("%1:1").arg(measured)));
        // The window keeps the design's button face, in the palette of the moment.
        QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
        QCOMPARE(isDark(form.palette().color(QPalette::Window)), dark);
    }

    // Whatever the platform theme gives; under the GTK theme with Adwaita:dark a dark one.
    void speedFieldReadsInTheDesktopsPalette()
    {
        const bool expectDark = qgetenv("KORVANE_EXPECT_THEME") == "dark";
        QVERIFY2(!expectDark || isDark(QApplication::palette().color(QPalette::Base)),
                 "the desktop's dark theme is not in effect: is the GTK platform theme installed?");
        TForm1 form(std::make_unique<korvane::FakeDevice>());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        double measured = speedContrast(form);
        QVERIFY2(measured >= korvane::readableContrast,
                 qPrintable(QString("%1:1 under the %2 style").arg(measured).arg(QApplication::style()->name())));
    }

    void speedTextColourReadsOnTheField_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QColor>("expected");  // invalid: any colour that reads
        QTest::newRow("light: the theme's text") << QPalette(QColor(0xef, 0xef, 0xef)) << QColor();
        QTest::newRow("dark: the theme's text") << korvane::darkPalette() << QColor(0xee, 0xee, 0xee);
        QPalette same = korvane::darkPalette();
        same.setColor(QPalette::Active, QPalette::Text, QColor(0x33, 0x33, 0x33));
        QTest::newRow("a theme whose text is the dark field's colour") << same << QColor(Qt::white);
        QPalette pale;
        pale.setColor(QPalette::Disabled, QPalette::Base, QColor(0xf4, 0xf4, 0xf4));
        pale.setColor(QPalette::Active, QPalette::Text, QColor(0xcc, 0xcc, 0xcc));
        QTest::newRow("a theme whose text is pale on a light field") << pale << QColor(Qt::black);
        // 3.5:1: large text would pass at 3:1, the speed field's figures need 4.5:1.
        QPalette grey;
        grey.setColor(QPalette::Disabled, QPalette::Base, QColor(Qt::white));
        grey.setColor(QPalette::Active, QPalette::Text, QColor(0x88, 0x88, 0x88));
        QTest::newRow("a theme whose grey text is 3.5:1 on a white field") << grey << QColor(Qt::black);
    }
    void speedTextColourReadsOnTheField()
    {
        QFETCH(QPalette, palette);
        QFETCH(QColor, expected);
        QColor chosen = korvane::speedTextColour(palette);
        if (expected.isValid())
            QCOMPARE(chosen, expected);
        QVERIFY(korvane::contrastRatio(chosen, palette.color(QPalette::Disabled, QPalette::Base)) >=
                korvane::readableContrast);
    }

private:
    QPalette original_;
    QString originalStyle_;
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
