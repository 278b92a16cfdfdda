#pragma once

#include "bindfailure.h"
#include "udp_routines.h"
#include "udpclient.h"

#include <QWidget>
#include <memory>

namespace Ui {
class TForm1;
}
class ListenerBinding;
class UdpListener;

// The main window: sends commands to the board and answers the board's own.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultListenPort = DefaultPort::Listener;
    // Open "Broken UDP-Message" boxes beyond this are not stacked further.
    static constexpr int MaxBrokenMessageBoxes = 3;

    // Tests pass another port (0: any free one); the program uses the default.
    explicit TForm1(quint16 listenPort = DefaultListenPort, QWidget *parent = nullptr);
    ~TForm1() override;

    bool isListening() const;
    quint16 listenPort() const;
    // Why the listener could not open its port, with the program holding it.
    BindFailure listenFailure() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void Bu_Send_UDPClick();
    void Bu_Switch_xLEDClick();
    void Cb_BroadcastClick();
    void Mem_CMD_to_WIZDblClick();
    void Mem_Response_from_WIZDblClick();
    void Mem_CMD_from_WIZDblClick();
    void Mem_Response_to_WIZDblClick();

private:
    void FormCloseQuery(bool &canClose);
    bool sendCommand(TUDP_Data &reply, SendFailure *failure);
    // roundTripUs: from the command's going out to its reply's being read.
    bool DoReceivedResponsedCommands(TUDP_Data data, qint64 roundTripUs);
    void IdUDPServer1UDPRead(const QByteArray &data, const ListenerBinding &binding);
    void DoReceivedCommands(TUDP_Data data, const ListenerBinding &binding);
    void applyFonts();
    void limitLogMemory();
    void wireFindBar();
    void applyGroupBoxStyle();
    void nameControlsForScreenReaders();
    void addSaveEntriesToLogs();

    std::unique_ptr<Ui::TForm1> ui;
    UdpClient IdUDPClient1;
    UdpListener *IdUDPServer1 = nullptr;
    quint16 requestedListenPort = DefaultListenPort;
    int openBrokenBoxes = 0;
    bool frameFitted = false;
};
