// The reference for start-up and memory: the same Qt's emptiest window, of
// the same size as the program's.
#include "windowshown.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(970, 631);
    return WindowShown::run(window);
}
