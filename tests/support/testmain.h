#pragma once

#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

// Fails the run on any "QObject::connect: No such slot/signal" warning: the
// window's handlers are wired by name, so a misspelt one only shows there.
inline void failOnBrokenConnections(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtDebugMsg && type != QtInfoMsg && message.startsWith(QLatin1String("QObject::connect")))
        std::abort();
}

#define VANTREL_GUI_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        qInstallMessageHandler(failOnBrokenConnections);                                           \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
