/*
 * Builds a mailto link for a feature request, with the subject and body filled in. The address and
 * version are compiled in from build definitions, and the build stops if either is absent.
 */
#include "app/Support.h"

#include <QUrlQuery>

#ifndef VELMORA_SUPPORT_EMAIL
#error "VELMORA_SUPPORT_EMAIL is set by the build"
#endif
#ifndef VELMORA_VERSION
#error "VELMORA_VERSION is set by the build"
#endif

namespace velmora::Support {

namespace {
// The platform named in the request's closing line.
constexpr const char* platformName = "Linux";
}  // namespace

// The definition has to be a quoted string literal, since QStringLiteral works on literals only.
QString supportAddress() { return QStringLiteral(VELMORA_SUPPORT_EMAIL); }

QString applicationVersion() { return QStringLiteral(VELMORA_VERSION); }

QUrl featureRequestURL() {
    const QString version = applicationVersion();
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportAddress());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Velmora ") + version +
                                                      QStringLiteral(": a feature I would like"));
    query.addQueryItem(QStringLiteral("body"), QStringLiteral("What I would like Velmora to do:\n\n\n\n(Velmora ") +
                                                   version + QStringLiteral(", ") +
                                                   QString::fromLatin1(platformName) + QStringLiteral(")"));
    url.setQuery(query);
    // If the full link is invalid, the plain address is used, losing the subject and body.
    if (!url.isValid()) return QUrl(QStringLiteral("mailto:") + supportAddress());
    return url;
}

}  // namespace velmora::Support
