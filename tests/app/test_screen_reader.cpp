// SPDX-License-Identifier: MIT
// The real program as a screen reader meets it: over AT-SPI, on a virtual
// display with a session bus of the test's own, the window and the names of its
// controls, and the receive box's text read back after bytes arrive in HEX and
// in text mode.

#include "pty_pair.h"
#include "real_window.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <termios.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kestrune::test;

namespace {

// Interface name used for GetChildren, GetRoleName and GetInterfaces, and as the owner of the Name
// property read through org.freedesktop.DBus.Properties.
const QString accessible_iface = u"org.a11y.atspi.Accessible"_s;

// An object on the accessibility bus, as a reader sees it.
struct Node {
    // The bus name and object path that address the object; the other three fields stay empty when
    // their call gets no reply arguments.
    QString service;
    QString path;
    QString role;
    QString name;
    QStringList interfaces;
};

} // namespace

class TestScreenReader : public QObject
{
    Q_OBJECT

    QProcess session_bus_;
    std::unique_ptr<PortLinks> links_;
    VirtualDisplay display_;
    std::unique_ptr<PtyPair> pty_;
    std::unique_ptr<RealWindow> window_;
    // Starts as a named connection that was never opened, so it is not connected; initTestCase
    // replaces it with the connection to the accessibility bus.
    QDBusConnection a11y_{u"none"_s};

    QDBusMessage call(const QString &service, const QString &path, const QString &iface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
        m.setArguments(arguments);
        // Blocks for at most 5 s; an error or timeout comes back as a message whose arguments the
        // callers test for emptiness instead of trusting.
        return a11y_.call(m, QDBus::Block, 5000);
    }

    std::vector<std::pair<QString, QString>> children(const QString &service, const QString &path)
    {
        std::vector<std::pair<QString, QString>> found;
        const QDBusMessage reply = call(service, path, accessible_iface, u"GetChildren"_s);
        // A failed call or a childless object yields an empty list, which ends the walk at that
        // branch.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return found;
        // The reply is an array of (bus name, object path) structures, read one structure at a
        // time.
        const auto array = reply.arguments().at(0).value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QString child_service;
            QDBusObjectPath child_path;
            array.beginStructure();
            array >> child_service >> child_path;
            array.endStructure();
            found.emplace_back(child_service, child_path.path());
        }
        array.endArray();
        return found;
    }

    Node node(const QString &service, const QString &path)
    {
        Node n{service, path, {}, {}, {}};
        // Name is a property, so it comes back wrapped in a QDBusVariant that is unwrapped below.
        const QDBusMessage name = call(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                       {accessible_iface, u"Name"_s});
        if (!name.arguments().isEmpty())
            n.name = name.arguments().at(0).value<QDBusVariant>().variant().toString();
        const QDBusMessage role = call(service, path, accessible_iface, u"GetRoleName"_s);
        if (!role.arguments().isEmpty())
            n.role = role.arguments().at(0).toString();
        const QDBusMessage interfaces = call(service, path, accessible_iface, u"GetInterfaces"_s);
        if (!interfaces.arguments().isEmpty())
            n.interfaces = interfaces.arguments().at(0).toStringList();
        return n;
    }

    // The program's application object, once it has joined the registry.
    std::optional<Node> application()
    {
        // The registry root's children are the applications on the accessibility bus; each one
        // costs three calls in node().
        const auto apps = children(u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s);
        for (const auto &[service, path] : apps) {
            Node app = node(service, path);
            // The first application whose accessible name is "kestrune" wins.
            if (app.name == u"kestrune"_s)
                return app;
        }
        return std::nullopt;
    }

    std::vector<Node> tree(const Node &top)
    {
        std::vector<Node> all{top};
        // Breadth-first: the vector grows while it is walked, so it is indexed rather than
        // iterated, because push_back may reallocate it.
        for (std::size_t i = 0; i < all.size(); ++i)
            for (const auto &[service, path] : children(all[i].service, all[i].path))
                all.push_back(node(service, path));
        return all;
    }

    QString text_of(const Node &box)
    {
        // End offset -1 asks for the text up to its end; "(no text)" keeps a failed call from
        // passing the empty-text check made before the port is opened.
        const QDBusMessage reply = call(box.service, box.path, u"org.a11y.atspi.Text"_s, u"GetText"_s, {0, -1});
        return reply.arguments().isEmpty() ? u"(no text)"_s : reply.arguments().at(0).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("KESTRUNE_BINARY")), "KESTRUNE_BINARY names no program");
        // A session bus of our own: the accessibility bus is started on it on demand.
        session_bus_.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        QVERIFY2(session_bus_.waitForStarted(), "no dbus-daemon");
        QByteArray address;
        // --print-address ends the address with a newline, so output is gathered until one
        // arrives; if 10 s pass with nothing, the address stays empty and the next check fails.
        while (!address.contains('\n') && session_bus_.waitForReadyRead(10000))
            address += session_bus_.readAllStandardOutput();
        address = address.trimmed();
        QVERIFY(!address.isEmpty());
        // Set in this process's environment, so the child processes started after this point see
        // this bus and not the desktop's.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // Makes Qt applications register with AT-SPI even though no screen reader is running.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        QDBusConnection session = QDBusConnection::connectToBus(QString::fromLatin1(address), u"kestrune-session"_s);
        QVERIFY(session.isConnected());
        const QDBusReply<QString> a11y_address = session.call(
            QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s));
        QVERIFY2(a11y_address.isValid(), qPrintable(a11y_address.error().message()));
        a11y_ = QDBusConnection::connectToBus(a11y_address.value(), u"kestrune-a11y"_s);
        QVERIFY(a11y_.isConnected());

        links_ = std::make_unique<PortLinks>();
        pty_ = std::make_unique<PtyPair>();
        QVERIFY(pty_->is_valid());
        // Raw mode on the slave keeps the bytes written below unchanged; otherwise the line
        // discipline could, for example, turn the "\r" of "\r\n" into "\n" and echo input back.
        termios raw{};
        QCOMPARE(::tcgetattr(pty_->slave(), &raw), 0);
        ::cfmakeraw(&raw);
        QCOMPARE(::tcsetattr(pty_->slave(), TCSANOW, &raw), 0);
        QVERIFY(links_->bind(1, pty_->slave_path()));
        QVERIFY2(display_.start(), "Xvfb did not start");
    }
    void cleanupTestCase()
    {
        // The window goes first, while both buses and the port link it uses still exist.
        window_.reset();
        links_.reset();
        QDBusConnection::disconnectFromBus(u"kestrune-a11y"_s);
        QDBusConnection::disconnectFromBus(u"kestrune-session"_s);
        session_bus_.kill();
        session_bus_.waitForFinished();
    }

    void a_reader_reads_the_window_and_what_arrives()
    {
        window_ = std::make_unique<RealWindow>(display_.name());
        QVERIFY2(window_->start(), "no window");
        std::optional<Node> app;
        // Polled for up to 20 s, walking the registry on each try, until the program has joined
        // it.
        QTRY_VERIFY_WITH_TIMEOUT((app = application()).has_value(), 20000);
        std::vector<Node> nodes;
        // Returns a pointer into nodes, which stays valid because nodes is not changed after the
        // walk.
        const auto find = [&nodes](const QString &role, const QString &name) -> const Node * {
            for (const Node &n : nodes)
                if (n.role == role && n.name == name)
                    return &n;
            return nullptr;
        };
        // The window joins the tree once it is shown; the walk is made once.
        QTRY_VERIFY_WITH_TIMEOUT(!children(app->service, app->path).empty(), 20000);
        nodes = tree(*app);

        QVERIFY(find(u"frame"_s, u"Kestrune  状态:关闭"_s));
        for (const QString &box :
             {u"接收缓冲区"_s, u"发送缓冲区"_s, u"周期(ms)"_s, u"发送字节数"_s, u"接收字节数"_s})
            QVERIFY2(find(u"text"_s, box), qPrintable(box));
        for (const QString &button : {u"打开串口"_s, u"清空接收区"_s, u"保存接收数据"_s, u"清空发送区"_s,
                                      u"保存发送数据"_s, u"发送数据"_s, u"自动发送"_s, u"清零"_s})
            QVERIFY2(find(u"push button"_s, button), qPrintable(button));
        int lists = 0;
        for (const Node &n : nodes)
            lists += n.role == u"combo box"_s;
        // The four lists are counted by role only, since their names are not checked here.
        QCOMPARE(lists, 4);

        const Node *box = find(u"text"_s, u"接收缓冲区"_s);
        QVERIFY(box->interfaces.contains(u"org.a11y.atspi.Text"_s));
        const Node receive_box = *box;
        // Empty while the port is still closed.
        QCOMPARE(text_of(receive_box), QString());

        window_->click(at::串口按钮);
        // Bytes are written only once the title shows the port open.
        QTRY_COMPARE_WITH_TIMEOUT(window_->title(), u"Kestrune  状态:开启"_s, 10000);
        QVERIFY(pty_->write("\x01\xAB"));
        // In HEX mode, each byte becomes two uppercase hex digits and a space: 0x01 gives "01 "
        // and 0xAB gives "AB ", six characters in all.
        QTRY_COMPARE_WITH_TIMEOUT(text_of(receive_box), u"01 AB "_s, 10000);

        window_->click(at::接收文本单选框);
        // Gives the mode switch time to take effect before the next bytes arrive.
        QTest::qWait(200);
        QVERIFY(pty_->write("hello \xD6\xD0\xCE\xC4\r\n"));
        // The earlier HEX text is kept, and the decoded text is appended after it.
        QTRY_COMPARE_WITH_TIMEOUT(text_of(receive_box), u"01 AB hello 中文\r\n"_s, 10000);
        const QDBusMessage count = call(receive_box.service, receive_box.path, u"org.freedesktop.DBus.Properties"_s,
                                        u"Get"_s, {u"org.a11y.atspi.Text"_s, u"CharacterCount"_s});
        QVERIFY(!count.arguments().isEmpty());
        // 6 for "01 AB ", 6 for "hello ", 2 for the two CJK characters and 2 for "\r\n" make 16.
        QCOMPARE(count.arguments().at(0).value<QDBusVariant>().variant().toInt(), 16);
    }
};

// The test needs no GUI of its own; the window belongs to the separately started program.
QTEST_GUILESS_MAIN(TestScreenReader)
#include "test_screen_reader.moc"
