#include "groupboxstyle.h"

#include <QImage>
#include <QPainter>
#include <QStyleOption>

namespace {

// Where the designed title begins when a style puts it at the frame's corner.
constexpr int TitleIndent = 8;
// Free space on both sides of the title where the line is left out.
constexpr int TitleGap = 2;
// Rows of the frame's top edge left out behind the title: the line and the
// light line under it. Below them a style's fill shows behind the text.
constexpr int EdgeRows = 3;

bool hasTitle(const QStyleOptionGroupBox *box)
{
    return !box->text.isEmpty() || (box->subControls & QStyle::SC_GroupBoxCheckBox);
}

// The title's label and, on a checkable box, its check box.
QRect titleOf(const QStyle *style, const QStyleOptionGroupBox *box, const QWidget *widget)
{
    QRect title;
    if (!box->text.isEmpty())
        title = style->subControlRect(QStyle::CC_GroupBox, box, QStyle::SC_GroupBoxLabel, widget);
    if (box->subControls & QStyle::SC_GroupBoxCheckBox)
        title |= style->subControlRect(QStyle::CC_GroupBox, box, QStyle::SC_GroupBoxCheckBox, widget);
    return title;
}

} // namespace

GroupBoxStyle::GroupBoxStyle(QStyle *base)
    : QProxyStyle(base)
{
}

QPoint GroupBoxStyle::titleShift(const QStyleOptionGroupBox *box, const QWidget *widget) const
{
    const QRect title = titleOf(baseStyle(), box, widget);
    const bool atCorner = (box->textAlignment & Qt::AlignHorizontal_Mask) != Qt::AlignHCenter
            && (box->textAlignment & Qt::AlignHorizontal_Mask) != Qt::AlignRight
            && title.left() < box->rect.left() + TitleIndent;
    return { atCorner ? box->rect.left() + TitleIndent - title.left() : 0,
             box->rect.top() - title.top() };
}

QRect GroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                    SubControl subControl, const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box || !hasTitle(box))
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    switch (subControl) {
    case SC_GroupBoxLabel:
    case SC_GroupBoxCheckBox: {
        const QRect rect = baseStyle()->subControlRect(control, option, subControl, widget);
        return rect.isValid() ? rect.translated(titleShift(box, widget)) : rect;
    }
    case SC_GroupBoxFrame: {
        QRect frame = box->rect;
        frame.setTop(titleOf(this, box, widget).center().y());
        return frame;
    }
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

int GroupBoxStyle::frameLineInset(const QStyleOptionFrame &frame, const QWidget *widget) const
{
    const InsetKey key { frame.fontMetrics.height(), frame.lineWidth, frame.midLineWidth,
                         int(frame.features) };
    const auto known = insets.find(key);
    if (known != insets.end())
        return known->second;
    return insets[key] = measureFrameLineInset(frame, widget);
}

int GroupBoxStyle::measureFrameLineInset(const QStyleOptionFrame &frame, const QWidget *widget) const
{
    // Styles that keep the title above the line draw the line below the top
    // of the rect they are given; learn how far by drawing a narrow strip.
    QStyleOptionFrame strip(frame);
    strip.rect = QRect(0, 0, 24, 4 * frame.fontMetrics.height() + 32);
    QImage image(strip.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        baseStyle()->drawPrimitive(PE_FrameGroupBox, &strip, &painter, widget);
    }
    const int column = strip.rect.width() / 2;
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(column, y)) != 0)
            return y;
    }
    return 0;
}

void GroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                       QPainter *painter, const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (control != CC_GroupBox || !box || !hasTitle(box)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }

    if (box->subControls & SC_GroupBoxFrame) {
        QStyleOptionFrame frame;
        frame.QStyleOption::operator=(*box);
        frame.features = box->features;
        frame.lineWidth = box->lineWidth;
        frame.midLineWidth = box->midLineWidth;
        frame.rect = subControlRect(CC_GroupBox, box, SC_GroupBoxFrame, widget);
        QRect gap = titleOf(this, box, widget).adjusted(-TitleGap, 0, TitleGap, 0);
        gap.setBottom(qMin(gap.bottom(), frame.rect.top() + EdgeRows - 1));
        frame.rect.setTop(frame.rect.top() - frameLineInset(frame, widget));

        painter->save();
        painter->setClipRegion(QRegion(box->rect).subtracted(gap), Qt::IntersectClip);
        baseStyle()->drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
        painter->restore();
    }

    // Title and check box as the style draws them, at the places above.
    QStyleOptionGroupBox rest(*box);
    rest.subControls &= ~SC_GroupBoxFrame;
    baseStyle()->drawComplexControl(control, &rest, painter, widget);
}
