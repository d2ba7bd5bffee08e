// Velmora, the desktop application: makes the one application model, starts
// the window and the AI model's download, and opens the files named on the command line as
// if they had been dropped onto the window.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "app/AppModel.h"
#include "app/BackgroundWork.h"
#include "app/LocalFile.h"
#include "app/Support.h"
#include "imaging/Imaging.h"
#include "imaging/codec/ImageDestination.h"
#include "output/TemporaryFiles.h"
#include "ui/AppBridge.h"
#include "ui/QuitGuard.h"
#include "ui/SceneDriver.h"
#include "ui/SingleInstance.h"
#include "ui/TerminationSignals.h"
#include "ui/UiStartup.h"

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

namespace {

// Whether the background work ended in time at quitting (see below).
bool backgroundIdle = true;

int runApplication(int argc, char* argv[]);

}  // namespace

int main(int argc, char* argv[]) {
    using namespace velmora;
    // Answered before anything needs a display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;  // names after it are pictures, even "--help"
        if (argument == "--version") {
            std::printf("velmora %s\n", qPrintable(Support::applicationVersion()));
            return 0;
        }
        if (argument == "-h" || argument == "--help") {
            std::printf("Usage: velmora [PICTURE\u2026]\n"
                        "Opens Velmora's window with the pictures or folders named, if any;\n"
                        "when Velmora already runs, they are added to its window.\n"
                        "  -h, --help     show this help\n"
                        "      --version  show the version\n"
                        "velmora-cli enhances pictures from the command line.\n");
            return 0;
        }
    }
    TerminationSignals::block();
    Imaging::initialize();  // before any thread of the application starts
    const int code = runApplication(argc, argv);
    // A stopped HEIC encode may still run on its own thread, or a worker
    // did not reach its next check in time: the process ends without the
    // static destructors their libraries still need.
    if (!backgroundIdle || ImageDestination::encodersRunning() > 0) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}

namespace {

int runApplication(int argc, char* argv[]) {
    using namespace velmora;
    UiStartup::prepareProcess();
    QGuiApplication app(argc, argv);
    UiStartup::prepareApplication();

    // A second launch gives its files to the running Velmora and is done.
    // Options begin with '-'; after "--" every argument is a file. The
    // arguments are read as the bytes given: a file name need not be UTF-8.
    QList<QUrl> files;
    bool onlyFiles = false;
    const QByteArray directory = QFile::encodeName(QDir::currentPath());
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!onlyFiles && argument == "--")
            onlyFiles = true;
        else if (onlyFiles || (!argument.startsWith('-') && !argument.isEmpty()))
            files.append(LocalFile::urlOfArgument(argument, directory));
    }
    const QString instanceName = SingleInstance::defaultName();
    if (instanceName.isEmpty())
        std::fprintf(stderr, "velmora: no private folder for the single-instance socket (XDG_RUNTIME_DIR is not "
                             "set or is shared); this window runs on its own\n");
    SingleInstance instance(instanceName);
    if (instance.handOver(files)) return 0;
    instance.listen();

    AppModel& model = AppModel::shared();
    AppBridge::setModel(&model);
    UiStartup::removeLeftovers();

    QQmlEngine engine;
    UiStartup::prepareEngine(engine);
    QString errors;
    QQuickWindow* window = UiStartup::loadMainWindow(engine, &errors);
    if (!window) {
        std::fprintf(stderr, "velmora: the window could not be made: %s\n", qPrintable(errors));
        return 1;
    }
    auto* guard = engine.singletonInstance<QuitGuard*>(qmlTypeId("Velmora", 1, 0, "QuitGuard"));
    if (guard) QObject::connect(guard, &QuitGuard::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // A logout or `kill` ends the event loop without asking (quit() would
    // close the window, whose quit guard asks while pictures are saved);
    // shutdown() below cancels the work, and a second signal ends the process
    // at once.
    TerminationSignals termination;
    QObject::connect(
        &termination, &TerminationSignals::quitRequested, &app,
        [](int signal) { QCoreApplication::exit(128 + signal); }, Qt::QueuedConnection);

    UiStartup::acceptLaunches(instance, *window, model);

    // When launching has finished: fetch the model if it is missing, and
    // open what the command line names.
    QTimer::singleShot(0, &model, [&model, files] {
        model.downloadModelIfNeeded();
        if (!files.isEmpty()) model.add(files);
    });

    SceneDriver::startFromEnvironment(engine, *window, model);

    const int code = app.exec();
    model.shutdown();
    // Every operation has been told to stop and ends at its next check (a
    // network layer, a tile, a file). Wait for them here: the pool itself is
    // a static that outlives some of oneDNN's and libvips' own, and a worker
    // still inside a convolution while those go crashes the process.
    backgroundIdle = backgroundPool().waitForDone(30000);
    TemporaryFiles::removeAll();
    delete window;
    return code;
}

}  // namespace
