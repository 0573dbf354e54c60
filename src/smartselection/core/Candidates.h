#pragma once

#include <QList>
#include <QRectF>

#include "smartselection/interface/Candidate.h"

namespace klipta::smartselection::Candidates {

// Turns any mix of providers' candidates into the one list hover selection
// works on: drops malformed candidates and those outside `scope`, collapses
// duplicates to the most trustworthy member of each group (a dropped
// duplicate's content-viewport flag passes to the one kept) and orders the
// rest largest first, then by top edge, left edge and higher confidence.
// Pure; callable from any thread.
QList<Candidate> merge(const QList<Candidate>& candidates, const QRectF& scope);

}  // namespace klipta::smartselection::Candidates
