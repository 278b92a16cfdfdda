#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdio>

// Writes one line per datagram to standard output in the tool's traffic-line
// format, led by "received" or "sent"; notes and errors go to standard error.
// Every line is flushed at once so a reader behind a pipe sees it in time.
class TrafficPrinter
{
public:
    explicit TrafficPrinter(bool details, std::FILE *traffic = stdout, std::FILE *notes = stderr);

    // Leads every traffic line with "LABEL ", to tell one board of many.
    void setLabel(const QByteArray &text) { label = text; }

    // to: the address the datagram was sent to, when the system reports it.
    void received(const QByteArray &datagram, const QHostAddress &from, quint16 fromPort,
                  const QHostAddress &to, int toPort);
    void sent(const QByteArray &datagram, const QHostAddress &to, quint16 toPort);
    void note(const QString &message);

private:
    QByteArray line(const char *direction, const QByteArray &datagram, const QHostAddress &peer,
                    quint16 peerPort) const;
    void write(std::FILE *stream, const QByteArray &line);

    bool details;
    QByteArray label;
    std::FILE *traffic;
    std::FILE *notes;
};
