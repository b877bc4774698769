#pragma once
// Which destinations of the list one file goes to: load balancing (round
// robin per file or per input folder, or the destination holding the fewest
// files), and the destination memory's list of those that already have it.

#include "common/paths/locations.h"
#include "engine/scan/scan_cycle_context.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace travesko::engine {

// The selection switches as delivery uses them: balancing and preferred order
// are off when the destinations are expanded into their sub-folders.
struct SelectionOptions {
    bool loadBalancing = false;
    bool loadBalancingDir = false;
    bool intelligent = false;
    bool prefOrder = false;
};
SelectionOptions makeSelectionOptions(const RuleSettings &s);

// First and last index (0-based, inclusive) of the destinations to try.
struct DestinationRange {
    int first = 0;
    int last = -1;
};

// Load balancing for one file over `count` destinations, updating the rule's
// round-robin position (LBId), the folder of the last file (SubDirId) and the
// intelligent table. Without balancing, or with one destination, the whole
// list.
DestinationRange chooseDestinations(const CycleContext &ctx, const SelectionOptions &options,
    const std::vector<Location> &destinations, const QString &fileFolder);

// The next index after `index`, 0 after the last of `count`.
int nextDestinationIndex(int index, int count);

// A destination list as the destination memory stores it: 0-based positions,
// each followed by ";" ("0;2;").
class DestinationList {
public:
    DestinationList() = default;
    explicit DestinationList(QString text)
        : m_text(std::move(text))
    {
    }
    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    bool contains(int index) const;
    void append(int index);
    int count() const;
    void clear() { m_text.clear(); }

private:
    QString m_text;
};

} // namespace travesko::engine
