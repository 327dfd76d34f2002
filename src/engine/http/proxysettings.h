#pragma once

#include <QString>
#include <QStringList>

class QNetworkProxy;

// Which proxy downloads go through: the system's settings (the default; on Linux the http_proxy,
// https_proxy and no_proxy variables or the desktop's settings), none, or one given by hand.
//
// One choice holds for the whole program (current()): every request of every download and of the
// add dialog asks for it when it connects, so a change applies to the next connection, and the
// media tool is started with the same.
struct ProxySettings {
    enum class Mode { System, None, Manual };
    enum class Kind { Http, Socks5 };

    Mode mode = Mode::System;
    Kind kind = Kind::Http;
    QString host;
    int port = 0;
    QString user;
    QString password; // a secret: never written beside the other preferences
    // SOCKS5 only: host names are resolved by the proxy (curl's socks5h), so that the local name
    // server learns nothing; false resolves them here first (curl's socks5).
    bool remoteNames = true;
    // Hosts that are reached directly whatever the mode, as curl's --noproxy lists them: a name
    // also covers its subdomains, "*" covers every host.
    QStringList bypass;

    bool operator==(const ProxySettings &o) const
    {
        return mode == o.mode && kind == o.kind && host == o.host && port == o.port &&
               user == o.user && password == o.password && remoteNames == o.remoteNames &&
               bypass == o.bypass;
    }
    bool operator!=(const ProxySettings &o) const { return !(*this == o); }

    // The manual proxy as Qt uses it; meaningful only in Mode::Manual.
    QNetworkProxy manualProxy() const;
    // The manual proxy in curl's spelling ("socks5h://user:pass@host:port"), the user name and
    // password percent-encoded; empty unless in Mode::Manual.
    QString toUrl() const;
    // True when `host` is one of `bypass`.
    bool bypasses(const QString &host) const;

    // A manual proxy from curl's spelling: [scheme://][user[:password]@]host[:port], where the
    // scheme is http, socks5 or socks5h (http when none is given) and the port 1080 when none is
    // given. On a spelling it cannot take it returns Mode::System and sets `error`.
    static ProxySettings fromUrl(const QString &text, QString *error);
    // curl's --noproxy list: host names separated by commas.
    static QStringList bypassList(const QString &text);

    // The program's choice; System until set.
    static ProxySettings current();
    static void setCurrent(const ProxySettings &settings);
};
