// The program's start-up as far as its window: TForm1 created and shown.
#include "tform1.h"
#include "windowshown.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Any free port: the benchmark must not take the program's own.
    TForm1 form(0);
    if (!form.isListening())
        return 1;
    std::printf("port %u\n", unsigned(form.listenPort()));
    std::fflush(stdout);
    return WindowShown::run(form);
}
