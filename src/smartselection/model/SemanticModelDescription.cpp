/*
 * Vets the two parts of a model folder without running anything: the JSON text becomes a checked
 * description, and the ONNX bytes are walked for tensors whose data lies elsewhere. The parser
 * limits the nesting first, then applies the known keys in turn and stops at the first bad one,
 * leaving its reason in `error`. The scanner descends through the message fields listed as leading
 * to tensors, and treats bytes it cannot follow like external data. The two halves share no state,
 * and both work on views the caller must keep alive during the call.
 */
#include "smartselection/model/SemanticModelDescription.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/JsonNesting.h"

namespace klipta::smartselection {

namespace {

using Json = nlohmann::json;

constexpr int kMaxInputSize = 4096;
constexpr std::size_t kMaxLabels = 1000;
constexpr std::size_t kMaxLabelLength = 256;
constexpr int kMaxJsonDepth = 16;

// Returns false in every case, so a check can record its reason and refuse in one statement.
// `error` may be null.
bool fail(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return false;
}

}  // namespace

std::optional<SemanticModelDescription> SemanticModelDescription::parse(std::string_view text,
                                                                        std::string* error) {
    // Works on the raw text, before the JSON library builds anything from it.
    if (json::nestsDeeperThan(text, kMaxJsonDepth)) {
        fail(error, "model.json is nested too deeply");
        return std::nullopt;
    }
    // The last argument turns exceptions off; a syntax error then yields a discarded value, tested
    // next.
    const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        fail(error, "model.json is not a JSON object");
        return std::nullopt;
    }
    SemanticModelDescription description;
    // An absent key counts as success and leaves the default in place; a present one must pass
    // `apply`. The calls are chained with &&, so the first failure ends the reading and its reason
    // is not overwritten.
    const auto read = [&](const char* key, auto&& apply) -> bool {
        const auto found = root.find(key);
        return found == root.end() || apply(*found);
    };
    const bool ok = read("inputSize",
                         [&](const Json& v) {
                             // The type test comes first because get() throws on a value that is
                             // not a number. Reading 64 bits before the range test matters too:
                             // 4294967936 is refused here, while cut to 32 bits it would pass as
                             // 640. A value written as 640.0 is not an integer and is refused.
                             if (!v.is_number_integer() || v.get<std::int64_t>() < 1 ||
                                 v.get<std::int64_t>() > kMaxInputSize) {
                                 return fail(error, "inputSize must be an integer from 1 to 4096");
                             }
                             description.inputSize = int(v.get<std::int64_t>());
                             return true;
                         }) &&
                    read("labels",
                         [&](const Json& v) {
                             // Refusing an empty list gives the detection code at least one score
                             // column to read.
                             if (!v.is_array() || v.empty() || v.size() > kMaxLabels) {
                                 return fail(error, "labels must be a list of 1 to 1000 names");
                             }
                             for (const Json& label : v) {
                                 // The length counts UTF-8 bytes, not characters. get_ref is
                                 // reached for strings only, as it throws on other types.
                                 if (!label.is_string() ||
                                     label.get_ref<const std::string&>().size() > kMaxLabelLength) {
                                     return fail(error, "every label must be a short string");
                                 }
                                 description.labels.push_back(label.get<std::string>());
                             }
                             return true;
                         }) &&
                    read("boxFormat",
                         [&](const Json& v) {
                             // Comparing a value of another type with a string is simply false, so
                             // a number or null ends in the error branch.
                             if (v == "xyxy") {
                                 description.boxFormat = BoxFormat::xyxy;
                             } else if (v == "cxcywh") {
                                 description.boxFormat = BoxFormat::cxcywh;
                             } else {
                                 return fail(error, "boxFormat must be \"xyxy\" or \"cxcywh\"");
                             }
                             return true;
                         }) &&
                    read("boxUnits",
                         [&](const Json& v) {
                             if (v == "normalized" || v == "pixels") {
                                 description.normalizedBoxes = v == "normalized";
                                 return true;
                             }
                             return fail(error, "boxUnits must be \"normalized\" or \"pixels\"");
                         }) &&
                    read("objectness",
                         [&](const Json& v) {
                             if (!v.is_boolean()) {
                                 return fail(error, "objectness must be true or false");
                             }
                             description.objectness = v.get<bool>();
                             return true;
                         }) &&
                    read("transposed",
                         [&](const Json& v) {
                             if (!v.is_boolean()) {
                                 return fail(error, "transposed must be true or false");
                             }
                             description.transposed = v.get<bool>();
                             return true;
                         }) &&
                    read("nmsThreshold", [&](const Json& v) {
                        // Both ends are allowed: at 0 any overlap between boxes of one label drops
                        // the weaker, and at 1 suppression is in effect off.
                        if (!v.is_number() || !std::isfinite(v.get<double>()) ||
                            v.get<double>() < 0 || v.get<double>() > 1) {
                            return fail(error, "nmsThreshold must be a number from 0 to 1");
                        }
                        description.nmsThreshold = v.get<double>();
                        return true;
                    });
    if (!ok) {
        return std::nullopt;
    }
    // Zero can only mean that the key was absent, since a present value below 1 has already been
    // refused. The same holds for the empty label list below.
    if (description.inputSize == 0) {
        fail(error, "inputSize is missing");
        return std::nullopt;
    }
    if (description.labels.empty()) {
        fail(error, "labels are missing");
        return std::nullopt;
    }
    return description;
}

namespace {

// The messages of the ONNX format that can hold tensors, and the fields that
// lead to them.
enum class Message { model, graph, node, attribute, function, training, sparse, tensor };

// Holds no state: each call reads its own slice of the bytes, with `at` as the position of the
// next unread one.
class ProtobufScanner {
public:
    // False when the bytes are no well-formed message of that kind, or when a
    // tensor in it keeps its data elsewhere.
    bool clean(std::string_view bytes, Message message, int depth) {
        // Graphs, nodes and attributes can contain one another, so without this limit the input
        // would decide how deep the recursion goes. The model itself is depth 0.
        if (depth > 64) {
            return false;
        }
        std::size_t at = 0;
        while (at < bytes.size()) {
            std::uint64_t key = 0;
            if (!varint(bytes, at, key)) {
                return false;
            }
            // A key holds the wire type in its low three bits and the field number above them:
            // 0x70 is field 14 of type 0, and 0x6A is field 13 of type 2.
            const std::uint64_t field = key >> 3;
            switch (key & 7) {
                case 0: {
                    std::uint64_t value = 0;
                    if (!varint(bytes, at, value)) {
                        return false;
                    }
                    // TensorProto.data_location = EXTERNAL
                    if (message == Message::tensor && field == 14 && value == 1) {
                        return false;
                    }
                    break;
                }
                case 1:
                    // Tests what is left instead of `at + 8`; `at` never passes the end, so the
                    // subtraction cannot wrap.
                    if (bytes.size() - at < 8) {
                        return false;
                    }
                    at += 8;
                    break;
                case 5:
                    if (bytes.size() - at < 4) {
                        return false;
                    }
                    at += 4;
                    break;
                case 2: {
                    std::uint64_t length = 0;
                    // The length comes from the input and can be close to 2^64, where `at +
                    // length` would wrap and pass a naive test.
                    if (!varint(bytes, at, length) || length > bytes.size() - at) {
                        return false;
                    }
                    // The child sees only its own slice, so a malformed one cannot read on into
                    // the field that follows it.
                    const std::string_view inner = bytes.substr(at, length);
                    at += length;
                    // TensorProto.external_data
                    if (message == Message::tensor && field == 13) {
                        return false;
                    }
                    // A field without a child kind, such as a name or raw weights, is stepped over
                    // unread; only its length has been checked.
                    if (const auto child = childOf(message, field);
                        child && !clean(inner, *child, depth + 1)) {
                        return false;
                    }
                    break;
                }
                // The remaining wire types, including the old group markers 3 and 4, are refused.
                default:
                    return false;
            }
        }
        // Reached only when the last field ended exactly at the end of the slice. An empty message
        // passes as well.
        return true;
    }

private:
    // Seven bits per byte, lowest group first, with the high bit set while more follow: 0xAC 0x02
    // is 44 + (2 << 7) = 300. Fails when the bytes run out or a tenth byte still asks for more;
    // `at` has then moved, so the caller has to give up.
    static bool varint(std::string_view bytes, std::size_t& at, std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= bytes.size()) {
                return false;
            }
            const auto byte = static_cast<std::uint8_t>(bytes[at++]);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) {
                return true;
            }
        }
        return false;
    }

    // Field numbers have a meaning only within their message: 5 is a tensor in a graph or an
    // attribute, but an attribute in a node. A field left out here is skipped, and a tensor
    // beneath it would go unseen, so the table has to cover each path to a tensor.
    static std::optional<Message> childOf(Message message, std::uint64_t field) {
        switch (message) {
            case Message::model:
                if (field == 7)
                    return Message::graph;
                if (field == 20)
                    return Message::training;
                if (field == 25)
                    return Message::function;
                break;
            case Message::training:
                if (field == 1 || field == 2)
                    return Message::graph;
                break;
            case Message::graph:
                if (field == 1)
                    return Message::node;
                if (field == 5)
                    return Message::tensor;
                if (field == 15)
                    return Message::sparse;
                break;
            case Message::node:
                if (field == 5)
                    return Message::attribute;
                break;
            // Attributes can hold one value or a list of each kind, hence the pairs. Their graphs,
            // the bodies of control-flow operators, are what makes the scan recursive.
            case Message::attribute:
                if (field == 5 || field == 10)
                    return Message::tensor;
                if (field == 6 || field == 11)
                    return Message::graph;
                if (field == 22 || field == 23)
                    return Message::sparse;
                break;
            case Message::function:
                if (field == 7)
                    return Message::node;
                if (field == 11)
                    return Message::attribute;
                break;
            case Message::sparse:
                if (field == 1 || field == 2)
                    return Message::tensor;
                break;
            // The end of each path: the fields that matter in a tensor are tested in `clean`
            // itself.
            case Message::tensor:
                break;
        }
        return std::nullopt;
    }
};

}  // namespace

// Errs towards true: a truncated file is reported just like one with external data, and the caller
// cannot tell the two apart.
bool onnxModelRefersToExternalData(std::string_view bytes) {
    return !ProtobufScanner().clean(bytes, Message::model, 0);
}

}  // namespace klipta::smartselection
