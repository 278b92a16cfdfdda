#include "socketplatform.h"
#include "tform1.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/vantrel.svg")));
    // Ctrl+C and the session's SIGTERM close the program as its window's
    // close button does; open message boxes first, or they would hold it.
    SocketPlatform::routeStopSignals(&app, [] { QApplication::closeAllWindows(); });

    TForm1 Form1;
    if (!Form1.isListening()) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"),
                        QStringLiteral("Could not bind socket. Address and port are already in use."),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }
    Form1.show();
    return app.exec();
}
