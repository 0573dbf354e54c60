/*
 * Runs a committed test network through the semantic provider and checks what comes out at
 * successive stages. A picture is padded to a square, the network's boxes are mapped back to
 * screen points, boxes that merely repeat the window are dropped, and the rest may be snapped onto
 * drawn edges. Provider::detect covers the path up to the raw boxes, Provider::candidates adds
 * filtering, refinement and reuse within a frame, and the pipeline tests show how failures surface
 * as diagnostics. Loaded models are cached outside the provider, so tests that depend on a fresh
 * load clear that cache first.
 */
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/CaptureTypes.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/model/OnnxSemanticProvider.h"
#include "smartselection/model/SemanticModel.h"
#include "smartselection/model/SemanticModelCache.h"
#include "smartselection/model/SemanticModelDescription.h"
#include "smartselection/wiring/DefaultRegistrations.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using Provider = smartselection::OnnxSemanticProvider;
using ProposalKind = smartselection::SemanticProposal::Kind;
using Role = smartselection::ShapeAuditor::Role;

// The committed test network: over any picture it finds, in its square input,
// a block at (0.2, 0.3)–(0.6, 0.7) "AXGroup" 0.9, a box in the band above a
// wide picture "AXButton" 0.8, the whole input "AXWindow" 0.7, and a weaker
// copy of the block that the suppression removes.
QString fixtureModel() {
    // The model is a folder: the tests below read model.onnx and model.json from inside it.
    return QStringLiteral(KLIPTA_SOURCE_DIR
                          "/tests/detectors/fixtures/ui-groups-detection.mlmodelc");
}

// A 300 × 200 pixel picture on a display at (1000, 500), 2 pixels per point:
// the square input is 300 pixels with a 50 pixel band above and below.
FrozenDisplaySnapshot widePicture() {
    QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(240, 240, 240));
    FrozenDisplaySnapshot snapshot;
    snapshot.displayID = 7;
    snapshot.frame = QRectF(1000, 500, 150, 100);
    snapshot.scale = 2;
    snapshot.image = image;
    return snapshot;
}

smartselection::Request requestFor(const FrozenDisplaySnapshot& snapshot, QUuid frame) {
    smartselection::Request request;
    request.frameID = frame;
    request.snapshots = {snapshot};
    // The scope equals the whole display, which is why a detection covering the full picture
    // counts as the window itself unless a test widens the scope.
    request.scope = snapshot.frame;
    return request;
}

Provider::Configuration plainConfiguration(double minimumConfidence = 0.25) {
    Provider::Configuration configuration;
    configuration.providerID = QStringLiteral("coreml.ui-groups");
    configuration.minimumConfidence = minimumConfidence;
    // Without refinement the candidates keep the rectangles the network gave, so they can be
    // compared with exact numbers.
    configuration.refinementEnabled = false;
    return configuration;
}

TEST(SmartSelectionSemanticModelTest, LetterboxPadsWithGreyAndPutsTheOddRowOnTop) {
    // 4 × 1 red picture into an 8 pixel input: side 4, 3 grey rows, 2 above.
    QImage image(4, 1, QImage::Format_RGB888);
    image.fill(Qt::red);
    // Padding is counted in source pixels and then doubled: 2 rows above become rows 0 to 3, the
    // picture becomes rows 4 and 5, and 1 row below becomes rows 6 and 7. Padding after scaling
    // would give 3 rows on both sides and put the picture on rows 3 and 4, so the rows checked
    // here tell the two orders apart.
    const QImage input = smartselection::SemanticModel::letterboxed(image, 8);
    ASSERT_EQ(input.size(), QSize(8, 8));
    const QColor grey(114, 114, 114);
    // Compares the full width, so grey leaking in at the left or right end of a picture row is
    // noticed too.
    const auto rowIs = [&](int y, QColor colour) {
        for (int x = 0; x < 8; ++x) {
            if (input.pixelColor(x, y) != colour) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(rowIs(0, grey));
    EXPECT_TRUE(rowIs(3, grey));
    EXPECT_TRUE(rowIs(4, Qt::red));
    EXPECT_TRUE(rowIs(5, Qt::red));
    EXPECT_TRUE(rowIs(6, grey));
    EXPECT_TRUE(rowIs(7, grey));

    // 1 × 4 tall: the odd column goes to the right.
    QImage tall(1, 4, QImage::Format_RGB888);
    tall.fill(Qt::blue);
    // Here 1 column of padding goes left and 2 go right; doubled, that is columns 0 and 1, then
    // blue in 2 and 3, then grey from column 4 on. The padding must match the one assumed when
    // boxes are mapped back, or they would shift sideways.
    const QImage side = smartselection::SemanticModel::letterboxed(tall, 8);
    EXPECT_EQ(side.pixelColor(1, 4), grey);
    EXPECT_EQ(side.pixelColor(2, 4), Qt::blue);
    EXPECT_EQ(side.pixelColor(3, 4), Qt::blue);
    EXPECT_EQ(side.pixelColor(4, 4), grey);
}

TEST(SmartSelectionSemanticModelTest, DetectionsMapFromTheLetterboxToTheScreen) {
    const auto model = smartselection::SemanticModel::load(fixtureModel());
    // The list is expected in falling order of confidence: the block at 0.9 comes before the
    // window at 0.7, and the checks below index it that way.
    const QList<Provider::RawDetection> detections = Provider::detect(widePicture(), *model, 0.25);
    // The band's box is clamped to nothing; the weaker copy is suppressed.
    ASSERT_EQ(detections.size(), 2);
    // Block: input x 60…180, y 90…210 → picture y 40…160 → points.
    EXPECT_EQ(detections[0].label, QStringLiteral("AXGroup"));
    EXPECT_NEAR(detections[0].confidence, 0.9, 1e-6);
    // Left is 60 / 2 + 1000 = 1030 and top is (90 - 50) / 2 + 500 = 520: the band is taken off
    // first, then pixels become points, then the display's origin is added. The sides are 120 / 2
    // = 60.
    EXPECT_NEAR(detections[0].rect.x(), 1030, 1e-3);
    EXPECT_NEAR(detections[0].rect.y(), 520, 1e-3);
    EXPECT_NEAR(detections[0].rect.width(), 60, 1e-3);
    EXPECT_NEAR(detections[0].rect.height(), 60, 1e-3);
    // The whole input is clamped to the whole picture.
    EXPECT_EQ(detections[1].label, QStringLiteral("AXWindow"));
    // The box is 300 pixels high in the input, but both 50 pixel bands are cut away, which leaves
    // 300 × 200 pixels or 150 × 100 points.
    EXPECT_NEAR(detections[1].rect.x(), 1000, 1e-3);
    EXPECT_NEAR(detections[1].rect.y(), 500, 1e-3);
    EXPECT_NEAR(detections[1].rect.width(), 150, 1e-3);
    EXPECT_NEAR(detections[1].rect.height(), 100, 1e-3);

    // A threshold above every score leaves nothing.
    EXPECT_TRUE(Provider::detect(widePicture(), *model, 2).isEmpty());
}

TEST(SmartSelectionSemanticProviderTest, FiltersTheWindowItselfAndRunsTheNetOncePerFrame) {
    // Drops a model that an earlier test in the same process may have left loaded, so this test
    // starts from a known state.
    smartselection::model::clearModelCache();
    Provider provider(fixtureModel(), plainConfiguration());
    const QUuid frame = QUuid::createUuid();
    // The same request, with the same frame ID, is passed again below; a new ID would count as a
    // new frame and could not show the reuse.
    const auto request = requestFor(widePicture(), frame);

    const auto first = provider.candidates(request, {});
    // The window-sized "AXWindow" covers the whole scope and is dropped.
    ASSERT_EQ(first.size(), 1);
    EXPECT_NEAR(first[0].rect.x(), 1030, 1e-3);
    EXPECT_EQ(first[0].source, smartselection::Candidate::Source::model);
    EXPECT_EQ(first[0].providerID, QStringLiteral("coreml.ui-groups"));
    EXPECT_EQ(first[0].corners, smartselection::Corners{});
    // Metrics describe the latest call to candidates, so they are read right after the call they
    // belong to.
    ASSERT_TRUE(provider.lastMetrics());
    EXPECT_GT(provider.lastMetrics()->inferenceMilliseconds, 0);
    // Counts the boxes after suppression but before the window filter, hence 2 here against the
    // single candidate returned.
    EXPECT_EQ(provider.lastMetrics()->rawDetectionCount, 2);

    // The same frame, picture and scope: the model does not run again.
    EXPECT_EQ(provider.candidates(request, {}), first);
    // A time of exactly 0 is how a reused result shows itself; the candidates alone would look the
    // same after a second run.
    EXPECT_EQ(provider.lastMetrics()->inferenceMilliseconds, 0);

    // After the frame ended it runs again.
    provider.didEndFrame(frame);
    provider.candidates(request, {});
    EXPECT_GT(provider.lastMetrics()->inferenceMilliseconds, 0);

    // With a wider scope the "AXWindow" box no longer is the window: kept.
    auto wider = request;
    // The scope is now 400 × 300 points and the box 150 × 100, an eighth of its area. The frame ID
    // stays the same, so this also shows that a result stored for one scope is not handed out for
    // another.
    wider.scope = QRectF(900, 400, 400, 300);
    EXPECT_EQ(provider.candidates(wider, {}).size(), 2);

    // A window seed that matches a detection takes it out.
    smartselection::Candidate window;
    // Exactly the block's rectangle in points. Of the two candidates kept by the wider scope, the
    // block goes and the "AXWindow" box stays.
    window.rect = QRectF(1030, 520, 60, 60);
    window.source = smartselection::Candidate::Source::window;
    wider.seeds = {window};
    EXPECT_EQ(provider.candidates(wider, {}).size(), 1);
}

TEST(SmartSelectionSemanticProviderTest, ConfidenceAboveEveryScoreGivesNothing) {
    // The threshold of 2 lies above the network's best score of 0.9, so no box gets past it, and
    // an empty result is a normal answer rather than a failure.
    Provider provider(fixtureModel(), plainConfiguration(2));
    EXPECT_TRUE(provider.candidates(requestFor(widePicture(), QUuid::createUuid()), {}).isEmpty());
}

TEST(SmartSelectionSemanticProviderTest, RefinementSnapsTheBlockOntoItsDrawnEdges) {
    // The picture holds a dark-bordered panel near the detected block.
    FrozenDisplaySnapshot snapshot = widePicture();
    {
        // The inner scope ends the painter before the snapshot is used, as an image should not be
        // read or passed on while it is still being painted.
        QPainter painter(&snapshot.image);
        // The panel spans pixels 64…180 by 44…160 and the detected block 60…180 by 40…160. Left
        // and top are thus 4 pixels, or 2 points, off. With a tolerance of 1 point the unrefined
        // box would fail the checks below, while right and bottom already fit and must not be
        // moved away.
        painter.fillRect(QRect(64, 44, 116, 116), QColor(60, 60, 60));
        painter.fillRect(QRect(66, 46, 112, 112), Qt::white);
    }
    Provider::Configuration configuration = plainConfiguration();
    configuration.refinementEnabled = true;
    Provider provider(fixtureModel(), configuration);
    const auto candidates = provider.candidates(requestFor(snapshot, QUuid::createUuid()), {});
    ASSERT_EQ(candidates.size(), 1);
    // The panel's outer edge in points: (1032, 522)–(1090, 580), within a point.
    EXPECT_NEAR(candidates[0].rect.left(), 1032, 1.0);
    EXPECT_NEAR(candidates[0].rect.top(), 522, 1.0);
    EXPECT_NEAR(candidates[0].rect.right(), 1090, 1.0);
    EXPECT_NEAR(candidates[0].rect.bottom(), 580, 1.0);
    // Set only when refinement produced the rectangle, so its presence shows that the box did not
    // just pass through.
    ASSERT_TRUE(candidates[0].boundsBeforeRefinement);
    // Either way of refining is accepted, but the one surviving candidate must be counted exactly
    // once.
    EXPECT_EQ(provider.lastMetrics()->snappedCount + provider.lastMetrics()->aggregatedCount, 1);
}

TEST(SmartSelectionSemanticProviderTest, ABrokenModelFailsItsRunWithoutCrashing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile network(fixtureModel() + QStringLiteral("/model.onnx"));
    ASSERT_TRUE(network.open(QIODevice::ReadOnly));
    const QByteArray bytes = network.readAll();
    QFile description(fixtureModel() + QStringLiteral("/model.json"));
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    const QByteArray json = description.readAll();

    struct Case {
        const char* name;
        QByteArray network;
        QByteArray json;
    };
    // The first two cases damage the network and keep a good description, and the third does the
    // reverse. In the last one both files can be read on their own and disagree only with each
    // other: a single label is listed for a network that reports several.
    const Case cases[] = {
        {"truncated network", bytes.left(bytes.size() / 2), json},
        {"garbage network", QByteArray(300, '\x07'), json},
        {"malformed description", bytes, "{\"inputSize\": "},
        {"description with another label count", bytes,
         "{\"inputSize\": 320, \"labels\": [\"AXWindow\"]}"},
    };
    for (const Case& c : cases) {
        // Each case must load its own files, so nothing loaded for an earlier case may be left
        // over.
        smartselection::model::clearModelCache();
        const QString path = folder.path() + QLatin1Char('/') + QLatin1String(c.name);
        test::writeFile(path + QStringLiteral("/model.onnx"), c.network);
        test::writeFile(path + QStringLiteral("/model.json"), c.json);

        // Through the pipeline the failure is a diagnostic of the provider.
        smartselection::ProviderRegistration registration;
        registration.id = QStringLiteral("coreml.ui-groups");
        registration.role = smartselection::ProviderRegistration::Role::ai;
        registration.source = smartselection::Candidate::Source::model;
        // The path is captured by value, so the factory owns its copy and does not depend on the
        // loop's variable when the pipeline calls it.
        registration.makeProvider = [path](Cancellation) {
            return std::make_shared<Provider>(path, plainConfiguration());
        };
        // The first list is empty and this is the sole registration, so exactly one diagnostic is
        // expected.
        smartselection::Pipeline pipeline({}, {registration});
        const smartselection::Analysis analysis = pipeline.assistance(
            QStringLiteral("coreml.ui-groups"), requestFor(widePicture(), QUuid::createUuid()));
        EXPECT_TRUE(analysis.candidates.isEmpty()) << c.name;
        // Asserted, not merely expected, because the next checks read element 0.
        ASSERT_EQ(analysis.diagnostics.size(), 1) << c.name;
        EXPECT_EQ(analysis.diagnostics[0].outcome.kind,
                  smartselection::ProviderDiagnostic::Outcome::Kind::failed)
            << c.name;
        EXPECT_FALSE(analysis.diagnostics[0].outcome.failure.isEmpty()) << c.name;
    }
}

TEST(SmartSelectionSemanticModelTest, RefusesNetworksThatReferToExternalData) {
    QFile network(fixtureModel() + QStringLiteral("/model.onnx"));
    ASSERT_TRUE(network.open(QIODevice::ReadOnly));
    const QByteArray bytes = network.readAll();
    // The intact fixture is the counterexample: without it, a function that refused everything
    // would pass this test.
    EXPECT_FALSE(smartselection::onnxModelRefersToExternalData(bytes.toStdString()));

    // A graph (field 7) with one initializer (field 5) whose data lies in
    // another file: data_location (field 14) = EXTERNAL, or external_data
    // (field 13) entries.
    const auto message = [](int field, const std::string& body) {
        // Writes one length-delimited protobuf field: the key is field × 8 + 2, so field 7 gives
        // 58, followed by the length and the body. Key and length take one byte each, which holds
        // for fields up to 15 and bodies up to 127 bytes; anything larger would need a multi-byte
        // varint.
        return std::string(1, char(field << 3 | 2)) + char(body.size()) + body;
    };
    // Wire type 0, a varint, so the key is 14 × 8 = 112 and no length follows, just the value 1.
    const std::string locationExternal = std::string(1, char(14 << 3)) + char(1);
    // One key and value pair as its own message: 2 + 8 bytes for the key, 2 + 5 for the value, so
    // the entry's length byte is 17.
    const std::string externalEntry = message(13, message(1, "location") + message(2, "w.bin"));
    // Messages are built from the inside out because each length counts the finished body: first
    // the tensor's content, then the initializer, then the graph.
    EXPECT_TRUE(
        smartselection::onnxModelRefersToExternalData(message(7, message(5, locationExternal))));
    EXPECT_TRUE(
        smartselection::onnxModelRefersToExternalData(message(7, message(5, externalEntry))));
    // The same inside a node attribute's tensor.
    EXPECT_TRUE(smartselection::onnxModelRefersToExternalData(
        message(7, message(1, message(5, message(5, externalEntry))))));
    // Truncated structure is refused as well.
    EXPECT_TRUE(
        smartselection::onnxModelRefersToExternalData(bytes.left(bytes.size() - 3).toStdString()));
}

TEST(SmartSelectionSemanticModelTest, DescriptionReaderAcceptsOnlyWellFormedDescriptions) {
    struct Case {
        const char* json;
        bool valid;
    };
    // The size and the labels are required, the other keys optional. The size must be a whole
    // number, with 640 accepted and 0 and 5000 refused; labels must be a non-empty list of
    // strings; a format or threshold that is given but not usable is refused rather than replaced
    // by a default. The top level must be an object.
    const Case cases[] = {
        {R"({"inputSize": 640, "labels": ["AXWindow"]})", true},
        {R"({"inputSize": 640, "labels": ["a"], "boxFormat": "cxcywh", "boxUnits": "pixels",
            "objectness": true, "transposed": true, "nmsThreshold": 0.5})",
         true},
        {R"({"labels": ["a"]})", false},
        {R"({"inputSize": 0, "labels": ["a"]})", false},
        {R"({"inputSize": 5000, "labels": ["a"]})", false},
        {R"({"inputSize": 64.5, "labels": ["a"]})", false},
        {R"({"inputSize": 64, "labels": []})", false},
        {R"({"inputSize": 64, "labels": [1]})", false},
        {R"({"inputSize": 64, "labels": ["a"], "boxFormat": "yxyx"})", false},
        {R"({"inputSize": 64, "labels": ["a"], "nmsThreshold": 2})", false},
        {R"([64])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a message from a refused description cannot be mistaken for one
        // about the next.
        std::string error;
        const auto description = smartselection::SemanticModelDescription::parse(c.json, &error);
        EXPECT_EQ(description.has_value(), c.valid) << c.json;
        // The error text is filled exactly when parsing fails, so callers can rely on having a
        // reason and on its absence after success.
        EXPECT_EQ(error.empty(), c.valid) << c.json;
    }
    // A parser that recursed once per bracket without a limit could exhaust the stack here; the
    // input has to be refused instead. The call also shows that the error pointer may be null.
    std::string deep(100000, '[');
    EXPECT_FALSE(smartselection::SemanticModelDescription::parse(deep, nullptr));
}

TEST(SmartSelectionSemanticProviderTest, LabelsChooseRefinementAndCornerRole) {
    // The two hints are independent: "AXToolbar" and an unknown label give the same pair, while
    // "AXTextArea" changes both. Matching respects case, so "axbutton" falls back to mixed and
    // generic like "ui" does.
    const std::tuple<const char*, ProposalKind, Role> cases[] = {
        {"AXSheet", ProposalKind::container, Role::window},
        {"AXPopover", ProposalKind::container, Role::window},
        {"AXWindow", ProposalKind::container, Role::window},
        {"AXTabGroup", ProposalKind::mixed, Role::tabGroup},
        {"AXOutline", ProposalKind::mixed, Role::sidebar},
        {"AXColumn", ProposalKind::mixed, Role::sidebar},
        {"AXSplitGroup", ProposalKind::mixed, Role::sidebar},
        {"AXToolbar", ProposalKind::mixed, Role::generic},
        {"AXTextArea", ProposalKind::content, Role::textArea},
        {"AXButton", ProposalKind::mixed, Role::button},
        {"axbutton", ProposalKind::mixed, Role::generic},
        {"ui", ProposalKind::mixed, Role::generic},
    };
    for (const auto& [label, kind, role] : cases) {
        EXPECT_EQ(Provider::semanticHints(QString::fromLatin1(label)), std::make_pair(kind, role))
            << label;
    }
}

TEST(SmartSelectionSemanticProviderTest, DefaultPipelineAsksForAModelOnlyWhenTheProviderIsMade) {
    QTemporaryDir data;
    // Points the data folder at an empty temporary one, so a model installed for the user running
    // the tests cannot be picked up.
    test::ScopedEnv dataHome("XDG_DATA_HOME", data.path().toUtf8());
    const BundleInfo bundle = BundleInfo::forRoot(data.path() + QStringLiteral("/bundle"));
    // Holds nothing but HOME, so no model path is given through this environment either.
    QProcessEnvironment none;
    none.insert(QStringLiteral("HOME"), data.path());

    const auto pipeline = smartselection::wiring::makeDefaultPipeline(none, bundle);
    // The provider is listed although no model exists: building the pipeline must not depend on
    // one, and the lack shows only once assistance is asked for.
    EXPECT_EQ(pipeline->registeredAIProviderIDs(), QStringList{QStringLiteral("coreml.ui-groups")});
    const auto missing = pipeline->assistance(QStringLiteral("coreml.ui-groups"),
                                              requestFor(widePicture(), QUuid::createUuid()));
    ASSERT_EQ(missing.diagnostics.size(), 1);
    EXPECT_EQ(missing.diagnostics[0].outcome.kind,
              smartselection::ProviderDiagnostic::Outcome::Kind::failed);
    // The text tells the user that the model is not downloaded and which setting starts the
    // download, so it has to reach the diagnostic intact. Other text may surround it.
    EXPECT_TRUE(missing.diagnostics[0].outcome.failure.contains(
        QStringLiteral("尚未下载本地语义模型，请在设置 → 实验室中开启智能选区以下载。")))
        << missing.diagnostics[0].outcome.failure.toStdString();

    // With the model named by the environment the same pipeline kind finds it.
    QProcessEnvironment withModel = none;
    // The only difference from the failing environment, so the success below is due to this
    // variable.
    withModel.insert(QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH"), fixtureModel());
    const auto found = smartselection::wiring::makeDefaultPipeline(withModel, bundle)
                           ->assistance(QStringLiteral("coreml.ui-groups"),
                                        requestFor(widePicture(), QUuid::createUuid()));
    ASSERT_EQ(found.diagnostics.size(), 1);
    EXPECT_EQ(found.diagnostics[0].outcome.kind,
              smartselection::ProviderDiagnostic::Outcome::Kind::success)
        << found.diagnostics[0].outcome.failure.toStdString();
}

}  // namespace
}  // namespace klipta
