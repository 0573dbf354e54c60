#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>

#include <QString>
#include <QStringView>

namespace klipta {

// One case of an enumeration whose raw string is stored (in the settings) or
// exchanged: the raw text is part of a stored format and must never change.
template <typename E>
struct RawCase {
    E value;
    const char16_t* raw;
};

// Specialise for each stored enumeration:
//
//   template <>
//   struct RawValues<Fruit> {
//       static constexpr std::array cases{RawCase<Fruit>{Fruit::apple, u"apple"}, ...};
//   };
//
// The table lists every case once, in case order; that order is the order of
// `allCases`, which pickers and menus show.
template <typename E>
struct RawValues;

template <typename E>
concept StoredEnum = std::is_enum_v<E> && requires {
    { RawValues<E>::cases.size() } -> std::convertible_to<std::size_t>;
    { RawValues<E>::cases[0].value } -> std::convertible_to<E>;
};

// The case whose raw string equals `raw` exactly (case and white space
// included), or nothing. Readers of stored values fall back to their default.
template <StoredEnum E>
std::optional<E> fromRaw(QStringView raw) {
    for (const RawCase<E>& c : RawValues<E>::cases) {
        if (raw == QStringView(c.raw)) {
            return c.value;
        }
    }
    return std::nullopt;
}

// The raw string of `value`; empty for a value outside the enumeration.
template <StoredEnum E>
QString rawValue(E value) {
    for (const RawCase<E>& c : RawValues<E>::cases) {
        if (c.value == value) {
            return QString::fromUtf16(c.raw);
        }
    }
    return QString();
}

// Every case, in case order.
template <StoredEnum E>
constexpr auto allCases() {
    constexpr auto& cases = RawValues<E>::cases;
    std::array<E, cases.size()> result{};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        result[i] = cases[i].value;
    }
    return result;
}

}  // namespace klipta
