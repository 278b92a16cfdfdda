#include "tform1.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

namespace {

// The SVG drawing where Qt's SVG support is installed, else the same drawing
// as PNG files, which Qt reads without any plugin (the Windows zip has no SVG).
QIcon programIcon()
{
    QIcon icon(QStringLiteral(":/vantrel.svg"));
    if (icon.isNull()) {
        for (int size : { 16, 24, 32, 48, 64, 256 })
            icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size));
    }
    return icon;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(programIcon());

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
