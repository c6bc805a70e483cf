// SPDX-License-Identifier: MIT
// The window as the user first sees it, found control by control by object name.

#include "app/integer_edit.h"
#include "app/main_window.h"
#include "receive/receive_box.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace kestrune;

namespace {

// Bit flags for the state column of controls_data, combined with |: disabled | read_only is 2 + 4
// = 6, and controls() tests each bit with &, so a row with state none expects an enabled,
// unchecked, editable control.
enum State : int {
    none = 0,
    checked = 1,
    disabled = 2,
    read_only = 4,
    word_wrap = 8,
};

} // namespace

// Each test function, and each data row of one, gets a fresh MainWindow from init() that cleanup()
// deletes, so radio choices, the period text, the size and the font never carry over from one row
// to the next.
class TestMainWindow : public QObject
{
    Q_OBJECT

    MainWindow *window_ = nullptr;

    // Finds a descendant of the window by object name, searching all levels, and casts it to T; a
    // missing name, or a control of another type, stops the whole run through qFatal, so callers
    // use the pointer without checking it for null.
    template <typename T = QWidget>
    T *control(const QString &name) const
    {
        T *found = window_->findChild<T *>(name);
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }

    // What the platform's frame adds around the client area (the window's sizes count it).
    QSize frame() const { return window_->frameGeometry().size() - window_->size(); }

    // The controls are the named children; Qt's own parts of them have no name.
    QList<QWidget *> named_controls() const
    {
        // findChildren also returns the widgets Qt builds inside a control, such as a list's view
        // or a scroll area's viewport; dropping those with no name or with a name beginning qt_
        // leaves only the window's own controls.
        QList<QWidget *> named = window_->findChildren<QWidget *>();
        named.removeIf([](QWidget *w) { return w->objectName().isEmpty() || w->objectName().startsWith(u"qt_"_s); });
        return named;
    }

    // The text a control must show whole. A word-wrapping label returns empty, because its text
    // may break over lines, and any widget of no listed kind also returns empty;
    // captions_fit_under_a_large_font skips every control whose caption is empty.
    static QString caption_of(QWidget *w)
    {
        if (auto *label = qobject_cast<QLabel *>(w))
            return label->wordWrap() ? QString() : label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            return button->text();
        // A list returns its widest item rather than its current one, because any item may be
        // chosen later and must fit in the same field.
        if (auto *list = qobject_cast<QComboBox *>(w)) {
            QString widest;
            for (int i = 0; i < list->count(); ++i) {
                // Widths are compared with horizontalAdvance in the list's own font; the first
                // item always beats the empty start, and on a tie the earlier item is kept.
                if (w->fontMetrics().horizontalAdvance(list->itemText(i)) > w->fontMetrics().horizontalAdvance(widest))
                    widest = list->itemText(i);
            }
            return widest;
        }
        return {};
    }

    // Where the style draws a control's caption.
    static QSize caption_room(QWidget *w)
    {
        // The room comes from the style, as it paints: the edit field of a list, the contents
        // rectangle of a radio button or push button, and otherwise the widget's contents
        // rectangle.
        if (auto *list = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(list);
            return list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list).size();
        }
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            QStyleOptionButton option;
            // initFrom copies the widget's state, rectangle, palette and direction but not its
            // text, so the text is set by hand before the style is asked.
            option.initFrom(button);
            option.text = button->text();
            const bool radio = qobject_cast<QRadioButton *>(w) != nullptr;
            return button->style()
                ->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, button)
                .size();
        }
        return w->contentsRect().size();
    }

private Q_SLOTS:
    // The window must be exposed and also active, because the Tab, Space and Esc tests send keys
    // to the focus widget, and focus only settles in an active window.
    void init()
    {
        window_ = new MainWindow;
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
    }
    // Deleting the window takes its children with it, so no control found by control() stays in
    // use between tests.
    void cleanup()
    {
        delete window_;
        window_ = nullptr;
    }

    // The row name is the control's object name. in_window is the top-left point and size in
    // window coordinates even for children of a group box, state holds the flags of State, and
    // text is what the control shows at start.
    void controls_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("in_window");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        const QString window = u"主窗口"_s;
        // Adds one row whose tag is the object name; the tag is read back in controls() through
        // QTest::currentDataTag.
        auto row = [](const char *name, const char *kind, const QString &parent, QRect rect,
                      const QString &text, int state) {
            QTest::newRow(name) << QString::fromLatin1(kind) << parent << rect << text << state;
        };
        row("标签1", "QLabel", window, {20, 14, 29, 24}, u"串口"_s, none);
        row("串口组合框", "QComboBox", window, {49, 16, 63, 20}, u"COM1"_s, none);
        row("标签2", "QLabel", window, {138, 14, 40, 24}, u"波特率"_s, none);
        row("波特率组合框", "QComboBox", window, {184, 16, 83, 20}, u"9600"_s, none);
        row("标签3", "QLabel", window, {290, 13, 40, 24}, u"校验位"_s, none);
        row("校验位组合框", "QComboBox", window, {336, 15, 83, 20}, u"无校验"_s, none);
        row("标签4", "QLabel", window, {437, 13, 40, 24}, u"停止位"_s, none);
        row("停止位组合框", "QComboBox", window, {483, 15, 83, 20}, u"1位"_s, none);
        row("串口按钮", "QPushButton", window, {589, 13, 80, 24}, u"打开串口"_s, none);
        row("分组框1", "QGroupBox", window, {16, 50, 320, 462}, u"接收缓冲区"_s, none);
        row("接收编辑框", "kestrune::ReceiveBox", u"分组框1"_s, {27, 72, 296, 368}, QString(), none);
        row("清空接收按钮", "QPushButton", u"分组框1"_s, {100, 449, 87, 24}, u"清空接收区"_s, none);
        row("接收文本单选框", "QRadioButton", u"分组框1"_s, {28, 451, 80, 24}, u"文本模式"_s, none);
        row("接收HEX单选框", "QRadioButton", u"分组框1"_s, {28, 477, 80, 24}, u"HEX模式"_s, checked);
        row("保存接收按钮", "QPushButton", window, {100, 479, 87, 24}, u"保存接收数据"_s, none);
        row("分组框2", "QGroupBox", window, {352, 50, 320, 462}, u"发送缓冲区"_s, none);
        row("发送编辑框", "kestrune::ReceiveBox", window, {363, 72, 296, 368}, QString(), none);
        row("发送文本单选框", "QRadioButton", u"分组框2"_s, {358, 450, 80, 24}, u"文本模式"_s, none);
        row("发送HEX单选框", "QRadioButton", u"分组框2"_s, {358, 479, 80, 24}, u"HEX模式"_s, checked);
        row("清空发送按钮", "QPushButton", window, {426, 448, 86, 24}, u"清空发送区"_s, none);
        row("保存发送按钮", "QPushButton", window, {426, 477, 86, 24}, u"保存发送数据"_s, none);
        row("标签5", "QLabel", window, {527, 454, 56, 24}, u"周期(ms)"_s, none);
        row("周期编辑框", "kestrune::IntegerEdit", u"分组框2"_s, {527, 477, 56, 24}, u"100"_s, none);
        row("发送按钮", "QPushButton", window, {592, 447, 73, 24}, u"发送数据"_s, disabled);
        row("自动按钮", "QPushButton", window, {592, 476, 73, 24}, u"自动发送"_s, disabled);
        row("清零按钮", "QPushButton", window, {682, 417, 48, 24}, u"清零"_s, none);
        row("标签6", "QLabel", window, {679, 450, 65, 24}, u"发送字节数"_s, none);
        row("发送数编辑框", "QLineEdit", window, {748, 449, 64, 24}, u"0"_s, disabled | read_only);
        row("标签7", "QLabel", window, {679, 479, 65, 24}, u"接收字节数"_s, none);
        row("接收数编辑框", "QLineEdit", window, {748, 478, 64, 24}, u"0"_s, disabled | read_only);
    }
    // Checks one control against its row: class, parent name, place in the window, visibility,
    // enabled state, the text shown for its kind, and the checks that only apply to some kinds.
    void controls()
    {
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, in_window);
        QFETCH(QString, text);
        QFETCH(int, state);
        QWidget *w = control(QString::fromUtf8(QTest::currentDataTag()));

        // inherits() goes by the meta-object's class names, so it also accepts a subclass and a
        // namespaced name such as kestrune::ReceiveBox; on failure the message shows the actual
        // class.
        QVERIFY2(w->inherits(kind.toLatin1().constData()), w->metaObject()->className());
        QCOMPARE(w->parentWidget()->objectName(), parent);
        // mapTo the window turns the control's own origin into window coordinates: a control at
        // 11,22 inside 分组框1, which lies at 16,50, comes out at 27,72.
        QCOMPARE(QRect(w->mapTo(window_, QPoint(0, 0)), w->size()), in_window);
        QVERIFY(w->isVisible());
        // The enabled state is checked in both directions: a row without the disabled bit fails if
        // the control is disabled.
        QCOMPARE(!w->isEnabled(), bool(state & disabled));

        QString shown;
        // The first matching kind decides which text is read; a control of none of these kinds
        // leaves shown empty, which only an empty text column matches.
        if (auto *label = qobject_cast<QLabel *>(w))
            shown = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            shown = button->text();
        else if (auto *list = qobject_cast<QComboBox *>(w))
            shown = list->currentText();
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            shown = group->title();
        else if (auto *line = qobject_cast<QLineEdit *>(w))
            shown = line->text();
        else if (auto *box = qobject_cast<ReceiveBox *>(w))
            shown = box->text();
        QCOMPARE(shown, text);

        // These checks run only for the kinds they name, so a flag such as read_only is only
        // checked on a QLineEdit.
        if (auto *radio = qobject_cast<QRadioButton *>(w))
            QCOMPARE(radio->isChecked(), bool(state & checked));
        if (auto *line = qobject_cast<QLineEdit *>(w))
            QCOMPARE(line->isReadOnly(), bool(state & read_only));
        if (auto *button = qobject_cast<QPushButton *>(w)) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        if (auto *label = qobject_cast<QLabel *>(w))
            QVERIFY(!label->wordWrap());
    }

    void hint_label_wraps()
    {
        // 标签8 is not in the controls table because it wraps; its geometry() is relative to its
        // parent, unlike the table's window coordinates.
        auto *hint = control<QLabel>(u"标签8"_s);
        QCOMPARE(hint->geometry(), QRect(696, 56, 128, 32));
        QVERIFY(hint->wordWrap());
        // Two lines, naming both tooltips, each whole within the label's width and
        // together within its height.
        const QStringList lines = hint->text().split(u'\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).contains(u"串口列表"_s));
        QVERIFY(lines.at(1).contains(u"打开按钮"_s));
        const QFontMetrics metrics(hint->font());
        for (const QString &line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= hint->width(), qPrintable(line));
        // heightForWidth gives the height the wrapped text needs at the label's present width; it
        // must not exceed the 32 px the label has.
        QVERIFY(hint->heightForWidth(hint->width()) <= hint->height());
    }

    void window_at_start()
    {
        QCOMPARE(window_->windowTitle(), u"Kestrune  状态:关闭"_s);
        // frameGeometry includes the platform's frame, so outer_size is the outer size of the
        // window and not its client area.
        QCOMPARE(window_->frameGeometry().size(), MainWindow::outer_size);
        const QList<QSize> sizes = window_->windowIcon().availableSizes();
        for (QSize size : {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48)})
            QVERIFY2(sizes.contains(size), qPrintable(QString::number(size.width())));
        // No control has colours of its own.
        for (QWidget *w : window_->findChildren<QWidget *>())
            QVERIFY2(!w->testAttribute(Qt::WA_SetPalette) && !w->testAttribute(Qt::WA_SetFont),
                     qPrintable(w->objectName()));
    }

    void group_boxes_lie_beneath_every_control()
    {
        // Stacking order is the order of the children: the two group boxes come first.
        const QList<QWidget *> stack = window_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        // Joining the two names checks both places in one comparison and shows both names when it
        // fails.
        QCOMPARE(stack.at(0)->objectName() + stack.at(1)->objectName(), u"分组框1分组框2"_s);
    }

    // values is empty for lists that keep no item data; selected is the index current at start,
    // for the baud list index 4, which is 9600 as the controls table expects.
    void lists_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QList<int>>("values"); // empty: the list has none
        QTest::addColumn<int>("selected");
        QTest::newRow("串口组合框") << QStringList{u"COM1"_s, u"COM2"_s, u"COM3"_s, u"COM4"_s, u"COM5"_s, u"COM6"_s}
                                    << QList<int>{} << 0;
        QTest::newRow("波特率组合框") << QStringList{u"600"_s, u"1200"_s, u"2400"_s, u"4800"_s, u"9600"_s,
                                                     u"14400"_s, u"19200"_s, u"28800"_s, u"38400"_s,
                                                     u"57600"_s, u"115200"_s, u"230400"_s, u"460800"_s}
                                      << QList<int>{} << 4;
        QTest::newRow("校验位组合框") << QStringList{u"无校验"_s, u"奇校验"_s, u"偶校验"_s} << QList<int>{0, 1, 2} << 0;
        QTest::newRow("停止位组合框") << QStringList{u"1位"_s, u"2位"_s} << QList<int>{1, 2} << 0;
    }
    // A list without values must have invalid item data for every item; a list with values must
    // hold those integers, for instance 1 and 2 for the stop bits.
    void lists()
    {
        QFETCH(QStringList, items);
        QFETCH(QList<int>, values);
        QFETCH(int, selected);
        auto *list = control<QComboBox>(QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY(!list->isEditable());
        QCOMPARE(list->count(), items.size());
        for (int i = 0; i < list->count(); ++i) {
            QCOMPARE(list->itemText(i), items.at(i));
            if (values.isEmpty())
                QVERIFY(!list->itemData(i).isValid());
            else
                QCOMPARE(list->itemData(i).toInt(), values.at(i));
        }
        QCOMPARE(list->currentIndex(), selected);
    }

    // Each list opens to at most 160 px with its field, shows whole items one pixel
    // taller than the style's, and a scroll bar when they do not all fit.
    void list_opens_to_160_pixels_with_whole_taller_items_data()
    {
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("波特率组合框") << true;
        QTest::newRow("串口组合框") << false;
        QTest::newRow("校验位组合框") << false;
    }
    void list_opens_to_160_pixels_with_whole_taller_items()
    {
        QFETCH(bool, scrolls);
        // The data tag is the list's object name; the stop bits list has no row here.
        auto *list = control<QComboBox>(QString::fromUtf8(QTest::currentDataTag()));
        // A plain combo box in the same style with the list's first item gives the style's row
        // height, which the real list's rows must exceed by exactly one pixel.
        QComboBox plain;
        plain.setStyle(list->style());
        plain.addItem(list->itemText(0));
        const int row = list->view()->sizeHintForRow(0);
        QCOMPARE(row, plain.view()->sizeHintForRow(0) + 1);

        list->showPopup();
        // The view is shown inside a popup container, so the popup's size and place are read from
        // the view's top-level window.
        QWidget *popup = list->view()->window();
        QTRY_VERIFY(popup->isVisible());
        const QWidget *viewport = list->view()->viewport();
        // A viewport height that is a whole multiple of the row height shows no item cut in half.
        QCOMPARE(viewport->height() % row, 0);
        QCOMPARE(list->view()->verticalScrollBar()->isVisible(), scrolls);
        if (scrolls) {
            // The field and the open list together may reach at most 160 px, and they must come
            // within one row of it: with 17 px rows, open must lie between 144 and 160.
            const int open = popup->height() + list->height();
            QVERIFY2(open <= 160 && open > 160 - row, qPrintable(QString::number(open)));
        } else {
            // A list that fits shows all its items and no more: six items of 17 px give a 102 px
            // viewport.
            QCOMPARE(viewport->height(), row * list->count());
        }
        QVERIFY(viewport->rect().contains(list->view()->visualRect(list->view()->currentIndex())));
        // The popup's top must be the list's bottom edge in screen coordinates, so it opens
        // directly below the field and not over it.
        QCOMPARE(popup->mapToGlobal(QPoint(0, 0)).y(), list->mapToGlobal(QPoint(0, list->height())).y());
        list->hidePopup();
    }

    // Forty presses of Tab are more than the fifteen stops, so the focus goes round the whole
    // chain more than once and every reachable control is recorded; the set drops repeats and
    // ignores order.
    void tab_visits_every_enabled_tab_stop_once()
    {
        control(u"串口组合框"_s)->setFocus();
        QSet<QString> visited;
        for (int i = 0; i < 40; ++i) {
            visited.insert(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // A radio pair is one stop for Tab (the arrow keys move inside it).
        for (const char *radio : {"接收文本单选框", "接收HEX单选框", "发送文本单选框", "发送HEX单选框"}) {
            // Folds either radio of a pair into one name: left(2) of 接收文本单选框 is 接收, giving 接收单选框,
            // so it does not matter which radio of the pair took the focus.
            if (visited.remove(QString::fromUtf8(radio)))
                visited.insert(QString::fromUtf8(radio).left(2) + u"单选框"_s);
        }
        const QStringList expected{u"串口组合框"_s,   u"波特率组合框"_s, u"校验位组合框"_s, u"停止位组合框"_s,
                                   u"串口按钮"_s,     u"接收编辑框"_s,   u"清空接收按钮"_s, u"接收单选框"_s,
                                   u"保存接收按钮"_s, u"发送编辑框"_s,   u"发送单选框"_s,   u"清空发送按钮"_s,
                                   u"保存发送按钮"_s, u"周期编辑框"_s,   u"清零按钮"_s};
        // Set equality already excludes any extra stop; the following loop names the disabled
        // buttons, the counters, a label and a group box one by one, for a clearer failure.
        QCOMPARE(visited, QSet<QString>(expected.begin(), expected.end()));
        for (const char *never : {"发送按钮", "自动按钮", "发送数编辑框", "接收数编辑框", "标签1", "分组框1"})
            QVERIFY(!visited.contains(QString::fromUtf8(never)));
    }

    // Ctrl+F opens the receive box's find field, which Tab never visits; Esc
    // there closes the field, not the window.
    void find_field_is_no_tab_stop()
    {
        // The box gets the focus first, as Ctrl+F is sent to it; the field it opens must be its
        // child and take the focus at once.
        QWidget *box = control(u"接收编辑框"_s);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_F, Qt::ControlModifier);
        QWidget *field = control(u"查找框"_s);
        QVERIFY(field->isVisible());
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->parentWidget(), box);
        control(u"串口组合框"_s)->setFocus();
        // Forty presses of Tab from the first list pass round the whole chain, and the field must
        // never get the focus, though it is visible.
        for (int i = 0; i < 40; ++i) {
            QVERIFY(QApplication::focusWidget() != field);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        field->setFocus();
        // Esc in the field must hide it and give the focus back to the box, and leave the window
        // open.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->isVisible());
        QCOMPARE(QApplication::focusWidget(), box);
        QVERIFY(window_->isVisible());
    }

    // Tab lands on the checked radio of a pair, so that Space there changes nothing.
    void tab_enters_a_radio_pair_at_its_checked_radio_data()
    {
        // from is the stop just before the pair for Tab, or just after it for Shift+Tab; lands is
        // the radio expected to take the focus.
        QTest::addColumn<QString>("chosen"); // clicked first; empty: the pair as at start
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QString>("lands");
        QTest::newRow("receive pair at start") << QString() << u"清空接收按钮"_s << false << u"接收HEX单选框"_s;
        QTest::newRow("receive pair at start, Shift+Tab")
            << QString() << u"保存接收按钮"_s << true << u"接收HEX单选框"_s;
        QTest::newRow("receive pair in text mode")
            << u"接收文本单选框"_s << u"清空接收按钮"_s << false << u"接收文本单选框"_s;
        QTest::newRow("receive pair back in HEX mode")
            << u"接收HEX单选框"_s << u"保存接收按钮"_s << true << u"接收HEX单选框"_s;
        QTest::newRow("send pair at start") << QString() << u"发送编辑框"_s << false << u"发送HEX单选框"_s;
        QTest::newRow("send pair at start, Shift+Tab")
            << QString() << u"清空发送按钮"_s << true << u"发送HEX单选框"_s;
        QTest::newRow("send pair in text mode")
            << u"发送文本单选框"_s << u"发送编辑框"_s << false << u"发送文本单选框"_s;
        QTest::newRow("send pair in text mode, Shift+Tab")
            << u"发送文本单选框"_s << u"清空发送按钮"_s << true << u"发送文本单选框"_s;
    }
    void tab_enters_a_radio_pair_at_its_checked_radio()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, from);
        QFETCH(bool, backwards);
        QFETCH(QString, lands);
        // A mouse click checks the chosen radio and unchecks its partner, so the pair starts in
        // that mode.
        if (!chosen.isEmpty())
            QTest::mouseClick(control(chosen), Qt::LeftButton);
        control(from)->setFocus();
        // setFocus may not take effect at once, so the test waits until the focus has moved before
        // pressing keys.
        QTRY_COMPARE(QApplication::focusWidget(), control(from));

        // Shift+Tab is sent as Key_Backtab with Shift held, as a real keyboard delivers it.
        QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), lands);

        // Space on the radio that is already checked must leave the pair as it was; the loop then
        // checks that only lands is checked in its pair.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        const QString pair = lands.left(2); // 接收 or 发送
        QVERIFY(control<QRadioButton>(lands)->isChecked());
        for (const QString &radio : QStringList{pair + u"文本单选框"_s, pair + u"HEX单选框"_s})
            QCOMPARE(control<QRadioButton>(radio)->isChecked(), radio == lands);
    }

    // Each row starts from a fresh window, where both HEX radios are checked, so the HEX again row
    // clicks a radio that is already checked and both HEX radios stay checked.
    void radio_pairs_are_two_groups_data()
    {
        QTest::addColumn<QString>("click");
        QTest::addColumn<QStringList>("checked_after");
        QTest::newRow("send text") << u"发送文本单选框"_s << QStringList{u"发送文本单选框"_s, u"接收HEX单选框"_s};
        QTest::newRow("receive text") << u"接收文本单选框"_s << QStringList{u"接收文本单选框"_s, u"发送HEX单选框"_s};
        QTest::newRow("HEX again") << u"接收HEX单选框"_s << QStringList{u"接收HEX单选框"_s, u"发送HEX单选框"_s};
    }
    // All four radios are checked after each click: one click must change only its own pair.
    void radio_pairs_are_two_groups()
    {
        QFETCH(QString, click);
        QFETCH(QStringList, checked_after);
        QTest::mouseClick(control(click), Qt::LeftButton);
        for (const QString &radio : {u"接收文本单选框"_s, u"接收HEX单选框"_s, u"发送文本单选框"_s, u"发送HEX单选框"_s})
            QCOMPARE(control<QRadioButton>(radio)->isChecked(), checked_after.contains(radio));
    }

    // typed is entered key by key and pasted goes through the clipboard; after_focus_out is the
    // text once the focus leaves. A value over the 32-bit range becomes 2147483647, zero and minus
    // zero become empty, and a negative number stays as typed.
    void period_box_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after_focus_out");
        QTest::newRow("a letter is dropped") << u"1a2"_s << QString() << u"12"_s;
        QTest::newRow("leading zeros") << u"007"_s << QString() << u"7"_s;
        QTest::newRow("above 32 bits") << u"99999999999"_s << QString() << u"2147483647"_s;
        QTest::newRow("negative unchanged") << u"-5"_s << QString() << u"-5"_s;
        QTest::newRow("zero") << u"0"_s << QString() << QString();
        QTest::newRow("minus zero") << u"-0"_s << QString() << QString();
        QTest::newRow("pasted letters") << QString() << u"abc"_s << QString();
        QTest::newRow("pasted digits then letters") << QString() << u"42abc"_s << u"42"_s;
    }
    void period_box()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, after_focus_out);
        auto *period = control<IntegerEdit>(u"周期编辑框"_s);
        period->setFocus();
        // Select all and Delete empty the box from its start value of 100, so only the row's input
        // remains.
        period->selectAll();
        QTest::keyClick(period, Qt::Key_Delete);
        QTest::keyClicks(period, typed);
        if (!pasted.isEmpty()) {
            QApplication::clipboard()->setText(pasted);
            QTest::keyClick(period, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(period->text(), pasted); // pasting is not filtered
        } else if (typed.contains(u'a')) {
            QCOMPARE(period->text(), u"12"_s);
        }
        // Moving the focus to the zero button sends the box a real focus-out, which brings it to
        // its final form.
        control(u"清零按钮"_s)->setFocus();
        QCOMPARE(period->text(), after_focus_out);
    }

    void period_box_waits_while_its_context_menu_is_open()
    {
        auto *period = control<IntegerEdit>(u"周期编辑框"_s);
        // The box keeps the focus throughout: the event below is only delivered, it moves no
        // focus, so the later setFocus is a real focus change.
        period->setFocus();
        period->setText(u"-"_s);
        // PopupFocusReason is the reason a focus-out has when a context menu opens; the box must
        // leave its text alone for it.
        QFocusEvent menu_opens(QEvent::FocusOut, Qt::PopupFocusReason);
        QCoreApplication::sendEvent(period, &menu_opens);
        QCOMPARE(period->text(), u"-"_s); // still there for a paste of "5"
        control(u"清零按钮"_s)->setFocus();
        QCOMPARE(period->text(), QString());
    }

    void esc_does_not_close()
    {
        // Esc is sent both to a control and to the window itself; neither may close or hide the
        // window.
        QTest::keyClick(control(u"串口按钮"_s), Qt::Key_Escape);
        QTest::keyClick(window_, Qt::Key_Escape);
        QVERIFY(window_->isVisible());
    }

    // Return writes CR LF into each box, so the text reads A\r\nB, and the focus stays in the box
    // instead of moving on.
    void enter_starts_a_line_in_both_boxes()
    {
        auto *send = control<ReceiveBox>(u"发送编辑框"_s);
        send->setFocus();
        QTest::keyClicks(send, u"A"_s);
        QTest::keyClick(send, Qt::Key_Return);
        QTest::keyClicks(send, u"B"_s);
        QCOMPARE(send->text(), u"A\r\nB"_s);
        QCOMPARE(send->hasFocus(), true);

        auto *receive = control<ReceiveBox>(u"接收编辑框"_s);
        receive->setFocus();
        QTest::keyClicks(receive, u"A"_s);
        QTest::keyClick(receive, Qt::Key_Return);
        QTest::keyClicks(receive, u"B"_s);
        QCOMPARE(receive->text(), u"A\r\nB"_s);
    }

    // A larger window gives the two boxes its room (the extra width half each, as
    // the boxes are equally wide); what lies under or right of them follows.
    void a_larger_window_grows_the_boxes_data()
    {
        // Rows are tagged with the size and then the object name, for example 1280x800 接收编辑框; size
        // is the outer size, frame included.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("in_window");
        // Adds one row for each control of a size, all with the same size and with that control's
        // expected place in window coordinates.
        auto rows = [](QSize size, std::initializer_list<std::pair<const char *, QRect>> places) {
            for (const auto &[name, rect] : places)
                QTest::addRow("%dx%d %s", size.width(), size.height(), name) << size << rect;
        };
        // 438 wider (219 per box) and 248 taller.
        rows({1280, 800}, {{"标签1", {20, 14, 29, 24}},
                           {"波特率组合框", {184, 16, 83, 20}},
                           {"串口按钮", {589, 13, 80, 24}},
                           {"标签8", {1134, 56, 128, 32}},
                           {"分组框1", {16, 50, 539, 710}},
                           {"接收编辑框", {27, 72, 515, 616}},
                           {"清空接收按钮", {100, 697, 87, 24}},
                           {"接收文本单选框", {28, 699, 80, 24}},
                           {"接收HEX单选框", {28, 725, 80, 24}},
                           {"保存接收按钮", {100, 727, 87, 24}},
                           {"分组框2", {571, 50, 539, 710}},
                           {"发送编辑框", {582, 72, 515, 616}},
                           {"发送文本单选框", {577, 698, 80, 24}},
                           {"发送HEX单选框", {577, 727, 80, 24}},
                           {"清空发送按钮", {645, 696, 86, 24}},
                           {"保存发送按钮", {645, 725, 86, 24}},
                           {"标签5", {965, 702, 56, 24}},
                           {"周期编辑框", {965, 725, 56, 24}},
                           {"发送按钮", {1030, 695, 73, 24}},
                           {"自动按钮", {1030, 724, 73, 24}},
                           {"清零按钮", {1120, 665, 48, 24}},
                           {"标签6", {1117, 698, 65, 24}},
                           {"发送数编辑框", {1186, 697, 64, 24}},
                           {"标签7", {1117, 727, 65, 24}},
                           {"接收数编辑框", {1186, 726, 64, 24}}});
        // Only taller, and an odd extra width: the receive box takes the smaller half.
        rows({843, 600}, {{"分组框1", {16, 50, 320, 510}},
                          {"接收编辑框", {27, 72, 296, 416}},
                          {"分组框2", {352, 50, 321, 510}},
                          {"发送编辑框", {363, 72, 297, 416}},
                          {"发送HEX单选框", {358, 527, 80, 24}},
                          {"接收数编辑框", {749, 526, 64, 24}}});
    }
    // A 843 by 600 window is 1 px wider and 48 px taller than at start: the receive box stays 296
    // wide and the send box takes the odd pixel, 297.
    void a_larger_window_grows_the_boxes()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, in_window);
        // resize() sets the client area, so the frame is taken off to make the outer size equal
        // the row's size.
        window_->resize(size - frame());
        QCOMPARE(window_->frameGeometry().size(), size);
        // The part of the tag after the first space is the object name.
        const QString name = QString::fromUtf8(QTest::currentDataTag()).section(u' ', 1);
        QWidget *w = control(name);
        QCOMPARE(QRect(w->mapTo(window_, QPoint(0, 0)), w->size()), in_window);

        // Back at the initial size, every control is at its table place again.
        window_->resize(MainWindow::outer_size - frame());
        // geometry() is relative to the parent: the receive box at 27,72 in the window lies at
        // 27-16, 72-50 = 11,22 inside 分组框1.
        QCOMPARE(control(u"接收编辑框"_s)->geometry(), QRect(11, 22, 296, 368));
        QCOMPARE(control(u"接收数编辑框"_s)->geometry(), QRect(748, 478, 64, 24));
    }

    void the_window_is_no_smaller_than_at_start()
    {
        // The least client size is the start size less the frame, so the outer size can never fall
        // below the start size.
        QCOMPARE(window_->minimumSize(), MainWindow::outer_size - frame());
        window_->resize(600, 400);
        // A resize to 600 by 400 is raised to the minimum, which leaves the outer size at the
        // start size.
        QCOMPARE(window_->frameGeometry().size(), MainWindow::outer_size);
    }

    // Under a 13 pt font every caption shows whole: a control too small for its
    // caption has grown, without running into another control or out of the window.
    void captions_fit_under_a_large_font_data()
    {
        QTest::addColumn<qreal>("points");
        QTest::newRow("13 pt") << 13.0;
        QTest::newRow("16 pt") << 16.0;
    }
    void captions_fit_under_a_large_font()
    {
        QFETCH(qreal, points);
        // Controls and their places are taken at the default font, to compare against after the
        // font changes.
        const QList<QWidget *> controls = named_controls();
        QHash<QWidget *, QRect> before;
        for (QWidget *w : controls)
            before.insert(w, QRect(w->mapTo(window_, QPoint(0, 0)), w->size()));

        const QFont original = QApplication::font();
        QFont large = original;
        large.setPointSizeF(points);
        QApplication::setFont(large);
        // The guard puts the font back on any way out of the test, including a failed QVERIFY, so
        // later tests run at the default font.
        const auto restore = qScopeGuard([&] { QApplication::setFont(original); });
        // The font change reaches the widgets through events; processing them lets the layout
        // recompute before the window is brought to its new minimum.
        QCoreApplication::processEvents();
        // At its minimum size the window has the least room the new font allows, where captions
        // are hardest to fit.
        window_->resize(window_->minimumSize());
        QCoreApplication::processEvents();

        // A larger font may widen the window but never narrow it below its start size.
        QVERIFY(window_->minimumSize().width() >= (MainWindow::outer_size - frame()).width());
        int grown = 0;
        for (QWidget *w : controls) {
            const QRect r(w->mapTo(window_, QPoint(0, 0)), w->size());
            // The comparison adds 1 for each control whose size changed.
            grown += r.size() != before.value(w).size();
            QVERIFY2(window_->rect().contains(r), qPrintable(w->objectName()));
            const QString caption = caption_of(w);
            if (caption.isEmpty())
                continue;
            const QFontMetrics metrics(w->font());
            // Width comes from the advance and height from the tight box of the inked pixels, so
            // the height leaves out the font's empty leading.
            const QSize text(metrics.horizontalAdvance(caption), metrics.tightBoundingRect(caption).height());
            const QSize room = caption_room(w);
            QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
                     qPrintable(u"%1: \"%2\" needs %3x%4, has %5x%6"_s.arg(w->objectName(), caption)
                                    .arg(text.width()).arg(text.height()).arg(room.width()).arg(room.height())));
            // The widget's own idea of the least it needs, where Qt has one without padding to a minimum.
            if (qobject_cast<QRadioButton *>(w) || qobject_cast<QLabel *>(w))
                QVERIFY2(r.width() >= w->minimumSizeHint().width(), qPrintable(w->objectName()));
        }
        QVERIFY(grown > 0); // the font did make a difference
        // A radio button's frame may lie under its neighbour's, its caption not (but for
        // the 2 px the table itself leaves there at the default font).
        for (auto *radio : window_->findChildren<QRadioButton *>()) {
            QStyleOptionButton option;
            option.initFrom(radio);
            option.text = radio->text();
            const int text_left = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).left();
            const QRect r(radio->mapTo(window_, QPoint(0, 0)), radio->size());
            // The right edge of the caption's ink in window coordinates: the radio's left, plus
            // where its contents begin, plus the right of the text's tight bounding box.
            const int ink_right = r.left() + text_left + radio->fontMetrics().tightBoundingRect(radio->text()).right();
            for (QWidget *w : controls) {
                const QRect other(w->mapTo(window_, QPoint(0, 0)), w->size());
                if (w != radio && !qobject_cast<QGroupBox *>(w) && other.intersects(r))
                    QVERIFY2(other.left() >= ink_right - 1, qPrintable(w->objectName() + u" covers "_s + radio->objectName()));
            }
        }
        // Controls apart at the default font stay apart (group boxes hold theirs).
        for (QWidget *a : controls) {
            for (QWidget *b : controls) {
                // Comparing pointers with >= visits each unordered pair once and never pairs a
                // control with itself.
                if (a >= b || qobject_cast<QGroupBox *>(a) || qobject_cast<QGroupBox *>(b))
                    continue;
                // Pairs that already overlap at the default font, such as a radio frame under its
                // neighbour, are left out.
                if (before.value(a).intersects(before.value(b)))
                    continue;
                const QRect ra(a->mapTo(window_, QPoint(0, 0)), a->size());
                const QRect rb(b->mapTo(window_, QPoint(0, 0)), b->size());
                QVERIFY2(!ra.intersects(rb), qPrintable(a->objectName() + u" runs into "_s + b->objectName()));
            }
        }
    }

    void centred_on_the_whole_screen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("top_left");
        // For a 842 by 552 window: (1920 - 842) / 2 = 539 and (1080 - 552) / 2 = 264; 1025 and 769
        // give 91.5 and 108.5, kept as 91 and 108; a smaller screen gives a negative position,
        // (800 - 842) / 2 = -21 and (500 - 552) / 2 = -26.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(539, 264);
        QTest::newRow("odd sizes round down") << QSize(1025, 769) << QPoint(91, 108);
        QTest::newRow("smaller than the window") << QSize(800, 500) << QPoint(-21, -26);
    }
    void centred_on_the_whole_screen()
    {
        QFETCH(QSize, screen);
        QFETCH(QPoint, top_left);
        QCOMPARE(MainWindow::centred_position(screen), top_left);
    }
};

// QTEST_MAIN creates a full application object, which the widgets under test need.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
