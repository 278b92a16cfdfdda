#include "findbar.h"

#include "latin1text.h"
#include "logview.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// Long enough to scan some megabytes at a time, short enough that a board
// command waits no longer than a repaint would make it.
constexpr int SliceMs = 4;
// The bar fits into what the window's frame leaves below the group boxes.
constexpr int BarHeight = 22;
constexpr int ControlHeight = 20;

} // namespace

FindBar::FindBar(QWidget *parent)
    : QWidget(parent),
      caption(new QLabel(this)),
      field(new QLineEdit(this)),
      nextButton(new QPushButton(tr("&Next"), this)),
      previousButton(new QPushButton(tr("&Previous"), this)),
      matchCase(new QCheckBox(tr("&Match case"), this)),
      statusLabel(new QLabel(this)),
      closeButton(new QToolButton(this))
{
    caption->setObjectName(QStringLiteral("FindCaption"));
    field->setObjectName(QStringLiteral("FindText"));
    nextButton->setObjectName(QStringLiteral("FindNext"));
    previousButton->setObjectName(QStringLiteral("FindPrevious"));
    matchCase->setObjectName(QStringLiteral("FindMatchCase"));
    statusLabel->setObjectName(QStringLiteral("FindStatus"));
    closeButton->setObjectName(QStringLiteral("FindClose"));
    caption->setBuddy(field);
    closeButton->setText(QStringLiteral("\u00d7"));
    closeButton->setToolTip(tr("Close the find bar (Esc)"));
    closeButton->setAccessibleName(tr("Close the find bar"));
    closeButton->setAutoRaise(true);
    // Enter on a focused button presses it, as in a dialog.
    nextButton->setAutoDefault(true);
    previousButton->setAutoDefault(true);
    field->setMinimumWidth(200);
    for (QWidget *control : std::initializer_list<QWidget *> { field, nextButton, previousButton, closeButton })
        control->setFixedHeight(ControlHeight);
    setFixedHeight(BarHeight);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 1, 8, 1);
    row->setSpacing(6);
    row->addWidget(caption);
    row->addWidget(field);
    row->addWidget(nextButton);
    row->addWidget(previousButton);
    row->addWidget(matchCase);
    row->addWidget(statusLabel, 1);
    row->addWidget(closeButton);

    field->installEventFilter(this);
    // A search still running is for the text before the edit.
    connect(field, &QLineEdit::textEdited, this, [this] {
        slice.stop();
        setStatus(QString());
    });
    connect(nextButton, &QPushButton::clicked, this, &FindBar::findNext);
    connect(previousButton, &QPushButton::clicked, this, &FindBar::findPrevious);
    connect(closeButton, &QToolButton::clicked, this, &FindBar::dismiss);
    auto addKey = [this](const QKeySequence &key, auto slot) {
        auto *action = new QAction(this);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    addKey(QKeySequence::FindNext, &FindBar::findNext);
    addKey(QKeySequence::FindPrevious, &FindBar::findPrevious);
    addKey(QKeySequence(Qt::Key_Escape), &FindBar::dismiss);
    addKey(QKeySequence::Find, [this] {
        field->setFocus(Qt::ShortcutFocusReason);
        field->selectAll();
    });

    slice.setInterval(0);
    connect(&slice, &QTimer::timeout, this, &FindBar::runSlice);
}

FindBar::~FindBar() = default;

void FindBar::watch(LogView *log)
{
    connect(log, &LogView::findRequested, this, [this, log] { openFor(log); });
    connect(log, &LogView::findNextRequested, this, [this, log] { repeatIn(log, LogFinder::Direction::Forward); });
    connect(log, &LogView::findPreviousRequested, this,
            [this, log] { repeatIn(log, LogFinder::Direction::Backward); });
}

QString FindBar::status() const
{
    return statusLabel->text();
}

void FindBar::setTarget(LogView *log)
{
    if (log == target && finder)
        return;
    slice.stop();
    target = log;
    finder = std::make_unique<LogFinder>(log->lines());
    const QString name = log->accessibleName();
    caption->setText(name.isEmpty() ? tr("Find:") : tr("Find in \"%1\":").arg(name));
    setStatus(QString());
}

void FindBar::openFor(LogView *log)
{
    setTarget(log);
    show();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void FindBar::repeatIn(LogView *log, LogFinder::Direction towards)
{
    if (field->text().isEmpty()) {
        openFor(log);
        return;
    }
    setTarget(log);
    show();
    search(towards);
}

void FindBar::findNext()
{
    search(LogFinder::Direction::Forward);
}

void FindBar::findPrevious()
{
    search(LogFinder::Direction::Backward);
}

void FindBar::dismiss()
{
    // A search broken off has no result to show when the bar opens again.
    if (slice.isActive()) {
        slice.stop();
        setStatus(QString());
    }
    hide();
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

bool FindBar::searchByKey(const QKeyEvent *key)
{
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    search(key->modifiers() & Qt::ShiftModifier ? LogFinder::Direction::Backward : LogFinder::Direction::Forward);
    return true;
}

// The field would take Enter as its own and Shift+Enter as Enter.
bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field && event->type() == QEvent::KeyPress && searchByKey(static_cast<QKeyEvent *>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Enter on the check box, which leaves it to the bar.
void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (!searchByKey(event))
        QWidget::keyPressEvent(event);
}

void FindBar::search(LogFinder::Direction towards)
{
    slice.stop();
    if (!target || field->text().isEmpty()) {
        setStatus(QString());
        return;
    }
    direction = towards;
    // A character with no one-byte form is in no log.
    const Latin1Text pattern = toLatin1Text(field->text());
    if (!pattern.exact) {
        setStatus(tr("Not found"));
        return;
    }
    const LineStore::Pos origin = towards == LogFinder::Direction::Forward ? target->selectionEnd()
                                                                           : target->selectionStart();
    finder->start(pattern.bytes, origin, towards, matchCase->isChecked());
    runSlice();
}

void FindBar::runSlice()
{
    if (!target) {
        slice.stop();
        finder.reset();
        setStatus(QString());
        return;
    }
    const LogFinder::Result result = finder->run(QDeadlineTimer(SliceMs));
    if (result == LogFinder::Result::Running) {
        if (!slice.isActive()) {
            setStatus(tr("Searching…"));
            slice.start();
        }
        return;
    }
    slice.stop();
    if (result == LogFinder::Result::NotFound) {
        setStatus(tr("Not found"));
        return;
    }
    target->showFound(finder->matchStart(), finder->matchEnd());
    const qint64 line = finder->matchStart().line;
    const QString where = tr("line %1").arg(line + 1);
    QString shown = tr("Found in %1").arg(where);
    if (finder->wrapped())
        shown = direction == LogFinder::Direction::Forward ? tr("Wrapped to the start, found in %1").arg(where)
                                                           : tr("Wrapped to the end, found in %1").arg(where);
    const QByteArrayView text = target->lines().line(line);
    setStatus(shown, shown + QStringLiteral(": ") + QString::fromLatin1(text.data(), text.size()));
}

void FindBar::setStatus(const QString &shown, const QString &read)
{
    statusLabel->setText(shown);
    // The focus stays in the text field: its description is what a screen
    // reader reads out when it changes, the found line's text included.
    field->setAccessibleDescription(read.isEmpty() ? shown : read);
}
