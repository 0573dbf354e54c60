/*
 * Turns environment variables and the model folders on disk into the settings of model-assisted
 * selection. The small parsers at the top report unusable text as nothing, and the public
 * functions answer that with their defaults. Resolving the model goes from the explicit path to
 * the downloaded copy and then to the bundled one, and the final configuration switches assistance
 * on from that result. No answer is kept between calls, so a later call sees files that have
 * appeared or gone since.
 */
#include "smartselection/model/ModelConfiguration.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include <QFileInfo>

#include "core/Places.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/model/ModelLocations.h"

namespace klipta::smartselection::model {

namespace {

const QString kModelPathVariable = QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_PATH");
const QString kTimeoutVariable = QStringLiteral("KLIPTA_SMART_SELECTION_AI_TIMEOUT_MS");
const QString kConfidenceVariable = QStringLiteral("KLIPTA_SMART_SELECTION_MODEL_CONF");
const QString kRefinerVariable = QStringLiteral("KLIPTA_SMART_SELECTION_REFINER");

// A variable that is set but empty comes back as an empty string, not as nothing, so each caller
// decides what an empty value means.
std::optional<QString> variable(const QProcessEnvironment& environment, const QString& name) {
    if (environment.isEmpty() || !environment.contains(name)) {
        return std::nullopt;
    }
    return environment.value(name);
}

QString expandingTilde(const QString& path) {
    if (path == QLatin1String("~")) {
        return places::homeDirectory();
    }
    // Keeps the slash by cutting just the first character: "~/m" becomes the home directory
    // followed by "/m". A form such as "~name/m" is returned unchanged.
    if (path.startsWith(QLatin1String("~/"))) {
        return places::homeDirectory() + path.mid(1);
    }
    return path;
}

// Signed decimal digits only, no white space, within 64 bits.
std::optional<std::int64_t> parseInteger(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    qsizetype i = 0;
    bool negative = false;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    if (i == bytes.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range includes the minimum.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. The minimum ends in
        // ...5808: with ...580 accumulated so far as a negative number, a further digit 8 gives a
        // bound of -...580 and passes, landing exactly on the minimum, while a 9 gives -...579 and
        // is refused.
        if (value < (kMin + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so 9223372036854775808 without a
        // minus sign is refused here instead of overflowing in the negation.
        if (value == kMin) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

std::optional<double> parseCDouble(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // strtod would skip leading white space by itself, and for empty text it would stop at the
    // start, which equals the end, and pass as 0. Both are therefore refused beforehand.
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes[0]))) {
        return std::nullopt;
    }
    // Made once and kept for the life of the process. Under a locale with a decimal comma, plain
    // strtod would stop at the point of "0.25" and the value would be refused.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (cLocale == locale_t(nullptr)) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<QString> resolvedModelPath(const QProcessEnvironment& environment,
                                         const BundleInfo& bundle) {
    if (const auto raw = variable(environment, kModelPathVariable)) {
        const QString value = raw->trimmed();
        if (!value.isEmpty()) {
            // From here on the variable settles the question: a path at which nothing exists gives
            // no model and does not fall back to the downloaded or bundled copy.
            if (value == QLatin1String("0") ||
                value.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
                return std::nullopt;
            }
            const QString path = expandingTilde(value);
            const QFileInfo info(path);
            if (info.exists()) {
                return path;
            }
            return std::nullopt;
        }
    }
    const QString downloaded = downloadedModelDirectory();
    if (isValidModelDirectory(downloaded)) {
        return downloaded;
    }
    if (!bundle.rootPath().isEmpty()) {
        const QString bundled =
            bundle.modelsPath() + QLatin1Char('/') + QLatin1String(kModelDirectoryName);
        if (isValidModelDirectory(bundled)) {
            return bundled;
        }
    }
    return std::nullopt;
}

std::chrono::milliseconds assistanceTimeout(const QProcessEnvironment& environment) {
    if (const auto raw = variable(environment, kTimeoutVariable)) {
        // The text is not trimmed, unlike the model path, so "500" gives 500 ms while "500 " gives
        // the default.
        if (const auto value = parseInteger(*raw)) {
            return std::chrono::milliseconds(*value);
        }
    }
    return kDefaultAssistanceTimeout;
}

double minimumConfidence(const QProcessEnvironment& environment) {
    if (const auto raw = variable(environment, kConfidenceVariable)) {
        if (const auto value = parseCDouble(*raw)) {
            return *value;
        }
    }
    return kDefaultMinimumConfidence;
}

bool refinementEnabled(const QProcessEnvironment& environment) {
    // An absent or empty variable and words such as "off" leave refinement on.
    const auto raw = variable(environment, kRefinerVariable);
    return !(raw && *raw == QLatin1String("0"));
}

Configuration currentConfiguration(const QProcessEnvironment& environment,
                                   const BundleInfo& bundle) {
    Configuration configuration;
    configuration.accessibilityEnabled = true;
    configuration.visionEnabled = true;
    // A model known to be damaged would only fail every assistance run.
    const auto path = resolvedModelPath(environment, bundle);
    // Without a usable model, aiAssistance keeps the value a new Configuration starts with.
    if (path && !knownDamage(*path)) {
        configuration.aiAssistance = Configuration::AIAssistance::enabledWith(
            QLatin1String(kProviderID), assistanceTimeout(environment));
    }
    return configuration;
}

}  // namespace klipta::smartselection::model
