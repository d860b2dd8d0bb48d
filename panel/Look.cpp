#include "Look.h"

#include <QFontDatabase>
#include <QMessageBox>

namespace korvane {

QString errorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + QChar('.');
    return message;
}

void execErrorBox(QWidget* parent, const QString& message, const char* name)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle, errorBoxText(message), QMessageBox::Ok, parent);
    box.setObjectName(name);
    box.exec();
}

QFont designFont()
{
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    if (!QFontDatabase::hasFamily(font.family())) {
        // Arial's metrics, a shade wider than the design's font: at 96% every caption
        // fits the label it was laid out for.
        font.setFamily("Liberation Sans");
        font.setStretch(96);
    }
    return font;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/korvane-panel-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace korvane
