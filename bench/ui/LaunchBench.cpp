// Launch to the first drawn frame of the real application, several times:
// the time from starting the process to the window's first frame as the
// launcher sees it (until the application reports the frame) and as the
// process itself counts it. Goal: at most 1.5 s. Needs a display (Xvfb).
//
// Usage: velmora-ui-launch-bench [runs] (default 7)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "launch bench: no DISPLAY; run it through bench/ui/run (Xvfb)\n");
        return 2;
    }
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
    env.insert("TMPDIR", home.path());
    env.insert("VELMORA_PICTURES_DIR", home.path() + "/Pictures");
    env.insert("VELMORA_MODEL_DIR", home.path() + "/models");
    env.insert("VELMORA_MODEL_SOURCE", "file://" + home.path() + "/no-model.tgz");
    env.insert("VELMORA_UI_SCENE", "first-frame");

    std::vector<double> outside, inside;
    for (int run = 0; run < runs; ++run) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(VELMORA_APP_PATH), {});
        double seen = -1;
        QByteArray output;
        while (process.state() != QProcess::NotRunning || process.bytesAvailable()) {
            process.waitForReadyRead(20);
            output += process.readAllStandardOutput();
            const int at = output.indexOf("first-frame ");
            if (seen < 0 && at >= 0 && output.indexOf('\n', at) > at) {
                seen = double(clock.nsecsElapsed()) / 1e6;
                const int end = output.indexOf('\n', at);
                inside.push_back(output.mid(at + 12, end - at - 12).toDouble());
            }
            if (clock.elapsed() > 30000) break;
        }
        process.waitForFinished(10000);
        if (seen < 0) {
            std::fprintf(stderr, "launch bench: run %d showed no frame\n%s\n", run + 1,
                         process.readAllStandardError().constData());
            return 1;
        }
        outside.push_back(seen);
        std::printf("run %d: first frame after %.0f ms (the process counts %.0f ms)\n", run + 1, seen, inside.back());
    }
    // The first run also warms the disk cache; the median is the figure.
    std::sort(outside.begin(), outside.end());
    std::sort(inside.begin(), inside.end());
    const double median = outside[outside.size() / 2];
    std::printf("launch to first frame: median %.0f ms, best %.0f ms, worst %.0f ms (process's own count: median %.0f ms)\n",
                median, outside.front(), outside.back(), inside[inside.size() / 2]);
    std::printf("goal: at most 1500 ms — %s\n", median <= 1500 ? "met" : "NOT met");
    return 0;
}
