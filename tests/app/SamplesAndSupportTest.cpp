// The sample pictures added to the list, their metadata and stable noise,
// and the feature-request link.
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <cmath>
#include <ctime>

#include "TestSupport.h"
#include "app/Support.h"
#include "core/CaptureInfo.h"
#include "imaging/codec/ImageSource.h"
#include "output/samples/SampleImages.h"

namespace velmora::apptest {

// Checks the sample pictures from the list down to their bytes, then the feature-request link. One
// test drives the model's add, remove and add-again path through the event loop. Two others call
// the sample maker directly, without a model, to read back metadata and compare two runs. The link
// test only takes the URL apart and opens nothing. The samples folder outlives a single test, so
// it is deleted before each one.
class SamplesAndSupportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function, so each starts without sample files from an
    // earlier one. The error code keeps a failed removal from throwing.
    void init() {
        std::error_code ignored;
        fs::remove_all(SampleImages::samplesFolder(), ignored);
    }

    void loadingTheSamplesAddsThemOnce() {
        ModelFixture f;
        AppModel& model = *f.model;
        model.loadSamples();
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);
        std::vector<std::string> names;
        for (const auto& item : model.items()) {
            names.push_back(item.name.toStdString());
            QCOMPARE(item.size, (PixelSize{400, 300}));
            QCOMPARE(fs::path(item.path).parent_path(), SampleImages::samplesFolder());
        }
        // The order counts as well as the names: the steps below rely on index 1 being "Sunset
        // cottage".
        QCOMPARE(names, (std::vector<std::string>{"Garden house", "Sunset cottage", "Evening hills"}));
        QCOMPARE(model.selection(), std::optional<QUuid>(model.items()[0].id));

        QSignalSpy itemsSpy(&model, &AppModel::itemsChanged);
        model.loadSamples();  // all three listed: nothing to add
        // Read before the event loop runs again: even a call that will add nothing counts as one
        // add in progress until it completes.
        QCOMPARE(model.adding(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);
        QCOMPARE(model.items().size(), size_t(3));
        QCOMPARE(itemsSpy.count(), 0);

        // A sample taken out of the list comes back from its existing file.
        const auto stamp = fs::last_write_time(model.items()[1].path);
        // The time stamp has to be read before this line, since afterwards index 1 is "Evening
        // hills". The restored sample is appended, so it is looked up at index 2.
        model.remove(model.items()[1].id);
        model.loadSamples();
        QTRY_COMPARE_WITH_TIMEOUT(model.items().size(), size_t(3), 30000);
        QCOMPARE(model.items()[2].name, QStringLiteral("Sunset cottage"));
        QCOMPARE(fs::last_write_time(model.items()[2].path), stamp);
    }

    void sampleZeroCarriesItsDateAndPlace() {
        const auto files = SampleImages::sampleFiles();
        QCOMPARE(files.size(), size_t(3));
        const auto source = ImageSource::open(files[0].string());
        QVERIFY(source.has_value());
        const auto properties = source->properties(0);
        QVERIFY(properties.has_value());

        std::tm expected{};
        // tm_year counts from 1900 and tm_mon from 0, so month 5 is June: 10 June 2026, 16:30.
        expected.tm_year = 2026 - 1900;
        expected.tm_mon = 5;
        expected.tm_mday = 10;
        expected.tm_hour = 16;
        expected.tm_min = 30;
        const auto date = Exporter::captureDate(*properties);
        QVERIFY(date.has_value());
        // timegm reads the fields as UTC, so the expected value does not shift with the time zone
        // of the machine.
        QCOMPARE(std::chrono::system_clock::to_time_t(*date), ::timegm(&expected));
        const auto place = Exporter::captureLocation(*properties);
        QVERIFY(place.has_value());
        QVERIFY(std::abs(place->latitude - 46.0) < 1e-6);
        QVERIFY(std::abs(place->longitude - 7.5) < 1e-6);
    }

    void theSamplesAreTheSameEveryTime() {
        TestFolder one;
        TestFolder two;
        // A second folder makes this run write its own files instead of finding those of the
        // first.
        const auto first = SampleImages::makeSampleFiles(one.path());
        const auto second = SampleImages::makeSampleFiles(two.path());
        QCOMPARE(first.size(), size_t(3));
        QCOMPARE(second.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) QVERIFY(readBytes(first[i]) == readBytes(second[i]));
    }

    void theFeatureRequestLink() {
        const QUrl url = Support::featureRequestURL();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), Support::supportAddress());
        QVERIFY(Support::supportAddress().contains('@'));
        const QString version = Support::applicationVersion();
        QVERIFY(!version.isEmpty());
        const QUrlQuery query(url);
        const auto items = query.queryItems(QUrl::FullyDecoded);
        // Exactly two items, subject before body; the checks below go by position.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].first, QStringLiteral("subject"));
        QCOMPARE(items[0].second, QStringLiteral("Velmora ") + version + QStringLiteral(": a feature I would like"));
        QCOMPARE(items[1].first, QStringLiteral("body"));
        QCOMPARE(items[1].second, QStringLiteral("What I would like Velmora to do:\n\n\n\n(Velmora ") + version +
                                      QStringLiteral(", Linux)"));
        // Line feeds and blanks travel percent-encoded.
        QVERIFY(url.toEncoded().contains("%0A%0A%0A%0A"));
        QVERIFY(!url.toEncoded().contains(' '));
    }
};

static SuiteRegistration<SamplesAndSupportTest> registration("SamplesAndSupportTest");

}  // namespace velmora::apptest

#include "SamplesAndSupportTest.moc"
