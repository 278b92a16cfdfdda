/*
 * Declares the adapter between one log view and Qt's accessibility framework. The widget base
 * supplies the general properties, and the two text interfaces add reading and editing by
 * character offset. The adapter has no data members of its own; what it reports about caret,
 * selection and text comes from the view.
 */
#pragma once

#include <QAccessibleWidget>

class LogView;

// What a screen reader sees of a log: editable text, read through Qt's
// accessible text interface. The name is the widget's accessibleName.
class LogViewAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface
{
public:
    explicit LogViewAccessible(LogView *view);

    // Registers the factory once for every LogView.
    static void install();

    // The text interfaces are separate base classes, and Qt reaches them through this call.
    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    // Only the start index counts; its line is scrolled to.
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    // The cast holds because the constructor accepts nothing but a LogView.
    LogView *view() const;
};
