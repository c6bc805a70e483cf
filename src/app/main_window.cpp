// SPDX-License-Identifier: MIT
#include "app/main_window.h"

#include "app/caption_fit.h"
#include "app/count_box.h"
#include "app/drop_down_list.h"
#include "app/integer_edit.h"
#include "app/window_accessibility.h"
#include "app/window_icon.h"
#include "port/serial_port.h"
#include "receive/receive_box.h"
#include "save/file_save_dialog.h"
#include "save/message_questions.h"
#include "send/period_timer.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace kestrune {

namespace {

// Sets the object name and returns the same pointer with its own type, so creating and naming fit
// in one expression.
template <typename Control>
Control *named(Control *control, QStringView name)
{
    control->setObjectName(name.toString());
    return control;
}

QLabel *make_label(QWidget *parent, QStringView name, const QString &text)
{
    auto *label = named(new QLabel(text, parent), name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Neither default nor auto-default, so none of the window's buttons ever acts as a default button.
QPushButton *make_button(QWidget *parent, QStringView name, const QString &caption)
{
    auto *button = named(new QPushButton(caption, parent), name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QRadioButton *make_radio(QWidget *parent, QStringView name, const QString &caption, bool checked)
{
    auto *radio = named(new QRadioButton(caption, parent), name);
    radio->setAutoExclusive(true);
    radio->setChecked(checked);
    return radio;
}

// A radio pair as one exclusive group, the way Qt sets one up, so that Tab enters
// the pair at its checked radio: the unchecked one is left out of the tab chain.
void group_radio_pair(QRadioButton *first, QRadioButton *second)
{
    // The group's parent is the radios' parent, so it lives as long as the pair does.
    auto *group = new QButtonGroup(first->parentWidget());
    group->setExclusive(true);
    group->addButton(first);
    group->addButton(second);
    // Only the Tab flag is added or removed, and a radio's other focus flags are kept. For
    // example, under StrongFocus the unchecked radio keeps click focus but leaves the tab chain.
    const auto tab_to_checked = [group] {
        for (QAbstractButton *radio : group->buttons()) {
            const Qt::FocusPolicy policy = radio->focusPolicy();
            radio->setFocusPolicy(radio->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                     : Qt::FocusPolicy(policy & ~Qt::TabFocus));
        }
    };
    // Applied once now, so the initial check already decides which radio Tab reaches.
    tab_to_checked();
    // buttonToggled fires for both radios when the check moves. Each call re-derives every radio
    // from its current check, so the order of the two signals does not matter.
    QObject::connect(group, &QButtonGroup::buttonToggled, group, tab_to_checked);
}

// Items and values are paired by position. Items past the last value get no data, and values past
// the last item are ignored. An empty values list, as for the port and baud lists, leaves every
// item without data.
DropDownList *make_list(QWidget *parent, QStringView name, std::initializer_list<QString> items,
                        std::initializer_list<int> values, int selected)
{
    auto *list = named(new DropDownList(parent), name);
    auto value = values.begin();
    for (const QString &item : items) {
        if (value != values.end())
            list->addItem(item, *value++);
        else
            list->addItem(item);
    }
    list->setCurrentIndex(selected);
    return list;
}

// The box starts at "0" and is read-only and disabled, so only show_count changes what it shows.
CountBox *make_count_box(QWidget *parent, QStringView name)
{
    auto *box = named(new CountBox(parent), name);
    box->setText(u"0"_s);
    box->setReadOnly(true);
    box->setEnabled(false);
    return box;
}

QString window_caption(bool open)
{
    return open ? u"Kestrune  状态:开启"_s : u"Kestrune  状态:关闭"_s;
}

} // namespace

MainWindow::MainWindow()
{
    setObjectName(u"主窗口"_s);
    setWindowTitle(window_caption(false));
    setWindowIcon(window_icon());

    // Group boxes first and lowered, so every other control lies above their frames.
    分组框1 = named(new QGroupBox(u"接收缓冲区"_s, this), u"分组框1");
    // lower() moves a widget to the bottom of its siblings, so 分组框1, lowered last, ends under
    // 分组框2.
    分组框2 = named(new QGroupBox(u"发送缓冲区"_s, this), u"分组框2");
    分组框2->lower();
    分组框1->lower();

    标签1 = make_label(this, u"标签1", u"串口"_s);
    // The port list has no item data; position 0 selects COM1.
    串口组合框 = make_list(this, u"串口组合框",
                           {u"COM1"_s, u"COM2"_s, u"COM3"_s, u"COM4"_s, u"COM5"_s, u"COM6"_s}, {}, 0);
    标签2 = make_label(this, u"标签2", u"波特率"_s);
    // Position 4 selects 9600.
    波特率组合框 = make_list(this, u"波特率组合框",
                             {u"600"_s, u"1200"_s, u"2400"_s, u"4800"_s, u"9600"_s, u"14400"_s,
                              u"19200"_s, u"28800"_s, u"38400"_s, u"57600"_s, u"115200"_s,
                              u"230400"_s, u"460800"_s},
                             {}, 4);
    标签3 = make_label(this, u"标签3", u"校验位"_s);
    // Each parity item carries its Parity value, which parity_value reads back from the item data.
    校验位组合框 = make_list(this, u"校验位组合框", {u"无校验"_s, u"奇校验"_s, u"偶校验"_s},
                             {int(Parity::none), int(Parity::odd), int(Parity::even)}, 0);
    标签4 = make_label(this, u"标签4", u"停止位"_s);
    停止位组合框 = make_list(this, u"停止位组合框", {u"1位"_s, u"2位"_s},
                             {int(StopBits::one), int(StopBits::two)}, 0);
    串口按钮 = make_button(this, u"串口按钮", u"打开串口"_s);
    // Where the two tooltips are: the port list's devices, and the open button's
    // error when an open failed. Two lines that fit the label's 128 x 32.
    标签8 = make_label(this, u"标签8", u"悬停串口列表:看设备\n悬停打开按钮:看错误"_s);
    标签8->setWordWrap(true);

    接收编辑框 = named(new ReceiveBox(分组框1), u"接收编辑框");
    清空接收按钮 = make_button(分组框1, u"清空接收按钮", u"清空接收区"_s);
    // HEX is checked at the start in both areas, so Tab enters each pair at its HEX radio.
    接收文本单选框 = make_radio(分组框1, u"接收文本单选框", u"文本模式"_s, false);
    接收HEX单选框 = make_radio(分组框1, u"接收HEX单选框", u"HEX模式"_s, true);
    group_radio_pair(接收文本单选框, 接收HEX单选框);
    保存接收按钮 = make_button(this, u"保存接收按钮", u"保存接收数据"_s);

    发送编辑框 = named(new ReceiveBox(this, BoxRole::send), u"发送编辑框");
    发送文本单选框 = make_radio(分组框2, u"发送文本单选框", u"文本模式"_s, false);
    发送HEX单选框 = make_radio(分组框2, u"发送HEX单选框", u"HEX模式"_s, true);
    group_radio_pair(发送文本单选框, 发送HEX单选框);
    清空发送按钮 = make_button(this, u"清空发送按钮", u"清空发送区"_s);
    保存发送按钮 = make_button(this, u"保存发送按钮", u"保存发送数据"_s);
    标签5 = make_label(this, u"标签5", u"周期(ms)"_s);
    周期编辑框 = named(new IntegerEdit(分组框2), u"周期编辑框");
    周期编辑框->setText(u"100"_s);
    发送按钮 = make_button(this, u"发送按钮", u"发送数据"_s);
    // Send and automatic sending stay disabled until show_state is given an open line.
    发送按钮->setEnabled(false);
    自动按钮 = make_button(this, u"自动按钮", u"自动发送"_s);
    自动按钮->setEnabled(false);
    清零按钮 = make_button(this, u"清零按钮", u"清零"_s);
    标签6 = make_label(this, u"标签6", u"发送字节数"_s);
    发送数编辑框 = make_count_box(this, u"发送数编辑框");
    标签7 = make_label(this, u"标签7", u"接收字节数"_s);
    接收数编辑框 = make_count_box(this, u"接收数编辑框");

    // Every control's place at the layout's size, in window coordinates (a group
    // box's children too), and how it follows a larger window. Rows from left to right.
    using Across = WindowLayout::Across;
    using Down = WindowLayout::Down;
    using Row = WindowLayout::Row;
    WindowLayout &l = layout_;
    // Each rectangle is x, y, width, height at the layout size. 分组框2 ends at x 672, and 标签8 sits
    // to its right, from 696 to 824.
    l.add(分组框1, {16, 50, 320, 462}, Across::receive_area, Down::frame);
    l.add(分组框2, {352, 50, 320, 462}, Across::send_area, Down::frame);
    l.add(标签1, {20, 14, 29, 24}, Across::stays, Down::stays, Row::settings);
    l.add(串口组合框, {49, 16, 63, 20}, Across::stays, Down::stays, Row::settings);
    l.add(标签2, {138, 14, 40, 24}, Across::stays, Down::stays, Row::settings);
    l.add(波特率组合框, {184, 16, 83, 20}, Across::stays, Down::stays, Row::settings);
    l.add(标签3, {290, 13, 40, 24}, Across::stays, Down::stays, Row::settings);
    l.add(校验位组合框, {336, 15, 83, 20}, Across::stays, Down::stays, Row::settings);
    l.add(标签4, {437, 13, 40, 24}, Across::stays, Down::stays, Row::settings);
    l.add(停止位组合框, {483, 15, 83, 20}, Across::stays, Down::stays, Row::settings);
    l.add(串口按钮, {589, 13, 80, 24}, Across::stays, Down::stays, Row::settings);
    l.add(标签8, {696, 56, 128, 32}, Across::right, Down::stays);
    l.add(接收编辑框, {27, 72, 296, 368}, Across::receive_area, Down::box);
    // A radio's 80-wide frame reaches x 108, under the button that starts at 100. The layout keeps
    // only the radio's caption clear of its neighbour.
    l.add(接收文本单选框, {28, 451, 80, 24}, Across::stays, Down::bottom, Row::receive_upper);
    l.add(清空接收按钮, {100, 449, 87, 24}, Across::stays, Down::bottom, Row::receive_upper);
    l.add(接收HEX单选框, {28, 477, 80, 24}, Across::stays, Down::bottom, Row::receive_lower);
    l.add(保存接收按钮, {100, 479, 87, 24}, Across::stays, Down::bottom, Row::receive_lower);
    l.add(发送编辑框, {363, 72, 296, 368}, Across::send_area, Down::box);
    l.add(发送文本单选框, {358, 450, 80, 24}, Across::send_left, Down::bottom, Row::send_upper);
    l.add(清空发送按钮, {426, 448, 86, 24}, Across::send_left, Down::bottom, Row::send_upper);
    l.add(标签5, {527, 454, 56, 24}, Across::right, Down::bottom, Row::send_upper);
    l.add(发送按钮, {592, 447, 73, 24}, Across::right, Down::bottom, Row::send_upper);
    l.add(标签6, {679, 450, 65, 24}, Across::right, Down::bottom, Row::send_upper);
    l.add(发送数编辑框, {748, 449, 64, 24}, Across::right, Down::bottom, Row::send_upper);
    l.add(发送HEX单选框, {358, 479, 80, 24}, Across::send_left, Down::bottom, Row::send_lower);
    l.add(保存发送按钮, {426, 477, 86, 24}, Across::send_left, Down::bottom, Row::send_lower);
    l.add(周期编辑框, {527, 477, 56, 24}, Across::right, Down::bottom, Row::send_lower);
    l.add(自动按钮, {592, 476, 73, 24}, Across::right, Down::bottom, Row::send_lower);
    l.add(标签7, {679, 479, 65, 24}, Across::right, Down::bottom, Row::send_lower);
    l.add(接收数编辑框, {748, 478, 64, 24}, Across::right, Down::bottom, Row::send_lower);
    // 清零按钮 belongs to no row; it sits at y 417, above the two counter rows.
    l.add(清零按钮, {682, 417, 48, 24}, Across::right, Down::bottom);

    时钟1 = new PeriodTimer(this);
    时钟1->setObjectName(u"时钟1"_s);
    // The questions object is made before the dialog, because the dialog is handed a reference to
    // it.
    save_questions_ = std::make_unique<MessageBoxQuestions>(this);
    通用对话框1 = new FileSaveDialog(this, *save_questions_);
    通用对话框1->setObjectName(u"通用对话框1"_s);
    端口1 = new SerialPort(this);
    端口1->setObjectName(u"端口1"_s);

    // Tab goes along the rows: settings, receive area, send area, counters.
    const QList<QWidget *> tab_order{串口组合框,  波特率组合框,  校验位组合框,   停止位组合框,
                                     串口按钮,    接收编辑框,    清空接收按钮,   接收文本单选框,
                                     接收HEX单选框, 保存接收按钮, 发送编辑框,     发送文本单选框,
                                     发送HEX单选框, 清空发送按钮, 保存发送按钮,   周期编辑框,
                                     发送按钮,    自动按钮,      清零按钮,       发送数编辑框,
                                     接收数编辑框};
    // Each call chains a control to the one before it: 21 controls give 20 calls, from 串口组合框 to
    // 接收数编辑框.
    for (qsizetype i = 1; i < tab_order.size(); ++i)
        setTabOrder(tab_order[i - 1], tab_order[i]);
    // Runs after every label has its text, because the readers' names are copied from the labels
    // and group-box titles.
    name_controls_for_readers(*this);

    // Ctrl+Enter in the send box clicks 发送按钮, only while that button takes clicks.
    send_shortcut_ = new QShortcut(发送编辑框);
    // Both the main Return key and the keypad Enter key trigger the shortcut.
    send_shortcut_->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // The shortcut is active only while focus is in the send box or a child of it.
    send_shortcut_->setContext(Qt::WidgetWithChildrenShortcut);
    // At this point the send button is disabled, so the shortcut starts disabled too.
    send_shortcut_->setEnabled(发送按钮->isEnabled());
    connect(send_shortcut_, &QShortcut::activated, 发送按钮, &QAbstractButton::click);
    // Watching the button keeps the shortcut's enabled state in step with it; see eventFilter.
    发送按钮->installEventFilter(this);

    // The controls are placed before the first resize. Centring uses outer_size, so on a 1920 x
    // 1080 screen the window goes to (539, 264) from the screen's corner.
    relayout();
    resize(outer_size);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().topLeft() + centred_position(screen->geometry().size()));
}

MainWindow::~MainWindow() = default;

// Integer halves of the space left over. On an 800 x 600 screen the result is (-21, 24), so a
// screen smaller than the window gives a negative offset.
QPoint MainWindow::centred_position(QSize screen)
{
    return {(screen.width() - outer_size.width()) / 2, (screen.height() - outer_size.height()) / 2};
}

// closed shows 开启串口 and disables both send buttons. open enables both, with 自动发送. auto_sending
// keeps 自动按钮 enabled, captioned 关闭发送, and disables 发送按钮.
void MainWindow::show_state(LineState state)
{
    const bool open = state != LineState::closed;
    setWindowTitle(window_caption(open));
    串口按钮->setText(open ? u"关闭串口"_s : u"开启串口"_s);
    发送按钮->setEnabled(state == LineState::open);
    自动按钮->setEnabled(open);
    自动按钮->setText(state == LineState::auto_sending ? u"关闭发送"_s : u"自动发送"_s);
    relayout(); // the new captions measured
}

// The frame may not be known while the show event is handled, so fitting waits until control
// returns to the event loop.
void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!frame_fitted_)
        QTimer::singleShot(0, this, &MainWindow::fit_frame);
}

// A move while visible may be the window manager adding its frame. fit_frame returns early while
// no frame is seen, so this only retries.
void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (!frame_fitted_ && isVisible())
        fit_frame();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Captions measured afresh under another font or style.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        relayout();
}

// The filter only observes: every event still goes on to the watched object.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == 发送按钮 && event->type() == QEvent::EnabledChange)
        send_shortcut_->setEnabled(发送按钮->isEnabled());
    return QWidget::eventFilter(watched, event);
}

void MainWindow::relayout()
{
    // The comparison stops setMinimumSize from being called on every resize when the minimum is
    // unchanged.
    const QSize minimum = layout_.place(size(), layout_size_);
    if (minimum != minimumSize())
        setMinimumSize(minimum);
}

void MainWindow::fit_frame()
{
    // A window manager adds its frame after the window is mapped: once the frame
    // is known, shrink the client area so that the whole window is outer_size.
    const QSize frame = frameGeometry().size() - geometry().size();
    // No frame yet, as with a window that has no decoration, leaves fitting to a later move. Once
    // fitted, later frame changes are never fitted again.
    if (frame_fitted_ || (frame.width() <= 0 && frame.height() <= 0))
        return;
    frame_fitted_ = true;
    // For example, a frame 2 wide and 30 tall gives a client area of 840 x 522, so the whole
    // window stays 842 x 552.
    layout_size_ = outer_size - frame;
    // The minimum is lowered before the resize; a minimum left by the earlier layout could keep
    // the window from reaching the smaller size.
    setMinimumSize(layout_size_);
    resize(layout_size_);
    // Placed again against the new layout_size_, so every control is back at its table place.
    relayout();
    // Centred again, because the window's size has changed.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().topLeft() + centred_position(screen->geometry().size()));
}

} // namespace kestrune
