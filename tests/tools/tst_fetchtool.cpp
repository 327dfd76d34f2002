// torvane-fetch run as a user or a benchmark runs it, each outcome checked on disk and by the
// exit code: media and login-bound files, digests, a speed limit, certificates, proxies, servers
// that ask for a login, an outage waited out, and runs killed on the way that a later run
// finishes byte-exact (the transfers themselves, a full disk among them, are the engine tests').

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
    void proxies_data();
    void proxies();
    void logins_data();
    void logins();
    void killedAndRunAgain();
    void outageIsWaitedOut();

private:
    // Runs the program to its end with the server's event loop turning, the media tool kept away
    // from the user's own configuration and cache; false if it hung.
    bool run(QProcess &fetch, const QStringList &arguments);
    // The output path for `name` in a folder of the current row.
    QString outPath(const QString &name);
    // Runs the program on `link` into `out` and checks the end as the user sees it: exit code 0
    // and `served` on disk, or exit code 1, "torvane-fetch: <refusal>" on stderr and nothing
    // written as the file.
    void fetchAndCheck(const QStringList &options, const QUrl &link, const QString &out,
                       const QByteArray &served, const QString &refusal);

    QString program;
    QTemporaryDir dir;
    TestHttpServer server;
    TestCertificates certificates;
    // The file over HTTPS, under a self-signed certificate and under one a throw-away authority
    // issued.
    TestHttpServer selfSigned;
    TestHttpServer issued;
    TestHttpServer elsewhere; // another host, where a redirect leads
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
    // Larger than the parts' read buffers can hold, as a proxy's connection must keep up with.
    TestHttpServer::Route large;
    large.body = TestHttpServer::randomBody(24 * 1024 * 1024 + 7, 6);
    server.setRoute("/large.bin", large);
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
    TestHttpServer::Route locked = route;
    locked.loginUser = "alice";
    locked.loginPassword = "s3cret";
    elsewhere.setRoute("/data.bin", locked);
    QVERIFY(elsewhere.start());
    QUrl there = elsewhere.url("/data.bin");
    there.setHost("localhost"); // the same machine under another name
    locked.redirectTo = there.toEncoded();
    server.setRoute("/away.bin", locked);
    locked.redirectTo.clear();
    locked.digest = true;
    server.setRoute("/digest-login.bin", locked);
    if (makeSampleMedia(dir.filePath("media"))) {
        video = readFile(dir.filePath("media/v.mp4"));
        serveMediaFolder(server, dir.filePath("media"), "/");
    }
    QVERIFY(server.start());
    QVERIFY(selfSigned.useTls(certificates.selfSigned()) && issued.useTls(certificates.issued()));
    for (TestHttpServer *tls : {&selfSigned, &issued}) {
        tls->setRoute("/data.bin", route);
        QVERIFY(tls->start());
    }
}

// What the command line adds to the engine's transfers: its options, what it says on stderr, the
// summary line and the exit code (0 only when the task ended done, status 2).
void TestFetchTool::fetch_data()
{
    QTest::addColumn<QString>("tls"); // the file from selfSigned or issued, else over plain HTTP
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");   // of the summary; -1: refused before it starts, no summary
    QTest::addColumn<QString>("said"); // on stderr
    QTest::addColumn<bool>("kept");    // the served bytes are on disk afterwards, else no file
    // The extension sends it to the media tool, which the program finds beside itself.
    QTest::newRow("video") << QString() << QByteArray("/v.mp4") << QStringList() << 2 << "" << true;
    QTest::newRow("behind a login, with the session")
        << QString() << QByteArray("/secret.zip")
        << QStringList{"--cookie",          "theme=dark; sid=s3cret", "--referer",
                       "http://page.test/", "--user-agent",           "TestBrowser/1.0"}
        << 2 << "" << true;
    // Nobody to ask: the login page is refused, not saved as the archive.
    QTest::newRow("behind a login, without it")
        << QString() << QByteArray("/secret.zip") << QStringList() << 3
        << "torvane-fetch: The server sent a web page, not the file" << false;
    // The server's digest and the user's: checked before the run counts as done; a mismatch
    // keeps the file and says both digests.
    QTest::newRow("digest from the server")
        << QString() << QByteArray("/digest.bin") << QStringList() << 2
        << "verified sha-256 (Repr-Digest)" << true;
    QTest::newRow("--checksum that does not match")
        << QString() << QByteArray("/data.bin")
        << QStringList{"--checksum", "md5:" + QString(32, '0')} << 3
        << "torvane-fetch: expected md5 000" << true;
    QTest::newRow("--checksum that is no digest")
        << QString() << QByteArray("/data.bin") << QStringList{"--checksum=sha256:0"} << -1
        << "torvane-fetch: --checksum: not sha256:HEX" << false;
    QTest::newRow("speed limit") << QString() << QByteArray("/data.bin")
                                 << QStringList{"--limit-rate", "1M"} << 2 << "" << true;
    QTest::newRow("rate that is no rate")
        << QString() << QByteArray("/data.bin") << QStringList{"--limit-rate=2X"} << -1
        << "torvane-fetch: --limit-rate: not a rate: 2X" << false;
    // -u answers the link's server (Basic from a real server in logins()), never another host a
    // redirect leads to.
    QTest::newRow("-u, Digest") << QString() << QByteArray("/digest-login.bin")
                                << QStringList{"-u", "alice:s3cret"} << 2 << "" << true;
    QTest::newRow("-u, redirected to another host")
        << QString() << QByteArray("/away.bin") << QStringList{"-u", "alice:s3cret"} << 3
        << "torvane-fetch: Login required\n"
        << false;
    // Certificates are verified, against the system's roots or those --cacert names, unless
    // --insecure says to take any.
    QTest::newRow("self-signed")
        << "selfSigned" << QByteArray("/data.bin") << QStringList() << 3
        << "torvane-fetch: Certificate not trusted: The certificate is self-signed, and untrusted"
        << false;
    QTest::newRow("self-signed, --insecure")
        << "selfSigned" << QByteArray("/data.bin") << QStringList{"--insecure"} << 2 << "" << true;
    QTest::newRow("issued by an authority given with --cacert")
        << "issued" << QByteArray("/data.bin")
        << QStringList{"--cacert", certificates.authorityFile()} << 2 << "" << true;
}

void TestFetchTool::fetch()
{
    QFETCH(QString, tls);
    QFETCH(QByteArray, path);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(bool, kept);
    const bool media = path.endsWith(".mp4");
    const QString toolDir = QFileInfo(QFileInfo(program).canonicalFilePath()).path();
    if (media && (video.isEmpty() || !QFileInfo(toolDir + "/core_engine.bin").isExecutable())) {
        // Required in CI and for an installed program, whose package links the media tool; not
        // under Wine, as Debian has no Windows build of either tool to give the Windows one.
        if ((qEnvironmentVariableIsSet("CI") || qEnvironmentVariableIsSet("TORVANE_FETCH")) &&
            !runningUnderWine())
            QFAIL("ffmpeg or the media tool beside the program is missing");
        QSKIP("no ffmpeg, or no media tool beside the program");
    }

    if (!tls.isEmpty() && runningUnderWine())
        QSKIP(NoTlsServerUnderWine);
    TestHttpServer &from = tls == "selfSigned" ? selfSigned : tls == "issued" ? issued : server;
    const QString out = outPath(QString::fromLatin1(path.mid(1)));
    QProcess fetch;
    const int requestsBefore = from.requestsFor(path).size();
    QVERIFY(run(fetch, options + QStringList{from.url(path).toString(), out}));
    const QString summary = QString::fromUtf8(fetch.readAllStandardOutput()).trimmed();
    // Windows ends the lines with CR LF.
    const QString errors = QString::fromUtf8(fetch.readAllStandardError().replace("\r\n", "\n"));
    QCOMPARE(fetch.exitCode(), status == 2 ? 0 : 1);
    QVERIFY2(errors.contains(said), qPrintable(errors));
    if (status < 0)
        QVERIFY(summary.isEmpty());
    else
        QVERIFY2(summary.endsWith(QStringLiteral(" status=") + QString::number(status)),
                 qPrintable(summary + '\n' + errors));
    if (kept)
        QVERIFY(readFile(out) == (media ? video : file));
    else
        QVERIFY(!QFile::exists(out));
    if (!kept && !tls.isEmpty()) // refused in the handshake, before a request
        QCOMPARE(from.requestsFor(path).size(), requestsBefore);
    if (path == "/away.bin") {
        QVERIFY(!elsewhere.requests.isEmpty());
        for (const TestHttpServer::Request &r : std::as_const(elsewhere.requests))
            QVERIFY2(!r.headers.contains("authorization"), r.headers.value("authorization"));
    }
    if (options.value(0) == QLatin1String("--limit-rate")) {
        // 1 MiB/s: never faster than the limit allows. The upper bound only catches a stall: a
        // busy machine, or Wine's slow start, takes its time.
        const double seconds = summary.section(" seconds=", 1).section(' ', 0, 0).toDouble();
        const double expected = double(file.size()) / (1024 * 1024);
        QVERIFY2(seconds > 0.95 * expected && seconds < 3 * expected, qPrintable(summary));
        // The probe and one request per part: what a part's connection holds back when the
        // server is done is still read, not asked for again.
        QCOMPARE(server.requestsFor(path).size() - requestsBefore, 9);
    }
}

bool TestFetchTool::run(QProcess &fetch, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    fetch.setProcessEnvironment(env);
    fetch.start(program, arguments);
    // The server lives in this process: keep its event loop turning while the program runs.
    return QTest::qWaitFor([&] { return fetch.state() == QProcess::NotRunning; }, 120000) &&
           fetch.exitStatus() == QProcess::NormalExit;
}

QString TestFetchTool::outPath(const QString &name)
{
    const QString out = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + '/' + name);
    QDir().mkpath(QFileInfo(out).path());
    return out;
}

void TestFetchTool::fetchAndCheck(const QStringList &options, const QUrl &link, const QString &out,
                                  const QByteArray &served, const QString &refusal)
{
    QProcess fetch;
    const bool ended = run(fetch, options + QStringList{link.toString(), out});
    const QByteArray errors = fetch.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    if (refusal.isEmpty()) {
        QVERIFY2(fetch.exitCode() == 0, errors.constData());
        QVERIFY(readFile(out) == served);
        return;
    }
    QCOMPARE(fetch.exitCode(), 1);
    QVERIFY2(errors.contains("torvane-fetch: " + refusal.toUtf8() + '\n'), errors.constData());
    QCOMPARE(QFileInfo(out).size(), 0);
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
        << QByteArray("/large.bin") << false << QString();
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

    // socks5h: the proxy, not the program, resolves the link's host name.
    QUrl link = target.url(path);
    if (option.startsWith("socks5h:"))
        link.setHost("localhost");
    QStringList options{"-x", QString(option).replace("@PORT@", QString::number(daemon.port()))};
    if (tls)
        options << "--insecure";
    QElapsedTimer clock;
    clock.start();
    fetchAndCheck(options, link, outPath(QString::fromLatin1(path.mid(1))),
                  media ? video : server.route(path).body, refusal);
    if (QTest::currentTestFailed())
        return;
    // A connection that stopped delivering is dropped only after the stall time (30 s).
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    if (!refusal.isEmpty()) {
        QVERIFY(target.requests.isEmpty());
        return;
    }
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
    QTest::addColumn<QString>("user"); // -u, none when empty
    QTest::addColumn<QString>("refusal");
    QTest::newRow("nginx, Basic") << "alice:s3cret" << QString();
    QTest::newRow("nginx, wrong password") << "alice:wrong"
                                           << "The user name or password was not accepted";
    QTest::newRow("nginx, no login given") << ""
                                           << "Login required";
}

// A real server's Basic login: byte-exact after it, and a refusal says why.
void TestFetchTool::logins()
{
    QFETCH(QString, user);
    QFETCH(QString, refusal);
#ifdef Q_OS_WIN
    QSKIP("tinyproxy, microsocks and nginx are Linux programs, out of a Windows test's reach");
#endif
    LocalDaemon nginx;
    QVERIFY(QDir().mkpath(dir.filePath("www")) && writeFile(dir.filePath("www/data.bin"), file));
    QVERIFY2(nginx.startNginx(dir.filePath("www"), "alice", "s3cret"), qPrintable(nginx.error()));
    fetchAndCheck(user.isEmpty() ? QStringList() : QStringList{"-u", user},
                  QUrl(QStringLiteral("http://127.0.0.1:%1/data.bin").arg(nginx.port())),
                  outPath("data.bin"), file, refusal);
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
