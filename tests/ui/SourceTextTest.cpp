// The words users read come from the sources' string literals: none of them
// may name another platform's frameworks, settings pages or keys. Reads every
// C++ and QML source of the application and the command-line tool and checks
// the text inside quotes (comments are not read).
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace velmora::uitest {

namespace {

// The string literals of a C++ or QML text, comments skipped.
QStringList literals(const QString& text) {
    QStringList found;
    QString current;
    // A scanner with one character of lookahead, and `state` says what the current character
    // belongs to. Quotes count only in `code`, so those inside comments open nothing, and comment
    // marks inside a string are plain text.
    enum { code, line, block, string } state = code;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        switch (state) {
        case code:
            // An apostrophe right after a letter or digit opens no string, so a digit separator as
            // in 1'000 does not turn the code behind it into text.
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) state = line;
            else if (c == QLatin1Char('/') && next == QLatin1Char('*')) state = block;
            else if (c == QLatin1Char('"') || (c == QLatin1Char('\'') && !(i > 0 && text[i - 1].isLetterOrNumber()))) {
                state = string;
                quote = c;
                current.clear();
            }
            break;
        case line:
            if (c == QLatin1Char('\n')) state = code;
            break;
        case block:
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                state = code;
                // Steps over the closing slash, which could otherwise pair with the next character
                // as the start of a new comment.
                ++i;
            }
            break;
        case string:
            // An escape is kept as written, both characters, so an escaped quote does not end the
            // literal and `foreign` can look for the escape spelled out.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                current += c;
                current += text[++i];
            } else if (c == quote || c == QLatin1Char('\n')) {
                // A newline ends a literal too, so an unpaired quote spoils at most the rest of
                // its line.
                found << current;
                state = code;
            } else {
                current += c;
            }
            break;
        }
    }
    return found;
}

// Words of other platforms, also as the escapes the sources write (⌘ is
// U+2318).
const QRegularExpression foreign(QStringLiteral(
    "Core ?Image|\\bmacOS\\b|\\bMac ?OS\\b|\\biOS\\b|System (Settings|Preferences)|Privacy & Security|"
    "\\x{2318}|\\\\u2318|\\bFinder\\b|\\bCommand-[A-Z]|\\bPhotos library\\b|\\bto Photos\\b"));

}  // namespace

// The first slot proves the scanner and the pattern on fixed samples; the second relies on both
// for the real sources.
class SourceTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void literalsAreFoundAndCommentsSkipped() {
        const QString sample = QStringLiteral(
            "// \"Core Image\" in a comment\nauto a = \"first\"; /* \"second\" */ text: 'third'\n"
            "QStringLiteral(\"say \\\"hi\\\"\"); it's fine");
        QCOMPARE(literals(sample), (QStringList{QStringLiteral("first"), QStringLiteral("third"),
                                                 QStringLiteral("say \\\"hi\\\"")}));
        for (const char* bad : {"Core Image (Lanczos)", "allow it in System Settings", "Press \\u2318O", "macOS only",
                                "Saved to Photos."})
            QVERIFY2(foreign.match(QString::fromUtf8(bad)).hasMatch(), bad);
        for (const char* good : {"Lanczos", "Pictures \\u203A Velmora", "Add Photos\\u2026", "Choose photos"})
            QVERIFY2(!foreign.match(QString::fromUtf8(good)).hasMatch(), good);
    }

    void noUserTextNamesAnotherPlatform() {
        const QString root = QStringLiteral(VELMORA_SOURCE_DIR "/src");
        QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml"),
                                  QStringLiteral("*.desktop")},
                           QDir::Files, QDirIterator::Subdirectories);
        int read = 0;
        // Gathered over all files, so one failure lists every hit.
        QStringList offending;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            ++read;
            // Desktop entries do not quote their values, so the whole file is checked as one
            // string.
            const QStringList strings = file.fileName().endsWith(QLatin1String(".desktop")) ? QStringList{text}
                                                                                           : literals(text);
            for (const QString& s : strings)
                if (foreign.match(s).hasMatch()) offending << file.fileName().mid(root.size() + 1) + QStringLiteral(": ") + s;
        }
        // Guards against a wrong root: with no files found, `offending` would be empty and the
        // test would pass without checking anything.
        QVERIFY(read > 50);
        QVERIFY2(offending.isEmpty(), qPrintable(offending.join(QLatin1Char('\n'))));
    }
};

std::unique_ptr<QObject> makeSourceTextTest() { return std::make_unique<SourceTextTest>(); }

}  // namespace velmora::uitest

#include "SourceTextTest.moc"
