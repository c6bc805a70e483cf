// SPDX-License-Identifier: MIT
#include "app/caption_fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

namespace kestrune {

namespace {

// The room a text needs: its advance across, and the ink of its characters
// upright (a line's leading above and below may be cut without losing anything).
QSize text_size(const QFontMetrics &metrics, const QString &text)
{
    const QString shown = QString(text).remove(u'&');
    return {metrics.horizontalAdvance(shown), metrics.tightBoundingRect(shown).height()};
}

QSize shortfall(QSize needed, QRect room)
{
    return {std::max(0, needed.width() - room.width()), std::max(0, needed.height() - room.height())};
}

QSize button_shortfall(const QAbstractButton &button, QSize size)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = QRect(QPoint(), size);
    option.text = button.text();
    const bool radio = qobject_cast<const QRadioButton *>(&button) != nullptr;
    const QRect room = button.style()->subElementRect(
        radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, &button);
    // A push button's caption is centred: it wants some air on either side as well.
    const QFontMetrics &metrics = button.fontMetrics();
    const int air = radio ? 0 : metrics.height() / 4;
    const QSize text = shortfall(text_size(metrics, button.text()) + QSize(2 * air, 0), room);
    // A radio button's own least width counts too: some styles leave room beside the caption.
    if (radio)
        return {std::max(text.width(), button.minimumSizeHint().width() - size.width()), text.height()};
    return text;
}

QSize list_shortfall(const QComboBox &list, QSize size)
{
    QStyleOptionComboBox option;
    option.initFrom(&list);
    option.rect = QRect(QPoint(), size);
    option.editable = list.isEditable();
    const QRect room = list.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &list);
    QSize widest;
    for (int i = 0; i < list.count(); ++i)
        widest = widest.expandedTo(text_size(list.fontMetrics(), list.itemText(i)));
    return shortfall(widest, room);
}

QSize label_shortfall(const QLabel &label, QSize size)
{
    const QMargins margins = label.contentsMargins();
    const QRect room = QRect(QPoint(), size).marginsRemoved(margins);
    if (label.wordWrap())
        return {0, std::max(0, label.heightForWidth(size.width()) - size.height())};
    QSize needed;
    for (const QString &line : label.text().split(u'\n'))
        needed = needed.expandedTo(text_size(label.fontMetrics(), line));
    return shortfall(needed, room);
}

QSize group_shortfall(const QGroupBox &group, QSize size)
{
    QStyleOptionGroupBox option;
    option.initFrom(&group);
    option.rect = QRect(QPoint(), size);
    option.text = group.title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect room = group.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                     QStyle::SC_GroupBoxLabel, &group);
    // The label's rectangle is sized to its text: what counts is that it stays inside the frame.
    const int across = room.right() - (size.width() - 1);
    return {std::max(0, across), 0};
}

QSize line_shortfall(const QLineEdit &line, QSize size)
{
    QStyleOptionFrame option;
    option.initFrom(&line);
    option.rect = QRect(QPoint(), size);
    option.lineWidth = line.hasFrame() ? line.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &line) : 0;
    const QRect room = line.style()->subElementRect(QStyle::SE_LineEditContents, &option, &line);
    // A one-line box scrolls sideways by design; only its height must hold the digits.
    const QSize needed = text_size(line.fontMetrics(), QStringLiteral("0123456789-"));
    return {0, std::max(0, needed.height() - room.height())};
}

} // namespace

int caption_end(const QWidget &control, QSize size)
{
    const auto *radio = qobject_cast<const QRadioButton *>(&control);
    if (!radio || radio->text().isEmpty())
        return 0;
    QStyleOptionButton option;
    option.initFrom(radio);
    option.rect = QRect(QPoint(), size);
    option.text = radio->text();
    const QRect room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
    // Where the ink ends: the last glyph's advance may reach a pixel further, blank.
    return room.left() + radio->fontMetrics().tightBoundingRect(radio->text()).right() + 1;
}

QSize caption_shortfall(const QWidget &control, QSize size)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(&control))
        return button_shortfall(*button, size);
    if (const auto *list = qobject_cast<const QComboBox *>(&control))
        return list_shortfall(*list, size);
    if (const auto *label = qobject_cast<const QLabel *>(&control))
        return label_shortfall(*label, size);
    if (const auto *group = qobject_cast<const QGroupBox *>(&control))
        return group_shortfall(*group, size);
    if (const auto *line = qobject_cast<const QLineEdit *>(&control))
        return line_shortfall(*line, size);
    return {0, 0}; // no caption: the boxes show what they hold at any size
}

} // namespace kestrune
