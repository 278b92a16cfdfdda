#include "formcontrols.h"
#include "messagebox.h"
#include "testmain.h"
#include "vantrelversion.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QUdpSocket>

class tst_TForm1 : public QObject
{
    Q_OBJECT

private slots:
    void startsWithDefaults();
    void controlsKeepTheirPlaces_data();
    void controlsKeepTheirPlaces();
    void captionsAreNotClipped();
    void fontsFollowTheDesign();
    void focusAndTabOrder();
    void scrollsWhenSmallerThanContents();
    void addressFollowsBroadcastBox_data();
    void addressFollowsBroadcastBox();
    void doubleClickClearsOnlyItsLog();
    void appendGoesBelowTypedTextAndStopsAtZero();
    void ledClickSetsButNeverClears();
    void ledRepaintsOncePerFrame();
    void applicationTitle_data();
    void applicationTitle();
    void closeReleasesListenerOnce();
};

void tst_TForm1::startsWithDefaults()
{
    TForm1 form(0);
    FormControls c(form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Vantrel - V" VANTREL_VERSION));
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.pos(), QPoint(366, 148));
    QCOMPARE(c.command->text(), QStringLiteral("200"));
    QCOMPARE(c.parameter->text(), QStringLiteral("Hi Quirnel"));
    QCOMPARE(c.address->text(), QStringLiteral("192.168.1.200"));
    QCOMPARE(c.port->text(), QStringLiteral("33334"));
    QCOMPARE(c.timeout->text(), QStringLiteral("500"));
    QVERIFY(!c.broadcast->isChecked());
    QVERIFY(!c.echo->isChecked());
    QVERIFY(!c.led->isChecked());
    for (const LogView *log : { c.sentLog, c.replyLog, c.boardCommandLog, c.answerLog }) {
        QVERIFY(log->toPlainText().isEmpty());
        QVERIFY(!log->isReadOnly());
        QCOMPARE(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    QVERIFY(form.isListening());
}

void tst_TForm1::controlsKeepTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");

    QTest::newRow("GroupBox3") << "GroupBox3" << QRect(8, 8, 745, 329);
    QTest::newRow("Bu_Send_UDP") << "Bu_Send_UDP" << QRect(8, 24, 75, 89);
    QTest::newRow("Tb_CMD") << "Tb_CMD" << QRect(88, 40, 41, 21);
    QTest::newRow("Tb_OptCMD") << "Tb_OptCMD" << QRect(88, 88, 193, 21);
    QTest::newRow("Mem_CMD_to_WIZ") << "Mem_CMD_to_WIZ" << QRect(8, 168, 361, 153);
    QTest::newRow("Mem_Response_from_WIZ") << "Mem_Response_from_WIZ" << QRect(376, 168, 361, 153);
    QTest::newRow("GroupBox1") << "GroupBox1" << QRect(296, 8, 441, 105);
    QTest::newRow("Tb_Des_IP") << "Tb_Des_IP" << QRect(16, 40, 97, 21);
    QTest::newRow("Cb_Broadcast") << "Cb_Broadcast" << QRect(16, 72, 121, 17);
    QTest::newRow("Tb_Des_Port") << "Tb_Des_Port" << QRect(120, 40, 97, 21);
    QTest::newRow("Tb_TimeOut") << "Tb_TimeOut" << QRect(224, 40, 57, 21);
    QTest::newRow("GroupBox4") << "GroupBox4" << QRect(8, 344, 745, 225);
    QTest::newRow("Cb_EchoOnReceive") << "Cb_EchoOnReceive" << QRect(264, 24, 97, 17);
    QTest::newRow("Mem_CMD_from_WIZ") << "Mem_CMD_from_WIZ" << QRect(8, 64, 361, 153);
    QTest::newRow("Mem_Response_to_WIZ") << "Mem_Response_to_WIZ" << QRect(376, 64, 361, 153);
    QTest::newRow("BoardStatus") << "BoardStatus" << QRect(760, 8, 185, 113);
    QTest::newRow("x_LED") << "x_LED" << QRect(8, 24, 65, 17);
    QTest::newRow("Bu_Switch_xLED") << "Bu_Switch_xLED" << QRect(80, 16, 75, 25);
    QTest::newRow("Label14") << "Label14" << QRect(14, 128, 0, 0);
    QTest::newRow("Label13") << "Label13" << QRect(16, 152, 0, 0);
    QTest::newRow("Label4") << "Label4" << QRect(284, 48, 0, 0);
    QTest::newRow("Label16") << "Label16" << QRect(384, 48, 0, 0);
}

void tst_TForm1::controlsKeepTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *widget = form.findChild<QWidget *>(name);
    QVERIFY(widget);
    // Labels are placed by their top-left corner and sized to their text.
    if (place.isEmpty())
        QCOMPARE(widget->pos(), place.topLeft());
    else
        QCOMPARE(widget->geometry(), place);
}

void tst_TForm1::captionsAreNotClipped()
{
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Check boxes and radio buttons: indicator, spacing and text.
    for (QAbstractButton *button : form.findChildren<QAbstractButton *>()) {
        const QString name = button->objectName();
        if (qobject_cast<QPushButton *>(button)) {
            const int text = button->fontMetrics().horizontalAdvance(button->text());
            QVERIFY2(text + 8 <= button->width(), qPrintable(name));
        } else {
            QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(name));
        }
        QVERIFY2(button->fontMetrics().height() <= button->height(), qPrintable(name));
    }
    for (QLabel *label : form.findChildren<QLabel *>()) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
        QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(label->objectName()));
        // Nothing may overlap its right neighbour in the same group.
        QVERIFY2(label->geometry().right() < label->parentWidget()->width(), qPrintable(label->objectName()));
    }
    for (QGroupBox *group : form.findChildren<QGroupBox *>())
        QVERIFY2(group->minimumSizeHint().width() <= group->width(), qPrintable(group->objectName()));
}

void tst_TForm1::fontsFollowTheDesign()
{
    TForm1 form(0);
    QCOMPARE(form.font().pixelSize(), 11);
    // Where the designed faces are missing, metric-compatible ones stand in.
    const QStringList sans { "Tahoma", "Liberation Sans", "Arial" };
    QVERIFY2(sans.contains(QFontInfo(form.font()).family()), qPrintable(QFontInfo(form.font()).family()));
    auto *heading = form.findChild<QLabel *>("Label14");
    QCOMPARE(heading->font().pixelSize(), 16);
    QVERIFY(heading->font().bold());
    for (const char *name : { "Label13", "Label8", "Label11", "Label16" }) {
        const QFont font = form.findChild<QLabel *>(name)->font();
        QCOMPARE(font.pixelSize(), 12);
        QVERIFY(font.bold());
        QVERIFY2(QFontInfo(font).fixedPitch(), name);
        const QStringList mono { "Courier New", "Liberation Mono", "Courier" };
        QVERIFY2(mono.contains(QFontInfo(font).family()), qPrintable(QFontInfo(font).family()));
    }
    FormControls c(form);
    QCOMPARE(c.sentLog->font().pixelSize(), 12);
    QVERIFY(!c.sentLog->font().bold());
    QVERIFY(QFontInfo(c.sentLog->font()).fixedPitch());
}

void tst_TForm1::focusAndTabOrder()
{
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.findChild<QWidget *>("Bu_Send_UDP"));

    const QStringList order { "Bu_Send_UDP", "Tb_CMD", "Tb_OptCMD", "Mem_Response_from_WIZ",
                              "Tb_Des_IP", "Cb_Broadcast", "Tb_Des_Port", "Tb_TimeOut",
                              "Mem_CMD_to_WIZ", "Mem_CMD_from_WIZ", "Mem_Response_to_WIZ",
                              "Cb_EchoOnReceive", "x_LED", "Bu_Switch_xLED", "Bu_Send_UDP" };
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.at(i));
    }
}

void tst_TForm1::scrollsWhenSmallerThanContents()
{
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *area = form.findChild<QScrollArea *>();
    QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(area->verticalScrollBar()->maximum(), 0);

    form.resize(500, 300);
    QTRY_VERIFY(area->horizontalScrollBar()->maximum() > 0);
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    // Controls keep their size; nothing stretches.
    QCOMPARE(form.findChild<QWidget *>("Mem_CMD_to_WIZ")->size(), QSize(361, 153));
}

void tst_TForm1::addressFollowsBroadcastBox_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<bool>("broadcastBefore");
    QTest::addColumn<QString>("address");

    QTest::newRow("set broadcast") << "Cb_Broadcast" << false << "255.255.255.255";
    QTest::newRow("clear broadcast") << "Cb_Broadcast" << true << "192.168.1.200";
    QTest::newRow("echo, broadcast clear") << "Cb_EchoOnReceive" << false << "192.168.1.200";
    QTest::newRow("echo, broadcast set") << "Cb_EchoOnReceive" << true << "255.255.255.255";
}

void tst_TForm1::addressFollowsBroadcastBox()
{
    QFETCH(QString, clicked);
    QFETCH(bool, broadcastBefore);
    QFETCH(QString, address);

    TForm1 form(0);
    form.show();
    FormControls c(form);
    c.broadcast->setChecked(broadcastBefore);
    c.address->setText(QStringLiteral("10.0.0.7")); // typed by the operator
    auto *box = form.findChild<QCheckBox *>(clicked);
    const bool before = box->isChecked();
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->isChecked(), !before);
    QCOMPARE(c.address->text(), address);

    // The Space key is a click too.
    c.address->setText(QStringLiteral("10.0.0.7"));
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    QCOMPARE(c.address->text(), c.broadcast->isChecked() ? "255.255.255.255" : "192.168.1.200");
}

void tst_TForm1::doubleClickClearsOnlyItsLog()
{
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    const QList<LogView *> logs { c.sentLog, c.replyLog, c.boardCommandLog, c.answerLog };
    for (LogView *target : logs) {
        for (LogView *log : logs)
            log->appendLine("line");
        QTest::mouseDClick(target->viewport(), Qt::LeftButton);
        for (LogView *log : logs)
            QCOMPARE(log->toPlainText().isEmpty(), log == target);
        for (LogView *log : logs)
            log->clear();
    }
}

void tst_TForm1::appendGoesBelowTypedTextAndStopsAtZero()
{
    LogView log;
    log.show();
    QTest::keyClicks(&log, QStringLiteral("typed"));
    log.moveCursor(QTextCursor::Start);
    log.appendLine("first");
    log.appendLine(QByteArray("shown\0hidden", 12));
    log.appendLine(QByteArray::fromHex("e4fc"));
    QCOMPARE(logLines(&log), QStringList({ "typed", "first", "shown", QString::fromLatin1("\xe4\xfc") }));
    // The caret stays where the operator left it.
    QCOMPARE(log.textCursor().position(), 0);
}

void tst_TForm1::ledClickSetsButNeverClears()
{
    TForm1 form(0);
    form.show();
    FormControls c(form);
    QTest::mouseClick(c.led, Qt::LeftButton);
    QVERIFY(c.led->isChecked());
    QTest::mouseClick(c.led, Qt::LeftButton);
    QVERIFY(c.led->isChecked());
    c.led->setFocus();
    QTest::keyClick(c.led, Qt::Key_Space);
    QVERIFY(c.led->isChecked());
}

namespace {

// Notes each paint of a widget and the LED state it painted.
struct PaintWatch : QObject
{
    QWidget *led = nullptr;
    int paints = 0;
    bool paintedOn = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == led) {
            ++paints;
            paintedOn = static_cast<QAbstractButton *>(led)->isChecked();
        }
        return false;
    }
};

} // namespace

// A board toggling the LED as fast as it can must not repaint it (and the
// box behind it) once per command; the screen still ends on the true state.
void tst_TForm1::ledRepaintsOncePerFrame()
{
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FormControls c(form);
    QTest::qWait(50);
    PaintWatch watch;
    watch.led = c.led;
    c.led->installEventFilter(&watch);

    constexpr int Toggles = 3001;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Toggles; ++i) {
        c.led->setChecked(!c.led->isChecked());
        QCoreApplication::processEvents();
    }
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY(c.led->isChecked());
    QVERIFY2(watch.paints <= elapsedMs / 16 + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(watch.paints).arg(elapsedMs)));
    QTRY_VERIFY(watch.paints > 0 && watch.paintedOn);
    QCOMPARE(c.led->accessibleDescription(), QStringLiteral("ON"));
}

void tst_TForm1::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("program") << "/usr/bin/Vantrel" << "Vantrel";
    QTest::newRow("upper case with ending") << "C:/Tools/VANTREL.EXE" << "Vantrel";
    QTest::newRow("up to first dot") << "/opt/My.Tool.bin" << "My";
    QTest::newRow("first letter kept") << "vANTREL" << "vantrel";
}

void tst_TForm1::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(::applicationTitle(path), title);
}

void tst_TForm1::closeReleasesListenerOnce()
{
    auto *form = new TForm1(0);
    form->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TForm1> alive(form);
    form->show();
    const quint16 port = form->listenPort();
    QVERIFY(port != 0);
    QVERIFY(form->close());
    QVERIFY(!form->isListening());
    // Free again at once.
    QUdpSocket rebind;
    QVERIFY(rebind.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
    if (alive)
        QVERIFY(alive->close());
}

VANTREL_GUI_TEST_MAIN(tst_TForm1)
#include "tst_tform1.moc"
