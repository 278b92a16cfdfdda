// Preloaded (LD_PRELOAD) into the packaged Vantrel. Once the main window is on
// screen it prints the window's title, the desktop entry the program names as
// its own, and whether the window shows the icon file named in
// VANTREL_PROBE_ICON; when the file named in VANTREL_PROBE_CLOSE
// appears it closes the window, so the program ends through its own close path.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

constexpr int PollIntervalMs = 50;
constexpr int IconCompareSize = 64;

QWidget *exposedMainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("Form1") && widget->isVisible()
            && widget->windowHandle() && widget->windowHandle()->isExposed())
            return widget;
    }
    return nullptr;
}

bool showsIcon(const QWidget *window, const QString &iconFile)
{
    const QImage expected = QIcon(iconFile).pixmap(IconCompareSize).toImage();
    return !expected.isNull() && window->windowIcon().pixmap(IconCompareSize).toImage() == expected;
}

void report(const QByteArray &line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

void startProbe()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, reported = false]() mutable {
        QWidget *window = exposedMainWindow();
        if (!window)
            return;
        if (!reported) {
            reported = true;
            report("window " + window->windowTitle().toUtf8());
            report("desktop entry " + QGuiApplication::desktopFileName().toUtf8());
            report(showsIcon(window, qEnvironmentVariable("VANTREL_PROBE_ICON")) ? "icon same"
                                                                                  : "icon differs");
        }
        if (QFile::exists(qEnvironmentVariable("VANTREL_PROBE_CLOSE"))) {
            timer->stop();
            window->close();
        }
    });
    timer->start(PollIntervalMs);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
