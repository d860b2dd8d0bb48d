#include "DisplayCheck.h"

#include <QFileInfo>
#include <QStringList>

namespace korvane {

namespace {

// Why the platform `name` (without its ":options") cannot start, or empty when it may.
QString whyNot(const QString& name, const QString& given, const StartOptions& options, const Environment& env)
{
    if (name == "xcb" && env("DISPLAY").isEmpty() && qtDisplay(options).isEmpty())
        return QString("%1 needs DISPLAY").arg(given);
    if (name.startsWith("wayland") && env("WAYLAND_DISPLAY").isEmpty()) {
        // Without WAYLAND_DISPLAY a client looks for the socket wayland-0.
        const QByteArray runtime = env("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/wayland-0"))
            return QString("%1 needs WAYLAND_DISPLAY").arg(given);
    }
    return {};  // offscreen, vnc, eglfs, ...: nothing to tell from here
}

}  // namespace

QByteArray processEnvironment(const char* name)
{
    return qgetenv(name);
}

QString missingDisplay(Program program, const StartOptions& options, const Environment& env)
{
    QString platforms = qtPlatform(options);
    QString given = "-platform " + platforms;
    if (platforms.isEmpty()) {
        platforms = QString::fromLocal8Bit(env("QT_QPA_PLATFORM"));
        given = "QT_QPA_PLATFORM=" + platforms;
    }
    QString why;
    if (platforms.isEmpty()) {
        // Qt picks X11 or Wayland from the session.
        if (env("DISPLAY").isEmpty() && env("WAYLAND_DISPLAY").isEmpty() && qtDisplay(options).isEmpty())
            why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    } else {
        // Qt tries each of a list in turn; the first that loads wins.
        QStringList reasons;
        for (const QString& platform : platforms.split(';', Qt::SkipEmptyParts)) {
            const QString name = platform.section(':', 0, 0);
            QString reason = whyNot(name, platforms.contains(';') ? name : given, options, env);
            if (reason.isEmpty())
                return {};
            reasons << reason;
        }
        why = reasons.join(" and ") + (reasons.size() > 1 ? ", and neither is set" : ", which is not set");
    }
    if (why.isEmpty())
        return {};
    return QString("%1: no display to show the window on (%2): start it in a desktop session, or under xvfb-run "
                   "where there is none.\n")
        .arg(programName(program), why);
}

}  // namespace korvane
