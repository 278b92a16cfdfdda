#include "bindfailure.h"
#include "logviewaccessible.h"
#include "messagebox.h"
#include "socketplatform.h"
#include "tform1.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

namespace {

// The SVG drawing where Qt's SVG support is installed, else the same drawing
// as PNG files, which Qt reads without any plugin (the Windows zip has no SVG).
// Without the SVG plugins the SVG icon is not null, it only draws nothing.
QIcon programIcon()
{
    const QIcon drawing(QStringLiteral(":/vantrel.svg"));
    if (!drawing.pixmap(QSize(64, 64)).isNull())
        return drawing;
    QIcon rendered;
    for (int size : { 16, 24, 32, 48, 64, 256 })
        rendered.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size));
    return rendered;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Wayland's app_id: the desktop shell finds the entry's name and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));
    app.setWindowIcon(programIcon());
    LogViewAccessible::install();
    // Ctrl+C and the session's SIGTERM close the program as its window's
    // close button does; open message boxes first, or they would hold it.
    SocketPlatform::routeStopSignals(&app, [](int) { QApplication::closeAllWindows(); });

    TForm1 Form1;
    if (!Form1.isListening()) {
        // Asked only now: finding the port's holder takes longer than a start.
        const BindFailure failure = Form1.listenFailure();
        // Also for a start from a terminal or a session's journal.
        std::fprintf(stderr, "Vantrel: %s %s\n", BindFailedText, qPrintable(bindFailureText(failure)));
        showBindFailure(failure);
        return 1;
    }
    Form1.show();
    return app.exec();
}
