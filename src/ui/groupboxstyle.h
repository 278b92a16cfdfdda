#pragma once

#include <QProxyStyle>

#include <map>
#include <tuple>

class QStyleOptionFrame;
class QStyleOptionGroupBox;

// Group boxes as the window was designed: the title sits on the frame line,
// so the frame begins half a title high below the box's top and every control
// placed from the box's outer corner lies inside it. Everything else, the
// frame's and the title's looks included, comes from the style underneath.
class GroupBoxStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Takes ownership of base; without one, the application's style is used.
    explicit GroupBoxStyle(QStyle *base = nullptr);

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl subControl, const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override;

private:
    QPoint titleShift(const QStyleOptionGroupBox *box, const QWidget *widget) const;
    int frameLineInset(const QStyleOptionFrame &frame, const QWidget *widget) const;
    int measureFrameLineInset(const QStyleOptionFrame &frame, const QWidget *widget) const;

    // Font height, line width, mid-line width and features: what the inset
    // depends on, so that each kind of box is measured once, not per paint.
    using InsetKey = std::tuple<int, int, int, int>;
    mutable std::map<InsetKey, int> insets;
};
