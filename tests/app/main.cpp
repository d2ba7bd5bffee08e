// Runs one test suite of the application model (or all of them) inside a
// QCoreApplication, with every folder the model touches inside one
// temporary root: the temporary directory, the model store, the picture
// library and the settings.
//
//   app_tests [Suite [QTest arguments…]]
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace velmora::apptest {
std::map<std::string, SuiteFactory>& suites();
}

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/velmora-app-tests-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    const std::string base = root.path().toStdString();
    for (const char* sub : {"tmp", "models", "pictures", "config"}) QDir().mkpath(root.path() + "/" + sub);
    ::setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    ::setenv("VELMORA_MODEL_DIR", (base + "/models").c_str(), 1);
    ::setenv("VELMORA_PICTURES_DIR", (base + "/pictures").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    ::unsetenv("VELMORA_MODEL_SOURCE");

    QCoreApplication app(argc, argv);
    auto& all = velmora::apptest::suites();

    if (argc >= 2 && argv[1][0] != '-') {
        auto it = all.find(argv[1]);
        if (it == all.end()) {
            std::fprintf(stderr, "no suite named %s\n", argv[1]);
            return 2;
        }
        auto suite = it->second();
        // QTest reads argv[0] as the program name: the suite's own name stands there.
        return QTest::qExec(suite.get(), argc - 1, argv + 1);
    }
    int failed = 0;
    for (const auto& [name, make] : all) {
        auto suite = make();
        failed += QTest::qExec(suite.get(), argc, argv) != 0;
    }
    return failed;
}
