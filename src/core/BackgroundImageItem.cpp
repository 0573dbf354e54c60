/*
 * Turns the picture list into JSON bytes and back. Both directions depend on the same three member
 * names and on the id text form, so a change to one needs the matching change in the other.
 * Malformed input is reported through `complete`, while elements that do decode are still
 * returned.
 */
#include "core/BackgroundImageItem.h"

#include <nlohmann/json.hpp>

namespace klipta::backgroundimages {

namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// A missing member and one of another type both give nothing; an empty string counts as present.
std::optional<QString> stringMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get_ref<const std::string&>());
}

}  // namespace

QString idString(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseId(const QString& text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // fromString() returns the null id for malformed text too, so only the text tells a genuine
    // all-zero id from a failed parse.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) {
        return std::nullopt;
    }
    return id;
}

QByteArray encodeList(const QList<BackgroundImageItem>& items) {
    OrderedJson array = OrderedJson::array();
    for (const BackgroundImageItem& item : items) {
        // The ordered type keeps insertion order; plain Json would sort the keys, putting
        // displayName first.
        OrderedJson object = OrderedJson::object();
        object["id"] = idString(item.id).toStdString();
        object["fileName"] = item.fileName.toStdString();
        object["displayName"] = item.displayName.toStdString();
        array.push_back(std::move(object));
    }
    // With `replace`, invalid UTF-8 becomes U+FFFD instead of making dump() throw.
    return QByteArray::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

DecodedList decodeList(const QByteArray& data) {
    DecodedList result;
    // The final false makes a syntax error, or empty data, yield a discarded value rather than an
    // exception.
    const Json root = Json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (root.is_discarded() || !root.is_array()) {
        result.complete = false;
        return result;
    }
    for (const Json& element : root) {
        if (!element.is_object()) {
            result.complete = false;
            continue;
        }
        const auto idText = stringMember(element, "id");
        const auto fileName = stringMember(element, "fileName");
        const auto displayName = stringMember(element, "displayName");
        const auto id = idText ? parseId(*idText) : std::nullopt;
        // Repeated ids pass, and fileName is not compared with the id here.
        if (!id || !fileName || !displayName) {
            result.complete = false;
            continue;
        }
        result.items.append(BackgroundImageItem{*id, *fileName, *displayName});
    }
    return result;
}

}  // namespace klipta::backgroundimages
