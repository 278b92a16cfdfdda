// Names that no resolver knows, and texts it is never asked. Run only through
// tests/support/no-resolver.sh, where no look-up leaves the test's own namespaces.
#include "fakeboard.h"
#include "formcontrols.h"
#include "hostlookup.h"
#include "messageboxcatcher.h"
#include "testmain.h"

#include <QProcess>

namespace {

const QString Unknown = QStringLiteral("board.invalid");

// Send clicked with host as the destination, a board at hand: one box says
// the send failed, *reason gets why, and nothing is sent.
void clickSendTo(const QString &host, QString *reason)
{
    FakeBoard board;
    TForm1 form(0);
    form.show();
    FormControls c(form);
    MessageBoxCatcher boxes;
    c.address->setText(host);
    c.port->setText(QString::number(board.port()));
    QTest::mouseClick(c.sendButton, Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList { QString::fromLatin1(SendFailedText) });
    *reason = boxes.boxes().first().informativeText;
    QVERIFY(!board.waitForRequests(1, 200));
    QVERIFY(logLines(c.sentLog).isEmpty());
}

} // namespace

class tst_HostNotFound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lookUpNamesTheHost();
    void windowSaysWhy();
    void cliSaysWhyOnce();
    void numberFormsAreNeverLookedUp_data();
    void numberFormsAreNeverLookedUp();
};

void tst_HostNotFound::initTestCase()
{
    if (qgetenv("VANTREL_NO_RESOLVER") != "1")
        QSKIP("names are looked up only inside tests/support/no-resolver.sh");
}

void tst_HostNotFound::lookUpNamesTheHost()
{
    SendFailure failure;
    QVERIFY(!resolveHost(Unknown, &failure));
    QCOMPARE(int(failure.kind), int(SendFailure::Kind::HostNotFound));
    QCOMPARE(failure.host, Unknown);
    QVERIFY(!failure.systemMessage.isEmpty());
    QVERIFY(sendFailureText(failure).contains(QLatin1Char('"') + Unknown + QLatin1Char('"')));
    QVERIFY(sendFailureText(failure).contains(failure.systemMessage));
    // localhost is never asked of the resolver, nor of the hosts file.
    QCOMPARE(resolveHost(QStringLiteral("LOCALHOST"), &failure), QHostAddress(QHostAddress::LocalHost));
}

void tst_HostNotFound::windowSaysWhy()
{
    QString reason;
    clickSendTo(Unknown, &reason);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(reason.startsWith(QStringLiteral("No IPv4 address was found for \"board.invalid\": ")),
             qPrintable(reason));
}

// Three commands, one look-up: the same reason for each, said as the window says it.
void tst_HostNotFound::cliSaysWhyOnce()
{
    QProcess cli;
    cli.start(QStringLiteral(VANTREL_CLI_PROGRAM), { "send", Unknown + ":4711", "--count", "3" });
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitCode(), 1);
    const QList<QByteArray> notes = cli.readAllStandardError().split('\n');
    QCOMPARE(notes.size(), 5);
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(notes.at(i).startsWith("vantrel-cli: Fehler beim Senden.... No IPv4 address was found "
                                        "for \"board.invalid\": "),
                 notes.at(i));
        QCOMPARE(notes.at(i), notes.at(0));
    }
    QVERIFY2(notes.at(3).startsWith("vantrel-cli: sent 0, answered 0, broken 0, lost 0, failed 3"), notes.at(3));
    QVERIFY(cli.readAllStandardOutput().isEmpty());
}

// Texts the resolver would take as addresses of its own reading (8.0.0.1,
// 127.0.0.1): here, where nothing is reachable, refused before any look-up.
void tst_HostNotFound::numberFormsAreNeverLookedUp_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("octal short form") << "010.1";
    QTest::newRow("hex short form") << "0x7f.1";
}

void tst_HostNotFound::numberFormsAreNeverLookedUp()
{
    QFETCH(QString, host);

    SendFailure failure;
    QVERIFY(!resolveHost(host, &failure));
    QCOMPARE(int(failure.kind), int(SendFailure::Kind::NumericHostText));

    QString reason;
    clickSendTo(host, &reason);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(reason.startsWith(QLatin1Char('"') + host + QStringLiteral("\" is neither an address nor a host name")),
             qPrintable(reason));
}

VANTREL_GUI_TEST_MAIN(tst_HostNotFound)
#include "tst_hostnotfound.moc"
