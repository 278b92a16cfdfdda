#include "filedialogdriver.h"
#include "formcontrols.h"
#include "logviewaccessible.h"
#include "testmain.h"

#include <QAccessible>
#include <QMenu>
#include <QToolTip>
#include <QUdpSocket>

// What a screen reader hears: the window is read through Qt's accessibility
// interfaces, as the platform bridges (AT-SPI, UI Automation) read it.
class tst_ScreenReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LogViewAccessible::install(); }
    void controlsAreNamed_data();
    void controlsAreNamed();
    void focusableControlsHaveDistinctNames_data();
    void focusableControlsHaveDistinctNames();
    void ledSaysWhetherItIsOn();
    void findBarIsNamedAndReachableByTab_data();
    void findBarIsNamedAndReachableByTab();
    void findStatusIsRead();
    void caretLineTimeIsRead();
    void logMenuSavesByKeyboard_data();
    void logMenuSavesByKeyboard();
};

namespace {

// Every interface reachable from the window by walking children.
QList<QAccessibleInterface *> walk(QAccessibleInterface *root)
{
    QList<QAccessibleInterface *> found { root };
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *child = root->child(i))
            found += walk(child);
    }
    return found;
}

QAccessibleInterface *reached(TForm1 &form, const QString &objectName)
{
    for (QAccessibleInterface *iface : walk(QAccessible::queryAccessibleInterface(&form))) {
        if (iface->object() && iface->object()->objectName() == objectName)
            return iface;
    }
    return nullptr;
}

// The window shown and active, and the find bar opened from a log by Ctrl+F.
void openFindBar(TForm1 &form, const char *log)
{
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *from = form.findChild<LogView *>(QLatin1String(log));
    from->setFocus();
    QTest::keySequence(from, QKeySequence::Find);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("FindText"));
}

} // namespace

void tst_ScreenReader::controlsAreNamed_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    const auto edit = QAccessible::EditableText;
    const auto log = QAccessible::EditableText;
    QTest::newRow("GroupBox3") << "GroupBox3" << QAccessible::Grouping << "SendCommand --> WIZ200" << "";
    QTest::newRow("Bu_Send_UDP") << "Bu_Send_UDP" << QAccessible::Button << "Send UDP" << "";
    QTest::newRow("Tb_CMD") << "Tb_CMD" << edit << "WIZ200-CommandByte" << "";
    QTest::newRow("Tb_OptCMD") << "Tb_OptCMD" << edit << "WIZ200-OptionalCommandParameters" << "";
    QTest::newRow("Mem_CMD_to_WIZ") << "Mem_CMD_to_WIZ" << log << "Vantrel to WIZ200" << "";
    QTest::newRow("Mem_Response_from_WIZ") << "Mem_Response_from_WIZ" << log << "UDP-Response from WIZ200" << "";
    QTest::newRow("GroupBox1") << "GroupBox1" << QAccessible::Grouping << "SendOptions" << "";
    QTest::newRow("Tb_Des_IP") << "Tb_Des_IP" << edit << "Destination IP" << "";
    QTest::newRow("Cb_Broadcast") << "Cb_Broadcast" << QAccessible::CheckBox << "Send as Broadcast" << "";
    QTest::newRow("Tb_Des_Port") << "Tb_Des_Port" << edit << "Destination Port" << "";
    QTest::newRow("Tb_TimeOut") << "Tb_TimeOut" << edit << "TimeOut for UDP-Response" << "ms";
    QTest::newRow("GroupBox4") << "GroupBox4" << QAccessible::Grouping << "ReceiveCommand" << "";
    QTest::newRow("Cb_EchoOnReceive") << "Cb_EchoOnReceive" << QAccessible::CheckBox << "Send Echo" << "";
    QTest::newRow("Mem_CMD_from_WIZ") << "Mem_CMD_from_WIZ" << log << "Vantrel from WIZ200" << "";
    QTest::newRow("Mem_Response_to_WIZ") << "Mem_Response_to_WIZ" << log << "UDP-Response to WIZ200" << "";
    QTest::newRow("BoardStatus") << "BoardStatus" << QAccessible::Grouping << "BoardStatus" << "";
    // A radio button that is not exclusive is read as a check box: on or off.
    QTest::newRow("x_LED") << "x_LED" << QAccessible::CheckBox << "x_LED" << "OFF";
    QTest::newRow("Bu_Switch_xLED") << "Bu_Switch_xLED" << QAccessible::Button << "Toggle" << "";
}

void tst_ScreenReader::controlsAreNamed()
{
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAccessibleInterface *iface = reached(form, control);
    QVERIFY2(iface, "not reachable from the window");
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
}

void tst_ScreenReader::focusableControlsHaveDistinctNames_data()
{
    QTest::addColumn<bool>("findBarOpen");
    QTest::newRow("find bar closed") << false;
    QTest::newRow("find bar open") << true;
}

void tst_ScreenReader::focusableControlsHaveDistinctNames()
{
    QFETCH(bool, findBarOpen);
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (findBarOpen)
        openFindBar(form, "Mem_CMD_from_WIZ");
    QHash<QObject *, QAccessibleInterface *> byObject;
    for (QAccessibleInterface *iface : walk(QAccessible::queryAccessibleInterface(&form)))
        byObject.insert(iface->object(), iface);

    // Every stop of the Tab key is read with a name that no other stop has.
    QHash<QString, QString> owner;
    for (QWidget *w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible())
            continue;
        const QString control = w->objectName();
        QAccessibleInterface *iface = byObject.value(w);
        QVERIFY2(iface, qPrintable(control + " is not reachable from the window"));
        const QString name = iface->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), qPrintable(control + " has no name"));
        QVERIFY2(!owner.contains(name),
                 qPrintable(control + " is read as \"" + name + "\" like " + owner.value(name)));
        owner.insert(name, control);
    }
    QVERIFY(owner.contains(QStringLiteral("Destination Port")));
    QCOMPARE(owner.contains(QStringLiteral("Match case")), findBarOpen);
}

void tst_ScreenReader::ledSaysWhetherItIsOn()
{
    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAccessibleInterface *led = reached(form, QStringLiteral("x_LED"));
    QVERIFY(led);

    // The board's toggle request flips the indicator, as on the wire.
    QUdpSocket board;
    QVERIFY(board.bind(QHostAddress::LocalHost, 0));
    const QByteArray toggleRequest("{\x01}");
    for (const QString &expected : { QStringLiteral("ON"), QStringLiteral("OFF") }) {
        QCOMPARE(board.writeDatagram(toggleRequest, QHostAddress::LocalHost, form.listenPort()),
                 qint64(toggleRequest.size()));
        QTRY_COMPARE(led->text(QAccessible::Description), expected);
        QCOMPARE(led->state().checked, expected == QLatin1String("ON"));
    }
}

void tst_ScreenReader::findBarIsNamedAndReachableByTab_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");

    // In the order the Tab key reaches them from the text field.
    QTest::newRow("FindText") << "FindText" << QAccessible::EditableText
                              << "Find in \"UDP-Response from WIZ200\":";
    QTest::newRow("FindNext") << "FindNext" << QAccessible::Button << "Next";
    QTest::newRow("FindPrevious") << "FindPrevious" << QAccessible::Button << "Previous";
    QTest::newRow("FindMatchCase") << "FindMatchCase" << QAccessible::CheckBox << "Match case";
    QTest::newRow("FindClose") << "FindClose" << QAccessible::Button << "Close the find bar";
}

void tst_ScreenReader::findBarIsNamedAndReachableByTab()
{
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);

    TForm1 form(0);
    openFindBar(form, "Mem_Response_from_WIZ");
    for (int tabs = 0; QApplication::focusWidget()->objectName() != control; ++tabs) {
        QVERIFY2(tabs < 5, qPrintable(control + " not reached by Tab from the text field"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QAccessibleInterface *iface = reached(form, control);
    QVERIFY2(iface, "not reachable from the window");
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(iface->state().focused);
}

// The status is shown beside the field and read as the field's description,
// which changes while the focus stays in the field.
void tst_ScreenReader::findStatusIsRead()
{
    TForm1 form(0);
    FormControls c(form);
    c.replyLog->appendLine("127.0.0.1:33334\t< 11> - OFF");
    openFindBar(form, "Mem_Response_from_WIZ");
    QAccessibleInterface *field = reached(form, QStringLiteral("FindText"));
    QAccessibleInterface *status = reached(form, QStringLiteral("FindStatus"));
    QVERIFY(field && status);

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ONN"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Not found"));
    QCOMPARE(field->text(QAccessible::Description), QStringLiteral("Not found"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("FF"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Found in line 1"));
    QCOMPARE(field->text(QAccessible::Description), QStringLiteral("Found in line 1: 127.0.0.1:33334\t< 11> - OFF"));
}

// Ctrl+F1 in a log shows the caret line's tooltip; the log's description
// reads the same.
void tst_ScreenReader::caretLineTimeIsRead()
{
    TForm1 form(0);
    FormControls c(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    c.answerLog->appendLine("an answer");
    c.answerLog->setFocus();
    QTest::keyClick(c.answerLog, Qt::Key_End, Qt::ControlModifier);
    QAccessibleInterface *log = reached(form, QStringLiteral("Mem_Response_to_WIZ"));
    QVERIFY(log);
    const QString description = log->text(QAccessible::Description);
    QVERIFY2(QDateTime::fromString(description, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid(),
             qPrintable(description));

    QTest::keyClick(c.answerLog, Qt::Key_F1, Qt::ControlModifier);
    QTRY_COMPARE(QToolTip::text(), description);
    QTest::keyClick(c.answerLog, Qt::Key_Return);
    QTest::keyClicks(c.answerLog, QStringLiteral("typed"));
    QCOMPARE(log->text(QAccessible::Description), QStringLiteral("No time: typed or pasted in"));
}

void tst_ScreenReader::logMenuSavesByKeyboard_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<char>("key");
    QTest::addColumn<QString>("dialog");

    QTest::newRow("Save As…") << "Mem_CMD_to_WIZ" << "Save As…" << 's' << "Save \"Vantrel to WIZ200\" As";
    QTest::newRow("Save All Logs…") << "Mem_Response_to_WIZ" << "Save All Logs…" << 'l' << "Save All Logs in Folder";
    // No menu: Ctrl+Shift+S in the log itself.
    QTest::newRow("Ctrl+Shift+S") << "Mem_CMD_from_WIZ" << "" << 'S' << "Save \"Vantrel from WIZ200\" As";
}

// The keyboard opens a log's menu; its save entries are read by name and
// chosen by their underlined letter, and open Qt's file dialog.
void tst_ScreenReader::logMenuSavesByKeyboard()
{
    QFETCH(QString, log);
    QFETCH(QString, entry);
    QFETCH(char, key);
    QFETCH(QString, dialog);

    TForm1 form(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *target = FormControls::find<LogView>(form, qPrintable(log));
    target->setFocus();
    FileDialogDriver dialogs;
    if (entry.isEmpty()) {
        QTest::keyClick(target, Qt::Key(key), Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(dialogs.dialogCaptions(), QStringList { dialog });
        return;
    }
    // What X11 and Windows make of the menu key (and Windows of Shift+F10).
    const QPoint caret = static_cast<QWidget *>(target)->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, caret, target->mapToGlobal(caret));
    QApplication::sendEvent(target, &menuKey);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY2(menu, "the menu key opened no menu");
    QAccessibleInterface *menuInterface = QAccessible::queryAccessibleInterface(menu);
    QAccessibleInterface *item = nullptr;
    for (int i = 0; i < menuInterface->childCount(); ++i) {
        QAccessibleInterface *child = menuInterface->child(i);
        if (child && child->text(QAccessible::Name) == entry)
            item = child;
    }
    QVERIFY2(item, "no menu item is read by that name");
    QCOMPARE(item->role(), QAccessible::MenuItem);
    QVERIFY(!item->state().disabled);

    QTest::keyClick(menu, key);
    QCOMPARE(dialogs.dialogCaptions(), QStringList { dialog });
}

VANTREL_GUI_TEST_MAIN(tst_ScreenReader)
#include "tst_screenreader.moc"
