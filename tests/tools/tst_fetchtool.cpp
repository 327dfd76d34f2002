// torvane-fetch run as a user or a benchmark runs it, each outcome checked on disk and by the
// exit code: plain, media, missing and login-bound files, a speed limit, certificates, proxies,
// servers that ask for a login, and runs killed on the way that a later run finishes byte-exact
// (a full disk is the transfer tests' own).

#include "engine/storage/checkpoint.h"
#include "localdaemon.h"
#include "testcertificates.h"
#include "testfiles.h"
#include "testhttpserver.h"
#include "testmedia.h"
#include "wine.h"

#include <QtTest>

namespace {

// A throttled file: eight parts of `partSize` bytes, each connection sending `bytesPerTick`
// every 10 ms.
TestHttpServer::Route throttled(qint64 partSize, int bytesPerTick, quint32 seed)
{
    TestHttpServer::Route r;
    r.body = TestHttpServer::randomBody(8 * partSize, seed);
    r.trickleBytes = bytesPerTick;
    r.trickleIntervalMs = 10;
    r.headers = {{"ETag", "\"1\""}};
    return r;
}

} // namespace

class TestFetchTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fetch_data();
    void fetch();
    void certificates_data();
    void certificates();
    void proxies_data();
    void proxies();
    void logins_data();
    void logins();
    void killedAndRunAgain();
    void outageIsWaitedOut();

private:
    // Runs the program to its end with the server's event loop turning; false if it hung.
    bool run(QProcess &fetch, const QStringList &arguments,
             const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

    QString program;
    QTemporaryDir dir;
    TestHttpServer server;
    QByteArray file;
    QByteArray video;
};

void TestFetchTool::initTestCase()
{
    program = qEnvironmentVariable("TORVANE_FETCH", QStringLiteral(TORVANE_FETCH_PROGRAM));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    qInfo("program: %s", qPrintable(program));

    file = TestHttpServer::randomBody(3 * 1024 * 1024 + 17, 5);
    TestHttpServer::Route route;
    route.body = file;
    server.setRoute("/data.bin", route);
    TestHttpServer::Route missing;
    missing.status = 404;
    missing.body = "not here";
    server.setRoute("/gone.zip", missing);
    TestHttpServer::Route digest = route;
    digest.headers = {
        {"Repr-Digest",
         "sha-256=:" + QCryptographicHash::hash(file, QCryptographicHash::Sha256).toBase64() +
             ':'}};
    server.setRoute("/digest.bin", digest);
    TestHttpServer::Route secret = route;
    secret.needCookie = "sid=s3cret";
    secret.needReferer = "http://page.test/";
    secret.loginPage = true;
    secret.headers = {{"Content-Type", "application/zip"}};
    server.setRoute("/secret.zip", secret);
    if (makeSampleMedia(dir.filePath("media"))) {
        video = readFile(dir.filePath("media/v.mp4"));
        serveMediaFolder(server, dir.filePath("media"), "/");
    }
    QVERIFY(server.start());
}

void TestFetchTool::fetch_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("status"); // -1: refused before it starts, without a summary
    QTest::addColumn<QStringList>("options");
    QTest::newRow("segmented file")
        << QByteArray("/data.bin") << "data.bin" << 0 << 2 << QStringList();
    // The extension sends it to the media tool, which the program finds beside itself.
    QTest::newRow("video") << QByteArray("/v.mp4") << "clip.mp4" << 0 << 2 << QStringList();
    QTest::newRow("missing file") << QByteArray("/gone.zip") << "gone.zip" << 1 << 3
                                  << QStringList();
    QTest::newRow("behind a login, with the session")
        << QByteArray("/secret.zip") << "secret.zip" << 0 << 2
        << QStringList{"--cookie",          "theme=dark; sid=s3cret", "--referer",
                       "http://page.test/", "--user-agent",           "TestBrowser/1.0"};
    // Nobody to ask: the login page is refused, not saved as the archive.
    QTest::newRow("behind a login, without it")
        << QByteArray("/secret.zip") << "login.zip" << 1 << 3 << QStringList();
    // The server's digest and the user's: checked before the run counts as done.
    QTest::newRow("digest from the server")
        << QByteArray("/digest.bin") << "digest.bin" << 0 << 2 << QStringList();
    QTest::newRow("--checksum that does not match")
        << QByteArray("/data.bin") << "data.bin" << 1 << 3
        << QStringList{"--checksum", "md5:" + QString(32, '0')};
    QTest::newRow("--checksum that is no digest")
        << QByteArray("/data.bin") << "data.bin" << 1 << -1 << QStringList{"--checksum=sha256:0"};
    QTest::newRow("speed limit") << QByteArray("/data.bin") << "data.bin" << 0 << 2
                                 << QStringList{"--limit-rate", "1M"};
    QTest::newRow("rate that is no rate")
        << QByteArray("/data.bin") << "data.bin" << 1 << -1 << QStringList{"--limit-rate=2X"};
}

void TestFetchTool::fetch()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(int, status);
    QFETCH(QStringList, options);
    const bool media = path.endsWith(".mp4");
    const QString toolDir = QFileInfo(QFileInfo(program).canonicalFilePath()).path();
    if (media && (video.isEmpty() || !QFileInfo(toolDir + "/core_engine.bin").isExecutable())) {
        // Required in CI and for an installed program, whose package links the media tool.
        if (qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("TORVANE_FETCH"))
            QFAIL("ffmpeg or the media tool beside the program is missing");
        QSKIP("no ffmpeg, or no media tool beside the program");
    }

    const QString out = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + '/' + name);
    QDir().mkpath(QFileInfo(out).path());
    QProcess fetch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keep the media tool away from the user's own configuration and cache.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    const int requestsBefore = server.requestsFor(path).size();
    QVERIFY(run(fetch, options + QStringList{server.url(path).toString(), out}, env));
    const QString summary = QString::fromUtf8(fetch.readAllStandardOutput()).trimmed();
    const QString errors = QString::fromUtf8(fetch.readAllStandardError());
    QCOMPARE(fetch.exitStatus(), QProcess::NormalExit);
    if (status < 0) {
        QCOMPARE(fetch.exitCode(), exitCode);
        QVERIFY(summary.isEmpty() && !QFile::exists(out));
        return;
    }
    QVERIFY2(summary.endsWith(QStringLiteral(" status=") + QString::number(status)),
             qPrintable(summary + '\n' + errors));
    QCOMPARE(fetch.exitCode(), exitCode);
    if (exitCode == 0) {
        QVERIFY(readFile(out) == (media ? video : file));
        if (path == "/digest.bin")
            QVERIFY2(errors.contains("verified sha-256 (Repr-Digest)"), qPrintable(errors));
        if (options.value(0) == QLatin1String("--limit-rate")) {
            // 1 MiB/s: never faster than the limit allows, nor much slower on a busy machine.
            const double seconds = summary.section(" seconds=", 1).section(' ', 0, 0).toDouble();
            const double expected = double(file.size()) / (1024 * 1024);
            QVERIFY2(seconds > 0.95 * expected && seconds < 1.5 * expected, qPrintable(summary));
            // The probe and one request per part: what a part's connection holds back when the
            // server is done is still read, not asked for again.
            QCOMPARE(server.requestsFor(path).size() - requestsBefore, 9);
        }
        return;
    }
    if (options.value(0) == QLatin1String("--checksum")) { // kept, and both digests said
        QVERIFY(readFile(out) == file);
        QVERIFY2(errors.contains("Checksum mismatch") && errors.contains("expected md5 000"),
                 qPrintable(errors));
        return;
    }
    QVERIFY(!readFile(out).contains("not here") && !readFile(out).contains("<form"));
    if (path == "/secret.zip") {
        QVERIFY2(errors.contains("The server sent a web page, not the file"), qPrintable(errors));
        QVERIFY(!QFile::exists(out));
    }
}

bool TestFetchTool::run(QProcess &fetch, const QStringList &arguments,
                        const QProcessEnvironment &env)
{
    fetch.setProcessEnvironment(env);
    fetch.start(program, arguments);
    // The server lives in this process: keep its event loop turning while the program runs.
    return QTest::qWaitFor([&] { return fetch.state() == QProcess::NotRunning; }, 120000) &&
           fetch.exitStatus() == QProcess::NormalExit;
}

void TestFetchTool::certificates_data()
{
    QTest::addColumn<bool>("issued"); // by a throw-away authority, else self-signed
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("self-signed") << false << QString() << 1;
    QTest::newRow("self-signed, --insecure") << false << "--insecure" << 0;
    QTest::newRow("issued by an authority given with --cacert") << true << "--cacert" << 0;
}

void TestFetchTool::certificates()
{
    QFETCH(bool, issued);
    QFETCH(QString, option);
    QFETCH(int, exitCode);
    if (runningUnderWine())
        QSKIP(NoTlsServerUnderWine);
    TestCertificates certificates;
    TestHttpServer tls;
    QVERIFY(tls.useTls(issued ? certificates.issued() : certificates.selfSigned()));
    tls.setRoute("/f.bin", server.route("/data.bin"));
    QVERIFY(tls.start());
    const QString out = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + "/f.bin");
    QDir().mkpath(QFileInfo(out).path());
    QStringList arguments{tls.url("/f.bin").toString(), out};
    if (issued)
        arguments.prepend(certificates.authorityFile());
    if (!option.isEmpty())
        arguments.prepend(option);

    QProcess fetch;
    const bool ended = run(fetch, arguments);
    const QByteArray errors = fetch.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    QVERIFY2(fetch.exitCode() == exitCode, errors.constData());
    if (exitCode == 0) {
        QVERIFY(readFile(out) == file);
    } else {
        QVERIFY2(errors.contains("torvane-fetch: Certificate not trusted: The certificate is "
                                 "self-signed, and untrusted"),
                 errors.constData());
        QVERIFY(!QFile::exists(out));
        QVERIFY(tls.requests.isEmpty());
    }
}

void TestFetchTool::proxies_data()
{
    QTest::addColumn<QString>("proxy");  // tinyproxy or microsocks, run for the row
    QTest::addColumn<bool>("locked");    // the proxy lets in alice with s3cret alone
    QTest::addColumn<QString>("option"); // -x with @PORT@ for the proxy's port
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("refusal"); // the error of a run that must fail
    QTest::newRow("tinyproxy, every part") << "tinyproxy" << false << "http://127.0.0.1:@PORT@"
                                           << QByteArray("/data.bin") << false << QString();
    QTest::newRow("tinyproxy with a password, HTTPS through CONNECT")
        << "tinyproxy" << true << "alice:s3cret@127.0.0.1:@PORT@" << QByteArray("/data.bin") << true
        << QString();
    // The tool reads the password from its input, never from a command line.
    QTest::newRow("tinyproxy with a password, the media tool too")
        << "tinyproxy" << true << "http://alice:s3cret@127.0.0.1:@PORT@" << QByteArray("/v.mp4")
        << false << QString();
    QTest::newRow("tinyproxy without the password")
        << "tinyproxy" << true << "http://127.0.0.1:@PORT@" << QByteArray("/data.bin") << false
        << "The proxy refused the user name or password";
    QTest::newRow("microsocks with a password, names through the proxy")
        << "microsocks" << true << "socks5h://alice:s3cret@127.0.0.1:@PORT@"
        << QByteArray("/data.bin") << false << QString();
    QTest::newRow("microsocks refuses the password")
        << "microsocks" << true << "socks5://alice:wrong@127.0.0.1:@PORT@"
        << QByteArray("/data.bin") << false << "The proxy refused the user name or password";
}

// Every request goes through the proxy, byte-exact at the end; a refusal says why.
void TestFetchTool::proxies()
{
    QFETCH(QString, proxy);
    QFETCH(bool, locked);
    QFETCH(QString, option);
    QFETCH(QByteArray, path);
    QFETCH(bool, tls);
    QFETCH(QString, refusal);
    const bool media = path.endsWith(".mp4");
    if (media && video.isEmpty())
        QSKIP("no ffmpeg to make the sample video");
#ifdef Q_OS_WIN
    QSKIP("tinyproxy, microsocks and nginx are Linux programs, out of a Windows test's reach");
#endif
    LocalDaemon daemon;
    const QString user = locked ? "alice" : QString();
    const bool started = proxy == "tinyproxy" ? daemon.startTinyproxy(user, "s3cret")
                                              : daemon.startMicrosocks(user, "s3cret");
    QVERIFY2(started, qPrintable(daemon.error()));
    TestHttpServer target;
    if (tls)
        QVERIFY(target.useTls());
    target.setRoute(path, server.route(path));
    QVERIFY(target.start());

    const QString out = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + '/' +
                                     QString::fromLatin1(path.mid(1)));
    QDir().mkpath(QFileInfo(out).path());
    // socks5h: the proxy, not the program, resolves the link's host name.
    const bool remoteNames = option.startsWith("socks5h:");
    QUrl link = target.url(path);
    if (remoteNames)
        link.setHost("localhost");
    QStringList arguments{"-x", QString(option).replace("@PORT@", QString::number(daemon.port())),
                          link.toString(), out};
    if (tls)
        arguments.prepend("--insecure");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    QProcess fetch;
    QVERIFY(run(fetch, arguments, env));
    const QByteArray errors = fetch.readAllStandardError();
    if (!refusal.isEmpty()) {
        QCOMPARE(fetch.exitCode(), 1);
        QVERIFY2(errors.contains("torvane-fetch: " + refusal.toUtf8()), errors.constData());
        QVERIFY(target.requests.isEmpty());
        return;
    }
    QVERIFY2(fetch.exitCode() == 0, errors.constData());
    QVERIFY(readFile(out) == (media ? video : file));
    // Nothing reached the server but through the proxy: tinyproxy marks what it forwards (and
    // sees only a tunnel of HTTPS), microsocks tells each connection it made.
    const QByteArray log = daemon.log();
    if (proxy == "microsocks" || tls) {
        const QByteArray made = proxy == "microsocks"
                                    ? "connected to " + link.host().toUtf8() + ':' +
                                          QByteArray::number(target.serverPort())
                                    : QByteArray("Established connection to host \"127.0.0.1\"");
        QCOMPARE(log.count(made), target.connectionCount);
    } else {
        for (const TestHttpServer::Request &r : std::as_const(target.requests))
            QVERIFY2(r.headers.value("via").contains("tinyproxy"), r.path.constData());
    }
    if (!media) // the probe and the eight parts
        QVERIFY2(target.requests.size() >= 9, qPrintable(QString::number(target.requests.size())));
}

void TestFetchTool::logins_data()
{
    QTest::addColumn<QString>("by"); // nginx (Basic), or the in-process server
    QTest::addColumn<bool>("digest");
    QTest::addColumn<bool>("redirect"); // to another host, which asks for the same login
    QTest::addColumn<QString>("user");  // -u, none when empty
    QTest::addColumn<QString>("refusal");
    QTest::newRow("nginx, Basic") << "nginx" << false << false << "alice:s3cret" << QString();
    QTest::newRow("nginx, wrong password") << "nginx" << false << false << "alice:wrong"
                                           << "The user name or password was not accepted";
    QTest::newRow("nginx, no login given") << "nginx" << false << false << ""
                                           << "Login required";
    QTest::newRow("Digest") << "in-process" << true << false << "alice:s3cret" << QString();
    QTest::newRow("redirected to another host") << "in-process" << false << true << "alice:s3cret"
                                                << "Login required";
}

// Byte-exact after the login; a refusal says why; the login never reaches another host.
void TestFetchTool::logins()
{
    QFETCH(QString, by);
    QFETCH(bool, digest);
    QFETCH(bool, redirect);
    QFETCH(QString, user);
    QFETCH(QString, refusal);
    LocalDaemon nginx;
    TestHttpServer asking;
    TestHttpServer elsewhere;
    QUrl link;
    if (by == "nginx") {
#ifdef Q_OS_WIN
        QSKIP("tinyproxy, microsocks and nginx are Linux programs, out of a Windows test's reach");
#endif
        QVERIFY(QDir().mkpath(dir.filePath("www")) &&
                writeFile(dir.filePath("www/data.bin"), file));
        QVERIFY2(nginx.startNginx(dir.filePath("www"), "alice", "s3cret"),
                 qPrintable(nginx.error()));
        link = QUrl(QStringLiteral("http://127.0.0.1:%1/data.bin").arg(nginx.port()));
    } else {
        TestHttpServer::Route r = server.route("/data.bin");
        r.loginUser = "alice";
        r.loginPassword = "s3cret";
        r.digest = digest;
        if (redirect) {
            elsewhere.setRoute("/data.bin", r);
            QVERIFY(elsewhere.start());
            QUrl there = elsewhere.url("/data.bin");
            there.setHost("localhost"); // the same machine under another name
            r.redirectTo = there.toEncoded();
        }
        asking.setRoute("/data.bin", r);
        QVERIFY(asking.start());
        link = asking.url("/data.bin");
    }
    const QString out = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + "/data.bin");
    QDir().mkpath(QFileInfo(out).path());
    QStringList arguments{link.toString(), out};
    if (!user.isEmpty())
        arguments = QStringList{"-u", user} + arguments;
    QProcess fetch;
    QVERIFY(run(fetch, arguments));
    const QByteArray errors = fetch.readAllStandardError();
    if (redirect) {
        QVERIFY(!elsewhere.requests.isEmpty());
        for (const TestHttpServer::Request &r : std::as_const(elsewhere.requests))
            QVERIFY2(!r.headers.contains("authorization"), r.headers.value("authorization"));
    }
    if (!refusal.isEmpty()) {
        QCOMPARE(fetch.exitCode(), 1);
        QVERIFY2(errors.contains("torvane-fetch: " + refusal.toUtf8() + '\n'), errors.constData());
        QVERIFY(!QFile::exists(out) || QFileInfo(out).size() == 0);
        return;
    }
    QVERIFY2(fetch.exitCode() == 0, errors.constData());
    QVERIFY(readFile(out) == file);
}

// SIGKILL at several points of a throttled download, each time run again: every run continues
// from the checkpoint the killed one left and says so, the file ends byte-exact, and each kill
// costs at most about two seconds of transfer fetched twice.
void TestFetchTool::killedAndRunAgain()
{
    const int bytesPerTick = 1024;
    const double bytesPerSecond = 8 * bytesPerTick * 100.0;
    const TestHttpServer::Route r = throttled(1024 * 1024, bytesPerTick, 11);
    server.setRoute("/kill.bin", r);
    const QUrl url = server.url("/kill.bin");
    const QString out = dir.filePath("kill/kill.bin");
    const qint64 servedBefore = server.bytesServed;
    qint64 continuesFrom = -1;
    const QList<double> killPoints = {0.3, 0.6, 0.9}; // of the file served in all
    for (double point : killPoints) {
        QProcess fetch;
        fetch.start(program, {url.toString(), out});
        QVERIFY(QTest::qWaitFor(
            [&] { return server.bytesServed - servedBefore >= point * r.body.size(); }, 60000));
        QCOMPARE(fetch.state(), QProcess::Running);
        fetch.kill();
        QVERIFY(fetch.waitForFinished(10000));
        const QString said = QString::fromUtf8(fetch.readAllStandardError());
        if (continuesFrom >= 0)
            QVERIFY2(said.startsWith(QStringLiteral("torvane-fetch: resuming from %1 of %2 bytes")
                                         .arg(continuesFrom)
                                         .arg(r.body.size())),
                     qPrintable(said));
        continuesFrom = Checkpoint::read(out, url).downloadedBytes();
        QVERIFY(continuesFrom > 0);
    }
    QProcess fetch;
    QVERIFY(run(fetch, {url.toString(), out}));
    QCOMPARE(fetch.exitCode(), 0);
    QVERIFY(readFile(out) == r.body);
    QVERIFY(!QFile::exists(Checkpoint::pathFor(out)));
    const qint64 twice = server.bytesServed - servedBefore - r.body.size();
    qInfo("fetched twice after %d kills: %lld bytes (%.2f s of transfer)", int(killPoints.size()),
          twice, double(twice) / bytesPerSecond);
    QVERIFY(twice <= killPoints.size() * 2 * bytesPerSecond);
}

// The server goes away in the middle for two seconds, as a restart would: the tool says it waits
// and why, and finishes byte-exact on its own.
void TestFetchTool::outageIsWaitedOut()
{
    const TestHttpServer::Route r = throttled(256 * 1024, 2048, 14);
    server.setRoute("/outage.bin", r);
    server.goAwayAfterBytes(server.bytesServed + r.body.size() / 3, 2000);
    const QString out = dir.filePath("outage/outage.bin");
    QProcess fetch;
    QVERIFY(run(fetch, {"--retry-for", "60", server.url("/outage.bin").toString(), out}));
    const QString errors = QString::fromUtf8(fetch.readAllStandardError());
    QVERIFY2(fetch.exitCode() == 0 && readFile(out) == r.body, qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("Waiting for the server — retrying in ")) &&
                 errors.contains(QStringLiteral("Connection failed: Connection refused")),
             qPrintable(errors));
    QVERIFY2(!errors.contains("must only be called once"), qPrintable(errors));
}

QTEST_GUILESS_MAIN(TestFetchTool)
#include "tst_fetchtool.moc"
