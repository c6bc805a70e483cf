// SPDX-License-Identifier: MIT
// The window as a screen reader finds it through Qt's accessibility
// interfaces: every control's role and the name a reader says for it, and the
// received text read back through the receive box's text interface.

#include "program_fixture.h"
#include "receive/receive_box_accessible.h"

#include <QAccessible>
#include <QLabel>
#include <QRadioButton>

#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrune;

namespace {

std::vector<QString> &heard()
{
    static std::vector<QString> inserted;
    return inserted;
}

void catch_insert(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::TextInserted)
        heard().push_back(static_cast<QAccessibleTextInsertEvent *>(event)->textInserted());
}

// The text of the label a control is labelled by, as a reader finds it through the relations.
QString label_of(QAccessibleInterface *iface)
{
    for (const auto &[other, relation] : iface->relations(QAccessible::Label)) {
        if (other->role() == QAccessible::StaticText)
            return other->text(QAccessible::Name);
    }
    return {};
}

} // namespace

class TestWindowAccessibility : public QObject, kestrune::test::ProgramFixture
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { make_links(); }
    void cleanupTestCase() { drop_links(); }
    void init()
    {
        heard().clear();
        ReceiveBoxAnnouncer::set_sink(&catch_insert);
        start_program();
    }
    void cleanup()
    {
        end_program();
        ReceiveBoxAnnouncer::set_sink(nullptr);
    }

    void the_window_is_a_window()
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&window());
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Window);
        QCOMPARE(iface->text(QAccessible::Name), u"Kestrune  状态:关闭"_s);
    }

    // What a reader says for each control: its role, and its name or, for the
    // lists (whose name is their value on Linux), the label they are labelled by.
    void names_and_roles_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        const auto row = [](const char *control, QAccessible::Role role, const QString &name) {
            QTest::newRow(control) << QString::fromUtf8(control) << int(role) << name;
        };
        row("串口组合框", QAccessible::ComboBox, u"串口"_s);
        row("波特率组合框", QAccessible::ComboBox, u"波特率"_s);
        row("校验位组合框", QAccessible::ComboBox, u"校验位"_s);
        row("停止位组合框", QAccessible::ComboBox, u"停止位"_s);
        row("串口按钮", QAccessible::Button, u"打开串口"_s);
        row("分组框1", QAccessible::Grouping, u"接收缓冲区"_s);
        row("接收编辑框", QAccessible::EditableText, u"接收缓冲区"_s);
        row("清空接收按钮", QAccessible::Button, u"清空接收区"_s);
        row("接收文本单选框", QAccessible::RadioButton, u"文本模式"_s);
        row("接收HEX单选框", QAccessible::RadioButton, u"HEX模式"_s);
        row("保存接收按钮", QAccessible::Button, u"保存接收数据"_s);
        row("分组框2", QAccessible::Grouping, u"发送缓冲区"_s);
        row("发送编辑框", QAccessible::EditableText, u"发送缓冲区"_s);
        row("发送文本单选框", QAccessible::RadioButton, u"文本模式"_s);
        row("发送HEX单选框", QAccessible::RadioButton, u"HEX模式"_s);
        row("清空发送按钮", QAccessible::Button, u"清空发送区"_s);
        row("保存发送按钮", QAccessible::Button, u"保存发送数据"_s);
        row("周期编辑框", QAccessible::EditableText, u"周期(ms)"_s);
        row("发送按钮", QAccessible::Button, u"发送数据"_s);
        row("自动按钮", QAccessible::Button, u"自动发送"_s);
        row("清零按钮", QAccessible::Button, u"清零"_s);
        row("发送数编辑框", QAccessible::EditableText, u"发送字节数"_s);
        row("接收数编辑框", QAccessible::EditableText, u"接收字节数"_s);
    }
    void names_and_roles()
    {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QWidget *widget = window().findChild<QWidget *>(control);
        QVERIFY(widget);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        if (role == QAccessible::ComboBox) {
            QCOMPARE(label_of(iface), name);
            QCOMPARE(widget->accessibleName(), name);
        } else {
            QCOMPARE(iface->text(QAccessible::Name), name);
        }
    }

    // Every control a reader reaches has a name (or a label), and the controls
    // beside a label are named by what that label shows.
    void every_control_has_a_name()
    {
        QAccessibleInterface *top = QAccessible::queryAccessibleInterface(&window());
        int named = 0;
        std::vector<QAccessibleInterface *> todo{top};
        while (!todo.empty()) {
            QAccessibleInterface *iface = todo.back();
            todo.pop_back();
            for (int i = 0; i < iface->childCount(); ++i)
                todo.push_back(iface->child(i));
            auto *widget = qobject_cast<QWidget *>(iface->object());
            if (!widget || widget == &window() || !widget->isVisible() || widget->focusPolicy() == Qt::NoFocus
                || iface->role() == QAccessible::ScrollBar)
                continue;
            const QString name =
                iface->role() == QAccessible::ComboBox ? label_of(iface) : iface->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(widget->objectName()));
            ++named;
        }
        QCOMPARE(named, 21); // the tab stops, the unchecked radios and the count boxes included
    }

    void received_text_read_back_in_both_modes()
    {
        click("串口按钮");
        QAccessibleTextInterface *text =
            QAccessible::queryAccessibleInterface(control<ReceiveBox>("接收编辑框"))->textInterface();
        QVERIFY(text);
        QVERIFY(pty_->write("\x01\xAB"));
        QTRY_COMPARE(text->characterCount(), 6);
        QCOMPARE(text->text(0, 6), u"01 AB "_s);

        click("接收文本单选框");
        QVERIFY(pty_->write("hello \xD6\xD0\xCE\xC4\r\n"));
        QTRY_COMPARE(text->characterCount(), 16);
        QCOMPARE(text->text(0, text->characterCount()), u"01 AB hello 中文\r\n"_s);
        int start = -1, end = -1;
        QCOMPARE(text->textAtOffset(8, QAccessible::WordBoundary, &start, &end), u"hello "_s);
        QCOMPARE(text->textAfterOffset(8, QAccessible::WordBoundary, &start, &end), u"中"_s);
        QCOMPARE(start, 12);
        QCOMPARE(text->textAtOffset(13, QAccessible::WordBoundary, &start, &end), u"文\r\n"_s);
        QCOMPARE(text->textAtOffset(text->characterCount(), QAccessible::LineBoundary, &start, &end), QString());
        QCOMPARE(text->textBeforeOffset(text->characterCount(), QAccessible::LineBoundary, &start, &end),
                 u"01 AB hello 中文\r\n"_s);
        QCOMPARE(text->cursorPosition(), 16);

        // And a reader was told all of it as it came.
        QTRY_COMPARE(heard().empty() ? QString() : std::accumulate(heard().begin(), heard().end(), QString()),
                     u"01 AB hello 中文\r\n"_s);
    }
};

QTEST_MAIN(TestWindowAccessibility)
#include "test_window_accessibility.moc"
