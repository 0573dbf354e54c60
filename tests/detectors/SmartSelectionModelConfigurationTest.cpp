/*
 * Checks how the model settings are read from a process environment and which model folder gets
 * picked. The first three tests hand a purpose-built environment to one reading function each and
 * compare the result with a table; text that cannot be read falls back to 2000 ms or 0.25, and the
 * refiner stays on. The fixture tests move the user's data folder into a temporary folder through
 * XDG_DATA_HOME, lay out model folders step by step, and check what resolvedModelPath and
 * currentConfiguration make of them.
 */
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "smartselection/model/ModelConfiguration.h"
#include "smartselection/model/ModelLocations.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// Starts from an empty environment instead of the test process's own, so a variable set on the
// developer's machine cannot change a result. PATH is there as an unrelated entry beside the one
// under test.
QProcessEnvironment environmentWith(const QString& name, const QString& value) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin"));
    environment.insert(name, value);
    return environment;
}

// Writes the two files isValidModelDirectory asks for. Their contents are placeholders, which is
// enough because resolving a path does not load the network.
void makeModel(const QString& folder) {
    test::writeFile(folder + QStringLiteral("/model.onnx"), "net");
    test::writeFile(folder + QStringLiteral("/model.json"), "{}");
}

TEST(SmartSelectionModelConfigurationTest, AssistanceTimeoutAcceptsOnlyPlainSignedIntegers) {
    struct Case {
        const char* value;
        std::chrono::milliseconds expected;
    };
    // A value is taken whole or not at all: surrounding spaces, a fraction or a hex prefix give
    // the default of 2000 ms instead of a partly read number. Negative values pass through
    // unclamped, so "-5" is -5 ms. Both ends of the 64-bit range are accepted, while one step past
    // either gives the default rather than a saturated value.
    const Case cases[] = {
        {"1500", 1500ms},
        {"+1500", 1500ms},
        {"-5", -5ms},
        {"0", 0ms},
        {" 1500", 2000ms},
        {"1500 ", 2000ms},
        {"1.5", 2000ms},
        {"", 2000ms},
        {"+", 2000ms},
        {"0x10", 2000ms},
        {"9223372036854775807", std::chrono::milliseconds(INT64_MAX)},
        {"-9223372036854775808", std::chrono::milliseconds(INT64_MIN)},
        {"9223372036854775808", 2000ms},
        {"-9223372036854775809", 2000ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(smartselection::model::assistanceTimeout(environmentWith(
                      QStringLiteral("KLIPTA_SMART_SELECTION_AI_TIMEOUT_MS"), c.value)),
                  c.expected)
            << "value '" << c.value << "'";
    }
    // An absent variable gives the same default as an unreadable one.
    EXPECT_EQ(smartselection::model::assistanceTimeout(QProcessEnvironment()), 2000ms);
}

TEST(SmartSelectionModelConfigurationTest, MinimumConfidenceIsReadLikeStrtodInTheCLocale) {
    struct Case {
        const char* value;
        double expected;
    };
    // There is no clamping to 0..1, as "2" and "-1" come back unchanged. Leading white space is
    // refused, although strtod itself would skip it, and so is anything left over after the
    // number: "0,6" gives 0.25, not the 0 that reading up to the comma would yield.
    const Case cases[] = {
        {"0.6", 0.6},     {"2", 2.0},    {"+0.5", 0.5},  {"1e-1", 0.1},
        {"0x1p-2", 0.25}, {"abc", 0.25}, {" 0.6", 0.25}, {"0.6 ", 0.25},
        {"", 0.25},       {"0,6", 0.25}, {"-1", -1.0},   {"\t0.6", 0.25},
    };
    // A decimal comma in the user's locale must not change how the value reads.
    const char* oldLocale = setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    const std::string saved = oldLocale ? oldLocale : "C";
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(smartselection::model::minimumConfidence(environmentWith(
                             QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_CONF"), c.value)),
                         c.expected)
            << "value '" << c.value << "'";
    }
    // The locale belongs to the whole process, so later tests would inherit it if it were not put
    // back. The loop uses EXPECT, which does not return early, so a failed case still gets here.
    setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SmartSelectionModelConfigurationTest, RefinerIsOffOnlyForExactlyZero) {
    // The comparison is with the exact text, not a number or a truth word: "00", "0 " and "false"
    // all leave the refiner on.
    const std::pair<const char*, bool> cases[] = {{"0", false}, {"false", true}, {"00", true},
                                                  {"0 ", true}, {"", true},      {"1", true}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(smartselection::model::refinementEnabled(
                      environmentWith(QStringLiteral("KLIPTA_SMART_SELECTION_REFINER"), value)),
                  expected)
            << "value '" << value << "'";
    }
    EXPECT_TRUE(smartselection::model::refinementEnabled(QProcessEnvironment()));
}

// The model folder is found in the environment override, the downloaded copy
// and the application's own copy, in that order.
class SmartSelectionModelResolutionTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with an empty folder
    // path.
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        ASSERT_TRUE(bundleRoot_.isValid());
    }

    QString downloaded() const { return smartselection::model::downloadedModelDirectory(); }
    QString bundled() const {
        return bundle().modelsPath() + QStringLiteral("/ui-groups-detection.mlmodelc");
    }
    BundleInfo bundle() const { return BundleInfo::forRoot(bundleRoot_.path()); }

    QTemporaryDir data_;
    QTemporaryDir bundleRoot_;
    // Must stay below data_, because members are initialised in the order of declaration and this
    // one reads data_.path().
    test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().toUtf8()};
};

TEST_F(SmartSelectionModelResolutionTest, ModelsFolderIsBelowTheUsersDataFolder) {
    EXPECT_EQ(smartselection::model::modelsRootDirectory(),
              data_.path() + QStringLiteral("/Klipta/Models"));
    EXPECT_EQ(downloaded(),
              data_.path() + QStringLiteral("/Klipta/Models/ui-groups-detection.mlmodelc"));
}

TEST_F(SmartSelectionModelResolutionTest, AValidModelFolderHoldsTheNetworkAndItsDescription) {
    const QString folder = data_.path() + QStringLiteral("/m");
    EXPECT_FALSE(smartselection::model::isValidModelDirectory(folder));
    test::writeFile(folder + QStringLiteral("/model.onnx"), "net");
    EXPECT_FALSE(smartselection::model::isValidModelDirectory(folder));
    test::writeFile(folder + QStringLiteral("/model.json"), "{}");
    EXPECT_TRUE(smartselection::model::isValidModelDirectory(folder));

    // Carrying the expected folder name is not enough; a plain file there is refused.
    const QString plainFile = data_.path() + QStringLiteral("/ui-groups-detection.mlmodelc");
    test::writeFile(plainFile, "not a folder");
    EXPECT_FALSE(smartselection::model::isValidModelDirectory(plainFile));
}

TEST_F(SmartSelectionModelResolutionTest, DownloadedCopyComesBeforeTheApplicationsCopy) {
    const QProcessEnvironment none;
    // With neither copy present the result is an absent path and disabled assistance, not an
    // error.
    EXPECT_EQ(smartselection::model::resolvedModelPath(none, bundle()), std::nullopt);
    EXPECT_FALSE(smartselection::model::currentConfiguration(none, bundle()).aiAssistance.enabled);

    makeModel(bundled());
    EXPECT_EQ(smartselection::model::resolvedModelPath(none, bundle()), bundled());

    // The downloaded folder now exists but lacks model.json, so it must be passed over in favour
    // of the application's copy.
    test::writeFile(downloaded() + QStringLiteral("/model.onnx"), "incomplete");
    EXPECT_EQ(smartselection::model::resolvedModelPath(none, bundle()), bundled());
    makeModel(downloaded());
    EXPECT_EQ(smartselection::model::resolvedModelPath(none, bundle()), downloaded());

    // The environment names no model path here, so assistance is enabled by the downloaded copy
    // alone, and the 1500 ms must arrive in the configuration.
    const smartselection::Configuration configuration = smartselection::model::currentConfiguration(
        environmentWith(QStringLiteral("KLIPTA_SMART_SELECTION_AI_TIMEOUT_MS"),
                        QStringLiteral("1500")),
        bundle());
    EXPECT_TRUE(configuration.accessibilityEnabled);
    EXPECT_TRUE(configuration.visionEnabled);
    EXPECT_EQ(configuration.aiAssistance, smartselection::Configuration::AIAssistance::enabledWith(
                                              QStringLiteral("coreml.ui-groups"), 1500ms));
}

TEST_F(SmartSelectionModelResolutionTest, EnvironmentPathDecidesAlone) {
    // A valid downloaded copy is in place for all cases, so a wrong fall-through shows up as its
    // path where nullopt is expected.
    makeModel(downloaded());
    const QString elsewhere = data_.path() + QStringLiteral("/elsewhere");
    test::writeFile(elsewhere + QStringLiteral("/not-a-model"), "x");
    const QString home = QDir::homePath();

    struct Case {
        QString value;
        std::optional<QString> expected;
    };
    // Values are trimmed and "off" is matched in any case, so "  0 \n" switches the model off just
    // like "0". A lone "~" stands for the home folder.
    const Case cases[] = {
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("  0 \n"), std::nullopt},
        {QStringLiteral("OFF"), std::nullopt},
        {QStringLiteral("Off"), std::nullopt},
        // Something exists there: used, valid model or not.
        {elsewhere, elsewhere},
        {QStringLiteral(" ") + elsewhere + QStringLiteral("\t"), elsewhere},
        // Nothing there: no model, and the downloaded copy is not tried.
        {data_.path() + QStringLiteral("/missing"), std::nullopt},
        {QStringLiteral("~"), home},
        // Empty after trimming counts as absent.
        {QStringLiteral("   "), downloaded()},
    };
    for (const Case& c : cases) {
        const auto environment =
            environmentWith(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"), c.value);
        EXPECT_EQ(smartselection::model::resolvedModelPath(environment, bundle()), c.expected)
            << "value '" << c.value.toStdString() << "'";
        // Assistance follows the resolved path alone: the folder elsewhere holds no model files,
        // yet it counts as enabled.
        EXPECT_EQ(
            smartselection::model::currentConfiguration(environment, bundle()).aiAssistance.enabled,
            c.expected.has_value());
    }
}

}  // namespace
}  // namespace klipta
