#include "localenote.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler nextHandler = nullptr;

void skipLocaleSwitchNote(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Detected locale \""))
        && message.contains(QLatin1String("has switched to"))) {
        return;
    }
    nextHandler(type, context, message);
}

} // namespace

void holdBackLocaleSwitchNote()
{
    if (nextHandler)
        return;
    nextHandler = qInstallMessageHandler(skipLocaleSwitchNote);
}
