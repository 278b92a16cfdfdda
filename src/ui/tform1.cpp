#include "tform1.h"
#include "ui_tform1.h"

#include "answerrules.h"
#include "groupboxstyle.h"
#include "latin1text.h"
#include "listenerbinding.h"
#include "logsaver.h"
#include "messagebox.h"
#include "sendfailure.h"
#include "socketplatform.h"
#include "udp_routines.h"
#include "udplistener.h"
#include "vantrelversion.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QWindow>

namespace {

const QString BroadcastAddress = QStringLiteral("255.255.255.255");
const QString DefaultBoardAddress = QStringLiteral("192.168.1.200");
constexpr QSize OuterFrameSize(970, 631);
// Metric-compatible faces stand in where the designed ones are missing.
const QStringList SansFaces { QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                              QStringLiteral("Arial") };
const QStringList MonoFaces { QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                              QStringLiteral("Courier") };

QFont makeFont(const QStringList &families, int pixelSize, bool bold = false)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

TForm1::TForm1(quint16 listenPort, QWidget *parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>())
{
    // The window's face before its controls exist: they are then laid out
    // once, in it, instead of first in the system's default face.
    setFont(makeFont(SansFaces, 11));
    ui->setupUi(this);
    move(366, 148);
    setWindowTitle(QStringLiteral("Vantrel - V" VANTREL_VERSION));
    applyFonts();
    applyGroupBoxStyle();
    nameControlsForScreenReaders();
    addSaveEntriesToLogs();
    limitLogMemory();
    wireFindBar();
    ui->Bu_Send_UDP->setFocus();

    IdUDPServer1 = new UdpListener(this);
    connect(IdUDPServer1, &UdpListener::datagramReceived, this, &TForm1::IdUDPServer1UDPRead);
    requestedListenPort = listenPort;
    IdUDPServer1->listen(listenPort);
}

TForm1::~TForm1() = default;

bool TForm1::isListening() const
{
    return IdUDPServer1 && IdUDPServer1->isListening();
}

BindFailure TForm1::listenFailure() const
{
    return bindFailure(requestedListenPort, IdUDPServer1 ? IdUDPServer1->bindError() : SocketPlatform::BindError::Other,
                       IdUDPServer1 ? IdUDPServer1->errorString() : QString());
}

quint16 TForm1::listenPort() const
{
    return IdUDPServer1 ? IdUDPServer1->port() : 0;
}

void TForm1::applyFonts()
{
    for (QWidget *heading : { ui->Label14, ui->Label7, ui->Label10, ui->Label15 })
        heading->setFont(makeFont(SansFaces, 16, true));
    for (QWidget *columns : { ui->Label13, ui->Label8, ui->Label11, ui->Label16 })
        columns->setFont(makeFont(MonoFaces, 12, true));
    for (QWidget *log : { ui->Mem_CMD_to_WIZ, ui->Mem_Response_from_WIZ, ui->Mem_CMD_from_WIZ,
                          ui->Mem_Response_to_WIZ })
        log->setFont(makeFont(MonoFaces, 12));
}

void TForm1::limitLogMemory()
{
    // A sixteenth of the memory a log, a quarter for all four: months of a
    // command a second, yet well short of the system ending the program.
    const qint64 memory = SocketPlatform::physicalMemoryBytes();
    const qint64 ceiling = memory > 0 ? memory / 16 : qint64(1) << 30;
    for (LogView *log : { ui->Mem_CMD_to_WIZ, ui->Mem_Response_from_WIZ, ui->Mem_CMD_from_WIZ,
                          ui->Mem_Response_to_WIZ })
        log->setMemoryCeiling(ceiling);
}

void TForm1::wireFindBar()
{
    for (LogView *log : { ui->Mem_CMD_to_WIZ, ui->Mem_Response_from_WIZ, ui->Mem_CMD_from_WIZ,
                          ui->Mem_Response_to_WIZ })
        ui->FindBar1->watch(log);
    ui->Mem_Response_from_WIZ->setDurationCaption(QStringLiteral("Round trip from send to reply:"));
}

void TForm1::applyGroupBoxStyle()
{
    // The window's own style underneath; the proxy only moves the frame line.
    auto *groupBoxStyle = new GroupBoxStyle(QStyleFactory::create(style()->name()));
    groupBoxStyle->setParent(this);
    for (QGroupBox *box : findChildren<QGroupBox *>())
        box->setStyle(groupBoxStyle);
}

void TForm1::nameControlsForScreenReaders()
{
    // The edit fields are named by their buddy labels in the layout. A log
    // takes its name only from accessibleName: the heading whose buddy it is.
    for (QLabel *heading : { ui->Label14, ui->Label7, ui->Label10, ui->Label15 })
        heading->buddy()->setAccessibleName(heading->text());
    // A group box inside another would be read by the outer one's title.
    for (QGroupBox *box : findChildren<QGroupBox *>())
        box->setAccessibleName(box->title());
    ui->Tb_TimeOut->setAccessibleDescription(ui->Label4->text());
}

void TForm1::addSaveEntriesToLogs()
{
    // Each log is saved under its heading; every log's menu can save all four.
    const QList<QLabel *> headings { ui->Label14, ui->Label7, ui->Label10, ui->Label15 };
    QList<const LogView *> logs;
    for (QLabel *heading : headings)
        logs.append(qobject_cast<LogView *>(heading->buddy()));
    auto *saveAll = new QAction(tr("Save A&ll Logs…"), this);
    connect(saveAll, &QAction::triggered, this, [this, logs] { LogSaver::saveAll(this, logs); });
    for (QLabel *heading : headings) {
        auto *log = qobject_cast<LogView *>(heading->buddy());
        log->setSaveName(heading->text());
        log->addContextMenuAction(saveAll);
    }
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (frameFitted)
        return;
    frameFitted = true;
    // The designed size is the outer frame; take the decoration off it once
    // the window system has told us how large that is.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (!frame.isNull())
        resize(OuterFrameSize.shrunkBy(frame));
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    event->setAccepted(canClose);
}

void TForm1::FormCloseQuery(bool &canClose)
{
    Q_UNUSED(canClose);
    if (!IdUDPServer1)
        return;
    IdUDPServer1->deactivate();
    // A handler of the listener may still be running under a modal box.
    IdUDPServer1->deleteLater();
    IdUDPServer1 = nullptr;
}

// --- window handlers --------------------------------------------------------

void TForm1::Cb_BroadcastClick()
{
    ui->Tb_Des_IP->setText(ui->Cb_Broadcast->isChecked() ? BroadcastAddress : DefaultBoardAddress);
}

void TForm1::Mem_CMD_to_WIZDblClick()
{
    ui->Mem_CMD_to_WIZ->clear();
}

void TForm1::Mem_Response_from_WIZDblClick()
{
    ui->Mem_Response_from_WIZ->clear();
}

void TForm1::Mem_CMD_from_WIZDblClick()
{
    ui->Mem_CMD_from_WIZ->clear();
}

void TForm1::Mem_Response_to_WIZDblClick()
{
    ui->Mem_Response_to_WIZ->clear();
}

// --- sending ----------------------------------------------------------------

void TForm1::Bu_Send_UDPClick()
{
    TUDP_Data reply;
    IdUDPClient1.deactivate();
    IdUDPClient1.setBroadcastEnabled(true);
    SendFailure failure;
    if (!sendCommand(reply, &failure))
        showSendFailure(this, failure);
}

// Sends the command, waits for one reply and hands it on. Returns false at
// the first step that fails, *failure saying why; what was done before it
// stays done.
bool TForm1::sendCommand(TUDP_Data &reply, SendFailure *failure)
{
    const auto refuse = [failure](SendFailure::Kind kind, const QString &value) {
        failure->kind = kind;
        failure->value = value;
        return false;
    };
    const auto cmd = parseInteger(ui->Tb_CMD->text());
    if (!cmd)
        return refuse(SendFailure::Kind::CommandNotANumber, ui->Tb_CMD->text());
    // A character with no one-byte form cannot go out as itself: refuse the
    // send rather than put a substitute on the wire.
    const Latin1Text optText = toLatin1Text(ui->Tb_OptCMD->text());
    if (!optText.exact)
        return refuse(SendFailure::Kind::ParameterNotOneByte,
                      firstCharacterBeyondLatin1(ui->Tb_OptCMD->text()));
    const QByteArray datagram = CommandFrame::build(*cmd, optText.bytes);

    const auto port = parseInteger(ui->Tb_Des_Port->text());
    if (!port)
        return refuse(SendFailure::Kind::PortNotANumber, ui->Tb_Des_Port->text());
    if (!IdUDPClient1.send(ui->Tb_Des_IP->text(), *port, datagram)) {
        *failure = IdUDPClient1.failure();
        return false;
    }
    // The client refuses an address text with no one-byte form.
    ui->Mem_CMD_to_WIZ->appendLine(trafficLine(toLatin1Text(ui->Tb_Des_IP->text()).bytes,
                                               toLatin1Text(ui->Tb_Des_Port->text()).bytes,
                                               *cmd, optText.bytes));

    const auto timeout = parseInteger(ui->Tb_TimeOut->text());
    if (!timeout)
        return refuse(SendFailure::Kind::TimeoutNotANumber, ui->Tb_TimeOut->text());
    // Blocks the window's thread: board commands wait in the socket's queue.
    UdpClient::Datagram received;
    if (!IdUDPClient1.receive(*timeout, &received)) {
        *failure = IdUDPClient1.failure();
        if (failure->kind == SendFailure::Kind::TimeoutNegative)
            failure->value = ui->Tb_TimeOut->text();
        return false;
    }
    const qint64 roundTripUs = received.roundTripNs / 1000;
    reply.RawText = received.data;
    reply.PeerIP = received.senderIp;
    reply.PeerPort = received.senderPort;

    if (reply.RawText.isEmpty()) {
        showMessage(this, QStringLiteral("No Response after ") + ui->Tb_TimeOut->text()
                                  + QStringLiteral("ms!"));
        return true;
    }
    if (!CommandFrame::isFrame(reply.RawText))
        return true;
    CommandFrame::unpackReply(reply);
    if (!DoReceivedResponsedCommands(reply, roundTripUs))
        return refuse(SendFailure::Kind::PortNotANumber, ui->Tb_Des_Port->text());
    return true;
}

bool TForm1::DoReceivedResponsedCommands(TUDP_Data data, qint64 roundTripUs)
{
    const auto port = parseInteger(ui->Tb_Des_Port->text());
    if (!port)
        return false;
    if (*port != data.PeerPort)
        return true;
    LineStore::Stamp stamp;
    stamp.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
    stamp.durationUs = roundTripUs;
    ui->Mem_Response_from_WIZ->appendLine(trafficLine(
            data.PeerIP, formatInteger(data.PeerPort), quint8(data.CmdText.at(0)), data.OptParam), stamp);
    ui->x_LED->setChecked(AnswerRules::ledAfterReply(data.Cmd, data.OptParam, ui->x_LED->isChecked()));
    return true;
}

void TForm1::Bu_Switch_xLEDClick()
{
    ui->Tb_CMD->setText(QString::number(CommandCode::LedState));
    ui->Tb_OptCMD->setText(QString::fromLatin1(ui->x_LED->isChecked() ? ReplyText::Off : ReplyText::On));
    Bu_Send_UDPClick();
}

// --- answering the board ----------------------------------------------------

void TForm1::IdUDPServer1UDPRead(const QByteArray &data, const ListenerBinding &binding)
{
    if (!CommandFrame::isFrame(data)) {
        // A peer streaming garbage must not stack modal boxes without end.
        if (openBrokenBoxes >= MaxBrokenMessageBoxes)
            return;
        ++openBrokenBoxes;
        const auto closed = qScopeGuard([this] { --openBrokenBoxes; });
        showMessage(this, QStringLiteral("Broken UDP-Message received from: ")
                                  + QString::fromLatin1(binding.peerIp()) + QLatin1Char(':')
                                  + QString::number(binding.peerPort()));
        return;
    }
    DoReceivedCommands(CommandFrame::unpackCommand(data, binding.peerIp(), binding.peerPort(),
                                                   binding.localIp(), binding.localPort()),
                       binding);
}

void TForm1::DoReceivedCommands(TUDP_Data data, const ListenerBinding &binding)
{
    const QByteArray listenerPort = formatInteger(binding.localPort());
    ui->Mem_CMD_from_WIZ->appendLine(trafficLine(data.PeerIP, listenerPort, data.Cmd, data.OptParam));

    const AnswerRules::Answer reply = AnswerRules::answer(
            data.Cmd, data.OptParam, ui->x_LED->isChecked(), ui->Cb_EchoOnReceive->isChecked());
    ui->x_LED->setChecked(reply.ledOn);

    const QByteArray frame = CommandFrame::build(reply.cmd, reply.text);
    ui->Mem_Response_to_WIZ->appendLine(trafficLine(data.PeerIP, listenerPort, reply.cmd, reply.text));
    // A reply that cannot go out is dropped without a word; the listener goes on.
    binding.sendTo(data.PeerIP, quint16(data.PeerPort), frame);
}
