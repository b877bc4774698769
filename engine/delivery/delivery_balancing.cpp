/*
 * Chooses which destinations of the list one file tries, and keeps the destination memory's lists.
 * makeSelectionOptions turns the rule's settings into switches, and chooseDestinations applies
 * them. It reads and updates the rule's work lists (balancingIndex and balancingFolder), which
 * carry over from file to file, so the order in which files are handled decides where each one
 * goes. DestinationList keeps its positions as text.
 */
#include "engine/delivery/delivery_balancing.h"

#include "common/paths/paths.h"
#include "common/scan/load_balancing.h"
#include "engine/remote/rule_remotes.h"
#include "engine/reporting/log_texts.h"

namespace travesko::engine {

namespace {

// The rule's intelligent choice; LBIRecountMem counts the choices since the
// last count of the destinations.
void chooseIntelligent(const CycleContext &ctx, const std::vector<Location> &destinations, int &lbId)
{
    RuleRunState &run = ctx.state;
    // The stored count plus this choice; whatever getLBIntelligentId leaves in it is stored back
    // afterwards.
    int recountMem = run.balancingRecount.load() + 1;
    getLBIntelligentId(ctx.trace(QStringLiteral(" Step 12: ")), lbId, ctx.lbTable, destinations,
        ctx.s.LBIFilenameFilter, ctx.s.LBISubDir, ctx.s.LBIRecount, recountMem, ctx.remotes.fileCounters());
    run.balancingRecount = recountMem;
}

} // namespace

SelectionOptions makeSelectionOptions(const RuleSettings &s)
{
    SelectionOptions options;
    // Expanding into sub-folders leaves every switch off, so each file gets the whole list.
    if (s.OutputIncSubDir)
        return options;
    options.loadBalancing = s.LoadBalancing;
    options.loadBalancingDir = s.LoadBalancingDir;
    options.intelligent = s.LBIntelligent;
    options.prefOrder = s.PrefOrder;
    return options;
}

// With count 3: index 2 gives 0, index 0 gives 1, and a negative index gives 0.
int nextDestinationIndex(int index, int count) { return index + 1 >= count || index < 0 ? 0 : index + 1; }

DestinationRange chooseDestinations(const CycleContext &ctx, const SelectionOptions &options,
    const std::vector<Location> &destinations, const QString &fileFolder)
{
    const int count = int(destinations.size());
    DestinationRange range { 0, count - 1 };
    // With no destinations the range is {0, -1}, which holds no index.
    if (count <= 1)
        return range;
    RuleWorkLists &work = ctx.work;
    // The list may have changed since the last file (sub-folders come and go).
    if (work.balancingIndex < 0 || work.balancingIndex >= count)
        work.balancingIndex = 0;
    if (options.loadBalancing) {
        if (options.intelligent) {
            chooseIntelligent(ctx, destinations, work.balancingIndex);
            range = { work.balancingIndex, work.balancingIndex };
        } else {
            // The range takes the index before it advances, so with three destinations and a start
            // at 0 the files go to 0, 1, 2, 0.
            range = { work.balancingIndex, work.balancingIndex };
            work.balancingIndex = nextDestinationIndex(work.balancingIndex, count);
        }
    }
    if (options.loadBalancingDir) {
        // The index moves only when the input folder changes. The first folder, seen while
        // balancingFolder is still empty, keeps index 0.
        if (fileFolder != work.balancingFolder) {
            if (options.intelligent)
                chooseIntelligent(ctx, destinations, work.balancingIndex);
            else if (!work.balancingFolder.isEmpty())
                work.balancingIndex = nextDestinationIndex(work.balancingIndex, count);
            work.balancingFolder = fileFolder;
        }
        range = { work.balancingIndex, work.balancingIndex };
    }
    // An intelligent choice from a table of an older, longer list.
    if (range.first < 0 || range.first >= count)
        range = { 0, 0 };
    return range;
}

bool DestinationList::contains(int index) const { return isNumberInList(m_text, index); }

void DestinationList::append(int index) { m_text += QString::number(index) + u';'; }

int DestinationList::count() const { return countNumbersInList(m_text); }

} // namespace travesko::engine
