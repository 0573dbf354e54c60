#pragma once

#include <functional>
#include <vector>

#include "platform/SyntheticPointer.h"

namespace klipta {

// A pointer that records what it was asked to do; a test hooks the wheel to
// move its fake content.
class FakeSyntheticPointer final : public SyntheticPointer {
public:
    bool isAvailable() const override { return available; }
    std::optional<QPointF> position() override { return at; }
    void warp(const QPointF& point) override {
        warps.push_back(point);
        at = point;
    }
    void scrollVertically(int notches) override {
        scrolls.push_back(notches);
        if (onScroll) {
            onScroll(notches);
        }
    }

    bool available = true;
    std::optional<QPointF> at;
    std::vector<QPointF> warps;
    std::vector<int> scrolls;
    std::function<void(int)> onScroll;
};

}  // namespace klipta
