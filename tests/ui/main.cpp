// The user-interface tests: the real main window and its views, offscreen.
// Runs every suite, or the ones named as arguments (MainWindow, CompareView,
// Pieces, Desktop,
// SourceText); further arguments go to QTest.
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <map>
#include <memory>

#include "UiTestSupport.h"
#include "ui/UiStartup.h"

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

namespace velmora::uitest {
std::unique_ptr<QObject> makeMainWindowTest();
std::unique_ptr<QObject> makeCompareViewTest();
std::unique_ptr<QObject> makePiecesTest();
std::unique_ptr<QObject> makeDesktopTest();
std::unique_ptr<QObject> makeSourceTextTest();
}  // namespace velmora::uitest

int main(int argc, char* argv[]) {
    using namespace velmora::uitest;
    // Declared before the application, so the folder is removed only after the application is
    // gone.
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    // Must precede the application object, which reads these variables as it starts.
    prepareEnvironment(home);
    velmora::UiStartup::prepareProcess();
    QGuiApplication app(argc, argv);
    velmora::UiStartup::prepareApplication();

    const std::map<QString, std::function<std::unique_ptr<QObject>()>> suites = {
        {QStringLiteral("MainWindow"), makeMainWindowTest},
        {QStringLiteral("CompareView"), makeCompareViewTest},
        {QStringLiteral("Pieces"), makePiecesTest},
        {QStringLiteral("Desktop"), makeDesktopTest},
        {QStringLiteral("SourceText"), makeSourceTextTest},
    };
    QStringList chosen;
    // QTest expects the program name first, as in a normal argument list.
    QStringList qtestArguments{app.arguments().value(0)};
    for (const QString& argument : app.arguments().mid(1)) {
        // `MainWindow -v2` runs that one suite and hands `-v2` to QTest.
        if (suites.count(argument))
            chosen << argument;
        else
            qtestArguments << argument;
    }
    // The map is sorted, so a full run goes by name, from CompareView to SourceText.
    if (chosen.isEmpty())
        for (const auto& [name, _] : suites) chosen << name;

    int failures = 0;
    for (const QString& name : chosen) {
        auto suite = suites.at(name)();
        // A failing suite does not stop the ones after it.
        failures += QTest::qExec(suite.get(), qtestArguments);
    }
    // Reduced to 0 or 1 because an exit status keeps only eight bits: 256 failures would read as
    // success.
    return failures == 0 ? 0 : 1;
}
