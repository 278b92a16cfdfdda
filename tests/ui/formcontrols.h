/*
 * Finds the controls of a TForm1 once, by object name, and keeps them as typed pointers that tests
 * read and drive directly. A name or type that does not match ends the test program at
 * construction, so a FormControls that exists has no null pointers. logLines() turns the text of a
 * log control into lines that can be compared.
 */
#pragma once

#include "tform1.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "logview.h"

// The window's controls, found by the names its layout gives them.
struct FormControls
{
    explicit FormControls(TForm1 &form)
        : sendButton(find<QPushButton>(form, "Bu_Send_UDP")),
          toggleButton(find<QPushButton>(form, "Bu_Switch_xLED")),
          command(find<QLineEdit>(form, "Tb_CMD")),
          parameter(find<QLineEdit>(form, "Tb_OptCMD")),
          address(find<QLineEdit>(form, "Tb_Des_IP")),
          port(find<QLineEdit>(form, "Tb_Des_Port")),
          timeout(find<QLineEdit>(form, "Tb_TimeOut")),
          broadcast(find<QCheckBox>(form, "Cb_Broadcast")),
          echo(find<QCheckBox>(form, "Cb_EchoOnReceive")),
          led(find<QRadioButton>(form, "x_LED")),
          sentLog(find<LogView>(form, "Mem_CMD_to_WIZ")),
          replyLog(find<LogView>(form, "Mem_Response_from_WIZ")),
          boardCommandLog(find<LogView>(form, "Mem_CMD_from_WIZ")),
          answerLog(find<LogView>(form, "Mem_Response_to_WIZ"))
    {
    }

    template<class T>
    static T *find(TForm1 &form, const char *name)
    {
        // findChild searches the whole tree below the form, so controls inside group boxes are
        // found too. The type must match as well as the name.
        T *widget = form.findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("control %s missing", name);
        return widget;
    }

    // The pointers are borrowed from the form, so this struct must not be used after the form is
    // gone.
    QPushButton *sendButton;
    QPushButton *toggleButton;
    QLineEdit *command;
    QLineEdit *parameter;
    QLineEdit *address;
    QLineEdit *port;
    QLineEdit *timeout;
    QCheckBox *broadcast;
    QCheckBox *echo;
    QRadioButton *led;
    LogView *sentLog;
    LogView *replyLog;
    LogView *boardCommandLog;
    LogView *answerLog;
};

inline QStringList logLines(const LogView *log)
{
    // Splitting an empty string would give a list with one empty line, so an empty log is turned
    // into an empty list here.
    const QString text = log->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
