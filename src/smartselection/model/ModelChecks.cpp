/*
 * Decides whether a model may be loaded here by having a separate probe try it first, and
 * remembers the answer in a JSON record. checkModel() looks the model up in that record and, when
 * nothing matches, runs the probe and stores its verdict; knownDamage() reads the record and never
 * probes. The probe path and the stop signal are process-wide state in checks(). stopChecks()
 * reaches a running probe through the token that quitToken() handed out, and allowChecks() arms a
 * new source after a stop.
 */
#include "smartselection/model/ModelChecks.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <vector>

#include <QDir>
#include <QFileInfo>

#include "core/AtomicFiles.h"
#include "core/BundleInfo.h"
#include "core/CaptureTypes.h"
#include "core/RegularFile.h"
#include "smartselection/model/ModelFiles.h"
#include "smartselection/model/ModelLocations.h"
#include "smartselection/model/ModelProbe.h"

namespace klipta::smartselection::model {

namespace {

using Json = nlohmann::json;
using Stamp = ModelFiles::Stamp;

constexpr qint64 kMaxRecordBytes = 256 * 1024;
// Enough for every model a user may switch between; the oldest go first.
constexpr std::size_t kMaxEntries = 16;

struct Entry {
    std::string folder;
    Stamp description;
    Stamp network;
    std::string digest;  // hex
    bool loads = false;
    std::string reason;
};

// `settings` is held only for moments but `running` for as long as a probe takes, which lets
// stopChecks() get through while a check runs. checkModel() takes `settings` while holding
// `running`; taking them in the opposite order would risk a deadlock.
struct Checks {
    std::mutex settings;
    std::optional<QString> probe;
    // Stopped when the application quits; replaced when checks are allowed
    // again.
    std::stop_source quitting;
    // Held through a whole check, probe run included: checks run one at a
    // time, and only they write the record.
    std::mutex running;
};

Checks& checks() {
    static Checks instance;
    return instance;
}

// Makes different spellings of one folder compare equal, such as "/m/a/../b/" and "/m/b". Links
// are not resolved, so a folder reached through a link has a key of its own.
std::string folderKey(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()).toStdString();
}

Json stampJson(const Stamp& stamp) {
    return {{"size", stamp.size}, {"modified", stamp.modified}};
}

std::optional<Stamp> stampFrom(const Json& json) {
    if (!json.is_object() || !json.contains("size") || !json.contains("modified") ||
        !json["size"].is_number_integer() || !json["modified"].is_number_integer()) {
        return std::nullopt;
    }
    return Stamp{json["size"].get<qint64>(), json["modified"].get<qint64>()};
}

// The record's entries; a missing or damaged record is an empty one (every
// model is then checked again, which is safe).
std::vector<Entry> readRecord() {
    const regularfile::ReadResult read = regularfile::read(checkRecordPath(), kMaxRecordBytes);
    if (!read.ok()) {
        return {};
    }
    // The false turns off exceptions: broken JSON comes back as a discarded value, which the next
    // test catches.
    const Json root = Json::parse(read.bytes.begin(), read.bytes.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("models") ||
        !root["models"].is_array()) {
        return {};
    }
    std::vector<Entry> entries;
    for (const Json& item : root["models"]) {
        if (!item.is_object()) {
            continue;
        }
        const auto text = [&](const char* key) -> std::optional<std::string> {
            const auto found = item.find(key);
            if (found == item.end() || !found->is_string()) {
                return std::nullopt;
            }
            return found->get<std::string>();
        };
        const auto folder = text("folder");
        const auto digest = text("sha256");
        const auto reason = text("reason");
        const auto description = stampFrom(item.value("description", Json()));
        const auto network = stampFrom(item.value("network", Json()));
        const auto loads = item.find("loads");
        // An unusable item is passed over alone and the others still count. A missing stamp
        // arrives here as nothing, because stampFrom() rejects the null value put in its place.
        // Only `reason` may be absent; it is then empty.
        if (!folder || !digest || !description || !network || loads == item.end() ||
            !loads->is_boolean()) {
            continue;
        }
        entries.push_back({*folder, *description, *network, *digest, loads->get<bool>(),
                           reason.value_or(std::string())});
        if (entries.size() == kMaxEntries) {
            break;
        }
    }
    return entries;
}

void writeRecord(const std::vector<Entry>& entries) {
    Json models = Json::array();
    for (const Entry& entry : entries) {
        models.push_back({{"folder", entry.folder},
                          {"description", stampJson(entry.description)},
                          {"network", stampJson(entry.network)},
                          {"sha256", entry.digest},
                          {"loads", entry.loads},
                          {"reason", entry.reason}});
    }
    const std::string text = Json{{"models", models}}.dump(2) + "\n";
    try {
        files::makePath(QFileInfo(checkRecordPath()).path());
        files::WriteOptions options;
        options.durable = false;
        options.replaceRegularFileOnly = true;
        files::writeAtomically(QByteArray::fromStdString(text), checkRecordPath(), options);
    } catch (const FileSystemError&) {
        // Unrecorded, the model is only checked again next time.
    }
}

QString reasonOf(const ProbeOutcome& outcome) {
    using Kind = ProbeOutcome::Kind;
    const QString detail = QString::fromStdString(outcome.detail);
    switch (outcome.kind) {
        case Kind::crashed:
            return QStringLiteral("读取模型时崩溃：") + detail;
        case Kind::timedOut:
            return QStringLiteral("读取模型超过 %1 秒仍未完成")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(kProbeTimeout).count());
        case Kind::refused:
            return QStringLiteral("模型无法读取：") + detail;
        case Kind::loaded:
        case Kind::notRun:
        case Kind::stopped:
            break;
    }
    return detail;
}

}  // namespace

QString checkRecordPath() {
    return modelsRootDirectory() + QStringLiteral("/checked-models.json");
}

void setProbeExecutable(const QString& path) {
    std::lock_guard lock(checks().settings);
    checks().probe = path;
}

QString probeExecutable() {
    std::lock_guard lock(checks().settings);
    // Unset and empty differ: unset means the default has yet to be worked out, which is then kept
    // for later calls, and empty means there is no probe.
    if (!checks().probe) {
        const BundleInfo bundle = BundleInfo::current();
        checks().probe =
            bundle.isBundle()
                ? bundle.rootPath() + QStringLiteral("/libexec/klipta/klipta-model-probe")
                : QString();
    }
    return *checks().probe;
}

void stopChecks() {
    std::lock_guard lock(checks().settings);
    checks().quitting.request_stop();
}

void allowChecks() {
    std::lock_guard lock(checks().settings);
    // A stop request cannot be taken back, so a fresh source is needed; tokens handed out before
    // stay stopped. With no request made the source is kept, so that a check under way still hears
    // a later stopChecks().
    if (checks().quitting.stop_requested()) {
        checks().quitting = std::stop_source();
    }
}

namespace {

std::stop_token quitToken() {
    std::lock_guard lock(checks().settings);
    return checks().quitting.get_token();
}

}  // namespace

QString damagedText(const QString& reason) {
    return QStringLiteral("本地语义模型已损坏，已停用（%1）。").arg(reason);
}

Verdict checkModel(const QString& folder, const ModelFiles& files) {
    const QString probe = probeExecutable();
    // Held from reading the record to writing it, so that two checks cannot overwrite each other's
    // entries. A second caller with the same model waits here and can then use the verdict just
    // recorded.
    std::lock_guard lock(checks().running);
    const std::string key = folderKey(folder);
    const std::string digest = files.digest().toHex().toStdString();
    std::vector<Entry> entries = readRecord();
    for (const Entry& entry : entries) {
        // The stamps must match as well as the digest, so a file whose stamp changed is probed
        // again even if its bytes did not. The new entry then carries the stamps that
        // knownDamage() compares.
        if (entry.folder == key && entry.digest == digest &&
            entry.description == files.descriptionStamp && entry.network == files.networkStamp) {
            return {entry.loads, QString::fromStdString(entry.reason)};
        }
    }
    // Nothing is recorded here, so the model is still probed once a probe is available.
    if (probe.isEmpty()) {
        return {true, {}};
    }
    // The probe gets the bytes already in `files`, not the folder, so the verdict holds for what
    // the caller has in memory even if the folder changes meanwhile. The views copy nothing;
    // `files` must stay alive during the call.
    const ProbeOutcome outcome = runProbe(
        QFile::encodeName(probe).toStdString(),
        std::string_view(files.description.constData(), std::size_t(files.description.size())),
        std::string_view(files.network.constData(), std::size_t(files.network.size())),
        kProbeTimeout, quitToken());
    if (outcome.kind == ProbeOutcome::Kind::notRun) {
        throw CaptureError(QStringLiteral("无法检查本地语义模型：") +
                           QString::fromStdString(outcome.detail));
    }
    // Ended because the application quits: the probe said nothing about the
    // model, and nothing is recorded.
    if (outcome.kind == ProbeOutcome::Kind::stopped) {
        throw CaptureError(QStringLiteral("Klipta 正在退出，未检查本地语义模型。"));
    }
    const bool loads = outcome.kind == ProbeOutcome::Kind::loaded;
    const QString reason = loads ? QString() : reasonOf(outcome);
    // Older verdicts on this folder go and the new one is put in front, so the list runs from the
    // newest check to the oldest. With 16 other folders recorded, the 17th entry, cut off below,
    // is the one checked longest ago.
    std::erase_if(entries, [&](const Entry& entry) { return entry.folder == key; });
    entries.insert(entries.begin(), {key, files.descriptionStamp, files.networkStamp, digest, loads,
                                     reason.toStdString()});
    if (entries.size() > kMaxEntries) {
        entries.resize(kMaxEntries);
    }
    writeRecord(entries);
    return {loads, reason};
}

std::optional<QString> knownDamage(const QString& folder) {
    const auto stamps = ModelFiles::stamps(folder);
    if (!stamps) {
        return std::nullopt;
    }
    // The record is replaced whole, so it reads consistently without waiting
    // for a check that runs.
    const std::string key = folderKey(folder);
    // The digest is left out because it would need the files' contents. A match that loads gives
    // nothing, just as no match does, so an empty result does not prove that the model was
    // checked.
    for (const Entry& entry : readRecord()) {
        if (entry.folder == key && entry.description == stamps->first &&
            entry.network == stamps->second) {
            if (entry.loads) {
                return std::nullopt;
            }
            return QString::fromStdString(entry.reason);
        }
    }
    return std::nullopt;
}

}  // namespace klipta::smartselection::model
