// vantrel-cli bridge's command line and its way into the broker: refused
// options, a taken port, the broker's password and TLS. It runs through
// tests/support/no-resolver.sh: the names among the refusals reach no resolver.
#include "bridgerig.h"
#include "cliprocess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

class tst_BridgeAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (MosquittoBroker::program().isEmpty())
            QSKIP(NoBroker);
    }
    void refusedOptions_data();
    void refusedOptions();
    void answeringPortTaken();
    void credentials_data();
    void credentials();
    void tlsWithTheBrokersCa();
};

void tst_BridgeAccess::refusedOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("slash in a name") << QStringList { "--board", "a/b=127.0.0.1" } << "holds \"/\"";
    QTest::newRow("hash in a name") << QStringList { "--board", "a#=127.0.0.1" } << "holds \"#\"";
    QTest::newRow("plus in a name") << QStringList { "--board", "a+=127.0.0.1" } << "holds \"+\"";
    QTest::newRow("blank in a name") << QStringList { "--board", "a b=127.0.0.1" } << "holds a blank";
    QTest::newRow("the bridge's level") << QStringList { "--board", "bridge=127.0.0.1" } << "bridge's own";
    QTest::newRow("host name") << QStringList { "--board", "b1=board.example" } << "dotted decimal";
    QTest::newRow("no address") << QStringList { "--board", "b1" } << "is not NAME=ADDRESS";
    QTest::newRow("port 0") << QStringList { "--board", "b1=127.0.0.2:0" } << "no port from 1 to 65535";
    QTest::newRow("name twice") << QStringList { "--board", "b1=127.0.0.2", "--board", "b1=127.0.0.3" } << "given twice";
    QTest::newRow("board twice") << QStringList { "--board", "b1=127.0.0.2", "--board", "b2=127.0.0.2:33334" }
                                 << "given twice";
    QTest::newRow("no board") << QStringList {} << "no board";
    QTest::newRow("missing boards file") << QStringList { "--boards-file", "/nonexistent/boards" } << "cannot read";
    QTest::newRow("time-out not shorter than the poll")
            << QStringList { "--board", "b1=127.0.0.2", "--poll", "300", "--timeout", "300" } << "shorter than --poll";
    QTest::newRow("id not topic-safe") << QStringList { "--board", "b1=127.0.0.2", "--id", "a.b" } << "the bridge id";
    QTest::newRow("wildcard base") << QStringList { "--board", "b1=127.0.0.2", "--base", "a/#" } << "wildcard";
    QTest::newRow("CA file without TLS") << QStringList { "--board", "b1=127.0.0.2", "--ca-file", "ca.pem" } << "TLS only";
    QTest::newRow("broker port") << QStringList { "--board", "b1=127.0.0.2", "--broker", "127.0.0.1:99999" }
                                 << "no port from 1 to 65535";
    QTest::newRow("bind to a name") << QStringList { "--board", "b1=127.0.0.2", "--bind", "localhost" }
                                    << "--bind needs an IPv4 address";
    QTest::newRow("no such card") << QStringList { "--interface", "vantrel-none0" } << "vantrel-none0";
    QTest::newRow("discover-to a name") << QStringList { "--discover-to", "boards.lan" } << "--discover-to needs";
    QTest::newRow("password without user")
            << QStringList { "--board", "b1=127.0.0.2", "--env", "VANTREL_MQTT_PASSWORD=x" } << "VANTREL_MQTT_USERNAME";
}

void tst_BridgeAccess::refusedOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("VANTREL_MQTT_USERNAME");
    environment.remove("VANTREL_MQTT_PASSWORD");
    const qsizetype env = arguments.indexOf("--env");
    if (env >= 0) {
        const QString assignment = arguments.takeAt(env + 1);
        arguments.removeAt(env);
        environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VANTREL_CLI_PROGRAM),
                  QStringList { "bridge", "--broker", "127.0.0.1:1", "--bind", "127.0.0.1", "--port", "0" } + arguments);
    QVERIFY(process.waitForFinished(WaitMs));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void tst_BridgeAccess::answeringPortTaken()
{
    QUdpSocket taken;
    QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const CliRun run = runCli({ "bridge", "--broker", "127.0.0.1:1", "--bind", "127.0.0.1", "--port",
                                QString::number(taken.localPort()),
                                "--board", "b1=127.0.0.2" });
    QCOMPARE(run.exitCode, 1);
    // The window's words and reason, as listen gives them.
    const QByteArray told = "vantrel-cli: Could not bind socket. Address and port are already in use. UDP port "
            + QByteArray::number(taken.localPort()) + " is in use by another program: tst_bridgeaccess (process "
            + QByteArray::number(QCoreApplication::applicationPid()) + ").\n";
    QVERIFY2(run.err.contains(told), run.err.constData());
}

void tst_BridgeAccess::credentials_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("file") << "file" << true;
    QTest::newRow("environment") << "environment" << true;
    QTest::newRow("wrong password") << "wrong" << false;
}

void tst_BridgeAccess::credentials()
{
    QFETCH(QString, how);
    QFETCH(bool, accepted);
    const QString passwd = QStandardPaths::findExecutable("mosquitto_passwd");
    if (passwd.isEmpty())
        QSKIP("mosquitto_passwd (Debian's mosquitto) is not installed: no password file for the broker");
    MosquittoBroker broker;
    const QString passwords = broker.filePath("passwords");
    QCOMPARE(QProcess::execute(passwd, { "-c", "-b", passwords, "bridge", "s3cret:word" }), 0);
    QVERIFY(broker.start(0, QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords)));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList extra;
    QTemporaryDir folder;
    const QString file = folder.filePath("credentials");
    QFile credentials(file);
    QVERIFY(credentials.open(QIODevice::WriteOnly));
    credentials.write(how == QLatin1String("wrong") ? "bridge:wrong\n" : "bridge:s3cret:word\n");
    credentials.close();
    if (how == QLatin1String("environment")) {
        environment.insert("VANTREL_MQTT_USERNAME", "bridge");
        environment.insert("VANTREL_MQTT_PASSWORD", "s3cret:word");
    } else {
        extra = QStringList { "--credentials", file };
    }
    QProcess bridge;
    bridge.setProcessEnvironment(environment);
    bridge.start(QStringLiteral(VANTREL_CLI_PROGRAM),
                 QStringList { "bridge", "--broker", QStringLiteral("127.0.0.1:%1").arg(broker.port()), "--bind",
                               "127.0.0.1", "--port", "0",
                               "--board", "b1=127.0.0.2", "--id", "secret" } + extra);
    QByteArray errors;
    const QByteArray wanted = accepted ? "connected to broker" : "not authorised";
    for (QDeadlineTimer deadline(WaitMs); !errors.contains(wanted) && !deadline.hasExpired();) {
        bridge.waitForReadyRead(100);
        errors += bridge.readAllStandardError();
    }
    QVERIFY2(errors.contains(wanted), errors.constData());
    // Whatever the broker says, the password appears nowhere.
    QVERIFY(!errors.contains("s3cret") && !bridge.arguments().join(' ').contains("s3cret"));
    ::kill(pid_t(bridge.processId()), SIGTERM);
    QVERIFY(bridge.waitForFinished(WaitMs));
    QCOMPARE(bridge.exitCode(), 0);
}

void tst_BridgeAccess::tlsWithTheBrokersCa()
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        QSKIP("openssl is not installed: no certificates for a TLS broker");
    MosquittoBroker broker;
    auto run = [&](const QStringList &arguments) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(openssl, arguments);
        return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    };
    const QString ca = broker.filePath("ca.pem");
    const QString caKey = broker.filePath("ca.key");
    const QString otherCa = broker.filePath("other-ca.pem");
    const QString key = broker.filePath("server.key");
    const QString request = broker.filePath("server.csr");
    const QString certificate = broker.filePath("server.pem");
    const QString extensions = broker.filePath("san.cnf");
    QFile san(extensions);
    QVERIFY(san.open(QIODevice::WriteOnly));
    san.write("subjectAltName=IP:127.0.0.1\n");
    san.close();
    for (const QString &which : { ca, otherCa }) {
        QVERIFY(run({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Vantrel test CA",
                      "-keyout", which == ca ? caKey : broker.filePath("other-ca.key"), "-out", which }));
    }
    QVERIFY(run({ "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request }));
    QVERIFY(run({ "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-days", "2",
                  "-extfile", extensions, "-out", certificate }));
    QVERIFY(broker.start(0, QStringLiteral("allow_anonymous true\ncafile %1\ncertfile %2\nkeyfile %3\n")
                                    .arg(ca, certificate, key)));

    for (const QString &trusted : { ca, otherCa }) {
        BoardProcess bridge({ "bridge", "--broker", QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port()),
                              "--ca-file", trusted, "--bind", "127.0.0.1", "--port", "0", "--board", "b1=127.0.0.2",
                              "--id", "tls" },
                            QStringLiteral(VANTREL_CLI_PROGRAM));
        if (trusted == ca) {
            QVERIFY2(bridge.waitForNote("connected to broker mqtts://127.0.0.1:"), bridge.errorOutput().constData());
        } else {
            // A broker whose certificate the given CA did not sign is never connected to.
            QVERIFY2(bridge.waitForNote("trying again"), bridge.errorOutput().constData());
            QTest::qWait(1500);
            QVERIFY(!bridge.errorOutput().contains("connected to broker"));
        }
    }
}

QTEST_GUILESS_MAIN(tst_BridgeAccess)
#include "tst_bridgeaccess.moc"
