// The box a copy shows when it cannot take its port, built from what the
// system said when the window's listener tried: its holder, named with its
// process id.
#include "bindfailure.h"
#include "boardprocess.h"
#include "messagebox.h"
#include "messageboxcatcher.h"
#include "testmain.h"
#include "tform1.h"

#include <QUdpSocket>

#include <memory>

class tst_StartupBox : public QObject
{
    Q_OBJECT

private slots:
    void holderIsNamed_data();
    void holderIsNamed();
};

void tst_StartupBox::holderIsNamed_data()
{
    QTest::addColumn<bool>("otherProgram");
    QTest::newRow("another program") << true;
    QTest::newRow("this program") << false;
}

void tst_StartupBox::holderIsNamed()
{
    QFETCH(bool, otherProgram);

    std::unique_ptr<BoardProcess> board;
    QUdpSocket own;
    quint16 port = 0;
    qint64 pid = 0;
    QString program;
    if (otherProgram) {
        board = std::make_unique<BoardProcess>(QStringList { "--bind", "0.0.0.0", "--port", "0" });
        port = board->waitForPort();
        pid = board->processId();
        program = QStringLiteral("vantrel-board");
    } else {
        QVERIFY(own.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        port = own.localPort();
        pid = QCoreApplication::applicationPid();
        program = QStringLiteral("tst_startupbox");
    }
    QVERIFY(port);

    const TForm1 form(port);
    QVERIFY(!form.isListening());
    const BindFailure failure = form.listenFailure();
    QCOMPARE(failure.port, port);
    QCOMPARE(int(failure.error), int(SocketPlatform::BindError::AddressInUse));
    QVERIFY(failure.holder);
    QCOMPARE(failure.holder->pid, pid);
    QCOMPARE(failure.holder->program, program);

    MessageBoxCatcher boxes;
    showBindFailure(failure);
    QCOMPARE(boxes.boxes().size(), 1);
    const MessageBoxCatcher::Box box = boxes.boxes().first();
    QCOMPARE(box.title, QStringLiteral("Application Error"));
    QCOMPARE(box.text, QStringLiteral("Could not bind socket. Address and port are already in use."));
    QCOMPARE(box.informativeText, QStringLiteral("UDP port %1 is in use by another program: %2 (process %3).")
                                          .arg(port).arg(program).arg(pid));
}

VANTREL_GUI_TEST_MAIN(tst_StartupBox)
#include "tst_startupbox.moc"
