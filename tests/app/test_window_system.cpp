// SPDX-License-Identifier: MIT
// The real program meeting its window system: no display to connect to, and a
// Wayland compositor with no X server beside it.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each case starts the program from KESTRUNE_BINARY as a child process and judges it only by its
// exit, its streams and the compositor's log.
class TestWindowSystem : public QObject
{
    Q_OBJECT

    // The test's environment without any way to a display.
    static QProcessEnvironment displayless()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only these variables are removed; the rest of the environment is passed through
        // unchanged.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME",
                                 "XDG_SESSION_TYPE"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("KESTRUNE_BINARY")), "KESTRUNE_BINARY names no program");
    }

    // One line on stderr and status 1, never an abort (and a core file).
    void without_a_display_it_says_so_and_ends_data()
    {
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, empty: Qt's default
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland_display");
        QTest::addColumn<QString>("said");
        QTest::newRow("nothing set") << QString() << QString() << QString()
                                     << u"kestrune: cannot connect to display (neither DISPLAY nor WAYLAND_DISPLAY is set)"_s;
        // A display name at which no X server is expected to be listening.
        QTest::newRow("no X server there") << QString() << u":64999"_s << QString()
                                           << u"kestrune: cannot connect to display :64999"_s;
        QTest::newRow("xcb asked for, DISPLAY unset") << u"xcb"_s << QString() << QString()
                                                      << u"kestrune: cannot connect to display (neither DISPLAY nor WAYLAND_DISPLAY is set)"_s;
        // With the Wayland platform, the message names the display with a "wayland:" prefix.
        QTest::newRow("no compositor there") << u"wayland"_s << QString() << u"kestrune-nobody"_s
                                             << u"kestrune: cannot connect to display wayland:kestrune-nobody"_s;
    }
    void without_a_display_it_says_so_and_ends()
    {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland_display);
        QFETCH(QString, said);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcessEnvironment env = displayless();
        // A fresh runtime directory for each row, so no compositor socket in the real one can be
        // found.
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        // An empty column means the variable stays unset.
        if (!platform.isEmpty())
            env.insert(u"QT_QPA_PLATFORM"_s, platform);
        if (!display.isEmpty())
            env.insert(u"DISPLAY"_s, display);
        if (!wayland_display.isEmpty())
            env.insert(u"WAYLAND_DISPLAY"_s, wayland_display);

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(qEnvironmentVariable("KESTRUNE_BINARY"), {});
        QVERIFY(program.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit); // no abort()
        QCOMPARE(program.exitCode(), 1);
        // Exactly one line on stderr, matched whole.
        QCOMPARE(err, said + u'\n');
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }

    // On a headless weston without XWayland the window comes up, carries the desktop
    // entry's id as its app id and its caption, and draws itself.
    void on_wayland_the_window_comes_up_with_the_desktop_id()
    {
        QTemporaryDir runtime; // made 0700, as XDG_RUNTIME_DIR must be
        QVERIFY(runtime.isValid());
        // Weston creates its socket under this name inside the runtime directory.
        const QString socket = u"kestrune-test"_s;
        const QString log_path = runtime.filePath(u"weston.log"_s);
        QProcessEnvironment env = displayless();
        env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());

        QProcess weston;
        weston.setProcessEnvironment(env);
        weston.setProcessChannelMode(QProcess::MergedChannels);
        // The protocol log shows what each client asks of the compositor.
        weston.start(u"weston"_s, {u"--backend=headless-backend.so"_s, u"--socket="_s + socket, u"--no-config"_s,
                                   u"--idle-time=0"_s, u"--width=1280"_s, u"--height=800"_s,
                                   u"--logger-scopes=log,proto"_s, u"--log="_s + log_path});
        QVERIFY2(weston.waitForStarted(), "weston did not start");
        // Stops weston on every way out of the test, including a failed check returning early.
        const auto stop_weston = qScopeGuard([&] {
            weston.terminate();
            weston.waitForFinished(10000);
        });
        // The program is started only after the socket exists; before then, it would have nothing
        // to connect to.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath(socket)), 30000);

        env.insert(u"WAYLAND_DISPLAY"_s, socket);
        env.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(qEnvironmentVariable("KESTRUNE_BINARY"), {});
        QVERIFY(program.waitForStarted());
        // Kills the program only if it is still running, since the normal path ends it with
        // terminate below.
        const auto stop_program = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished();
            }
        });

        QFile log(log_path);
        QString client;
        // Captures the id of the client that set the app id to the build's desktop id, escaped so
        // it is matched literally.
        const QRegularExpression app_id(uR"(client (0x[0-9a-f]+) rq xdg_toplevel@\d+\.set_app_id\("%1"\))"_s.arg(
            QRegularExpression::escape(QStringLiteral(KESTRUNE_DESKTOP_ID))));
        // The whole log is read again on each poll, because weston keeps appending to it.
        auto log_text = [&] {
            log.open(QIODevice::ReadOnly);
            const QString text = QString::fromUtf8(log.readAll());
            log.close();
            return text;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!(client = app_id.match(log_text()).captured(1)).isEmpty(), 60000);
        // This prefix limits the later matches to requests from the program's own client.
        const QString ours = u"client "_s + client + u" rq "_s;
        QVERIFY(log_text().contains(ours + uR"(xdg_toplevel@)"_s));
        QTRY_VERIFY_WITH_TIMEOUT(
            QRegularExpression(QRegularExpression::escape(ours) + uR"(xdg_toplevel@\d+\.set_title\("Kestrune  状态:关闭"\))"_s)
                .match(log_text())
                .hasMatch(),
            30000);
        // A buffer attached to a surface and committed: the window drew itself.
        QTRY_VERIFY_WITH_TIMEOUT(
            QRegularExpression(QRegularExpression::escape(ours) + uR"(wl_surface@\d+\.attach\(wl_buffer@)"_s)
                .match(log_text())
                .hasMatch(),
            30000);
        // Still running after drawing, so the window stays up rather than exiting.
        QCOMPARE(program.state(), QProcess::Running);

        // A stop signal ends it as closing the window does.
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        // Dying from the signal would give CrashExit; a normal exit with code 0 is required.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

// The test process itself opens no window; the program and weston run as children.
QTEST_GUILESS_MAIN(TestWindowSystem)
#include "test_window_system.moc"
