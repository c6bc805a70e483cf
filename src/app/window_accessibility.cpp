// SPDX-License-Identifier: MIT
#include "app/window_accessibility.h"

#include "app/count_box.h"
#include "app/drop_down_list.h"
#include "app/integer_edit.h"
#include "app/main_window.h"
#include "receive/receive_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGroupBox>
#include <QLabel>

namespace kestrune {

namespace {

// A plain top-level QWidget is a "client" (filler) to readers; ours is the window.
QAccessibleInterface *main_window_factory(const QString &class_name, QObject *object)
{
    if (object && object->isWidgetType()
        && class_name == QLatin1StringView(MainWindow::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

void install_main_window_factory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&main_window_factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// The label names the control and, as its buddy, points a reader's "labelled by" at it.
void label_for(QLabel *label, QWidget *control)
{
    label->setBuddy(control);
    control->setAccessibleName(label->text());
}

} // namespace

void name_controls_for_readers(MainWindow &w)
{
    install_main_window_factory();
    label_for(w.标签1, w.串口组合框);
    label_for(w.标签2, w.波特率组合框);
    label_for(w.标签3, w.校验位组合框);
    label_for(w.标签4, w.停止位组合框);
    label_for(w.标签6, w.发送数编辑框);
    label_for(w.标签7, w.接收数编辑框);
    // Inside the send area's group box, whose title a reader would take otherwise.
    w.周期编辑框->setAccessibleName(w.标签5->text());
    w.接收编辑框->setAccessibleName(w.分组框1->title());
    w.发送编辑框->setAccessibleName(w.分组框2->title());
}

} // namespace kestrune
