#pragma once

#include "linestore.h"
#include "logdocument.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>

class QAction;
class QHelpEvent;
class QMenu;

// An editable traffic log: a word-wrapping text box over a compact line
// store. Appending only stores the line; the screen follows at most once a
// frame, and only the visible rows are ever laid out. Lines are appended at
// the end whatever the operator typed or where the caret stands.
class LogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    using Pos = LineStore::Pos;

    // Where the caret and the selection's other end stand, in characters.
    class Cursor
    {
    public:
        Cursor(qint64 position, qint64 anchor) : pos(position), anch(anchor) { }
        int position() const { return int(pos); }
        int anchor() const { return int(anch); }
        bool hasSelection() const { return pos != anch; }
        int selectionStart() const { return int(std::min(pos, anch)); }
        int selectionEnd() const { return int(std::max(pos, anch)); }

    private:
        qint64 pos;
        qint64 anch;
    };

    explicit LogView(QWidget *parent = nullptr);

    // Shows the line up to its first 0 byte, one character per byte, and
    // keeps the time it was added.
    void appendLine(const QByteArray &line);
    // The same with a stamp of the caller's: a time of its own, and how long
    // after what it answers the line came.
    void appendLine(const QByteArray &line, LineStore::Stamp stamp);
    // Bytes the log may hold, its lines and their bookkeeping; 0: no limit.
    // Past it appending drops the oldest lines, and the first line says how
    // many went.
    void setMemoryCeiling(qint64 bytes) { ceiling = bytes; }
    qint64 memoryCeiling() const { return ceiling; }
    // Lines dropped for the ceiling since the log was last cleared.
    qint64 droppedLines() const { return dropped; }
    // Words before a line's duration in its tooltip: what the duration is
    // is known to whoever appends the lines, not to the log.
    void setDurationCaption(const QString &caption) { durationCaption = caption; }
    // A line's tooltip: its local time to the millisecond, its duration if
    // it has one, or that it has no time.
    QString timeText(qint64 line) const;

    const LineStore &lines() const { return store; }
    const LogDocument *document() const { return &documentView; }
    QString toPlainText() const;
    QString selectedText() const;
    Cursor textCursor() const;
    void setCaret(Pos caret, Pos anchor);
    Pos caret() const { return caretPos; }
    Pos selectionStart() const { return std::min(caretPos, anchorPos); }
    Pos selectionEnd() const { return std::max(caretPos, anchorPos); }
    // Selects from one place to another on a line and scrolls it into view.
    void showFound(Pos from, Pos to);
    void moveCursor(QTextCursor::MoveOperation operation,
                    QTextCursor::MoveMode mode = QTextCursor::MoveAnchor);
    bool isReadOnly() const { return readOnly; }
    void setReadOnly(bool on);
    QPlainTextEdit::LineWrapMode lineWrapMode() const { return QPlainTextEdit::WidgetWidth; }
    qreal tabStopDistance() const { return LineStore::TabColumns * charWidth; }
    // The first visible line, and whether the view keeps to the end.
    qint64 firstVisibleLine() const { return topPos().line; }
    bool followsEnd() const { return following; }
    QMenu *createStandardContextMenu();
    // Entries the window adds below the log's own in its context menu, such
    // as one for all its logs; the window keeps them.
    void addContextMenuAction(QAction *action);
    // What the log is called where it is saved: the heading it has in the
    // window, its file's name without ".log".
    void setSaveName(const QString &name) { nameForSaving = name; }
    QString saveName() const { return nameForSaving; }

public slots:
    void clear();
    void selectAll();
    void copy();
    void cut();
    void paste();
    void deleteSelection();
    // Asks for a file and writes the log's lines to it.
    void saveAs();
    // Shows the caret line's tooltip at the caret and has screen readers
    // read it; Ctrl+F1 shows or hides it, as GTK does for the focused
    // widget's tooltip.
    void showCaretTime();

signals:
    void doubleClicked();
    // Ctrl+F or the menu's Find…, F3 and Shift+F3: a find bar, which the
    // log does not own, answers them.
    void findRequested();
    void findNextRequested();
    void findPreviousRequested();

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // A screen reader edits and measures the log through what follows.
    friend class LogViewAccessible;

    // The text's distance from the box's edges, as in Qt's text boxes.
    static constexpr int Margin = 4;

    // Where a character is drawn, and which character is at a point, in
    // viewport coordinates.
    QRect characterRect(Pos pos) const;
    Pos posAt(const QPoint &point) const;
    void scrollToLine(qint64 line);
    void scrollToRow(qint64 row);
    // Inserts Latin-1 text at the caret, replacing the selection.
    void insertText(QByteArrayView text);
    void removeText(Pos from, Pos to);

    Pos topPos() const;
    Pos posAtRow(qint64 row, int x) const;
    qint64 topRow() const;
    qint64 caretRow() const;
    int visibleRows() const;
    void showFrame();
    void dropOldestLines();
    void syncScrollBar();
    void updateMetrics();
    void ensureCaretVisible();
    void caretMoved();
    Pos moved(Pos from, QTextCursor::MoveOperation operation) const;
    Pos rowStartOf(Pos pos, qint64 *row = nullptr) const;
    bool moveByKey(QKeyEvent *event);
    bool editByKey(QKeyEvent *event);
    bool findOrTimeByKey(QKeyEvent *event);
    static bool isFindOrTimeKey(const QKeyEvent *event);
    // At the shortcut check, before a key press may hide a tooltip:
    // whether the caret line's time was showing when Ctrl+F1 came.
    void noteTimeKey(const QKeyEvent *event);
    // The tooltip for the line under a point of the viewport.
    void showTimeAt(QHelpEvent *event);

    LineStore store;
    LogDocument documentView { store };
    Pos caretPos;
    Pos anchorPos;
    // The first row shown while the operator has scrolled away from the end.
    Pos anchorRow;
    bool following = true;
    bool syncing = false;
    bool readOnly = false;
    bool dragging = false;
    bool caretShown = true;
    bool metricsKnown = false;
    bool timeWasShown = false;
    qreal charWidth = 7;
    int rowHeight = 14;
    int ascent = 11;
    QTimer frameTimer;
    QTimer blinkTimer;
    qint64 ceiling = 0;
    qint64 dropped = 0;
    QString nameForSaving;
    QList<QPointer<QAction>> windowActions;
    QString durationCaption = tr("Duration:");
};
