/*
 * Imitates a search that has begun and never ends: prepareIfNeeded turns detection on, nothing
 * turns it off, and no candidate is offered.
 */
#pragma once

#include "smartselection/interface/SpotlightCandidateSource.h"

namespace klipta::test {

// A finder of spotlight candidates that, once asked, is still looking.
class SearchingSpotlight final : public smartselection::SpotlightCandidateSource {
public:
    using smartselection::SpotlightCandidateSource::SpotlightCandidateSource;
    std::optional<smartselection::Candidate> hoveredCandidate() const override {
        return std::nullopt;
    }
    void movePointer(const QPointF&) override {}
    void clearPointer() override {}
    void cycleCandidate(int) override {}
    void prepareIfNeeded(const QImage&, const QSizeF&, double) override {
        // Set before the signal, so a listener that calls isDetecting() in response already sees
        // true.
        searching_ = true;
        Q_EMIT isDetectingChanged();
    }
    bool isDetecting() const override { return searching_; }

private:
    bool searching_ = false;
};

}  // namespace klipta::test
