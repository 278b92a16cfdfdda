#pragma once

#include "logfinder.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class LogView;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// One find bar for the logs of a window: it searches the log that last
// asked for it (Ctrl+F, F3, Shift+F3 or the log's menu) and names it. A
// search runs in slices of a few milliseconds on the window's thread, so
// the window goes on handling what else comes in meanwhile.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QWidget *parent = nullptr);
    ~FindBar() override;

    // Lets this log open the bar and repeat its search.
    void watch(LogView *log);
    LogView *log() const { return target; }
    bool isSearching() const { return slice.isActive(); }
    QString status() const;

public slots:
    // Shows the bar for the log, its text field focused and selected.
    void openFor(LogView *log);
    void findNext();
    void findPrevious();
    // Hides the bar and gives the focus back to the log it searched.
    void dismiss();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setTarget(LogView *log);
    // Enter searches on, Shift+Enter back.
    bool searchByKey(const QKeyEvent *key);
    // F3 or Shift+F3 in a log: the bar shows and searches it, the focus
    // stays in the log; with nothing to look for it opens as for Ctrl+F.
    void repeatIn(LogView *log, LogFinder::Direction direction);
    void search(LogFinder::Direction direction);
    void runSlice();
    void setStatus(const QString &shown, const QString &read = QString());

    QLabel *caption = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *nextButton = nullptr;
    QPushButton *previousButton = nullptr;
    QCheckBox *matchCase = nullptr;
    QLabel *statusLabel = nullptr;
    QToolButton *closeButton = nullptr;
    QPointer<LogView> target;
    std::unique_ptr<LogFinder> finder;
    LogFinder::Direction direction = LogFinder::Direction::Forward;
    QTimer slice;
};
