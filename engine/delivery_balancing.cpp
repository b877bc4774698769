/*
 * Picks which of a rule's destinations a file goes to. MakeSelectionOptions turns the settings
 * into options, and ChooseDestinations returns a range of indices. The range is the whole list
 * unless load balancing narrows it to one index. The round-robin position and the last folder seen
 * live in the rule's work lists, so they carry over from file to file.
 */
#include "engine/delivery_balancing.h"

#include "common/load_balancing.h"
#include "common/paths.h"
#include "engine/log_texts.h"

namespace travesko::engine {

namespace {

// The rule's intelligent choice; LBIRecountMem counts the choices since the
// last count of the destinations.
void chooseIntelligent(const CycleContext &ctx, const QStringList &destinations, int &lbId)
{
    RuleRunState &run = ctx.rule.run();
    // The counter is handed over one higher, and whatever value it holds after the choice is
    // stored back.
    int recountMem = run.LBIRecountMem.load() + 1;
    GetLBIntelligentId(ctx.trace(log_text::kStep12), lbId, ctx.lbTable, destinations, ctx.s.LBIFilenameFilter,
        ctx.s.LBISubDir, ctx.s.LBIRecount, recountMem, ctx.hooks.remoteFileCounters(ctx.rule));
    run.LBIRecountMem = recountMem;
}

} // namespace

SelectionOptions MakeSelectionOptions(const RuleSettings &s)
{
    SelectionOptions options;
    // When sub-folders are included, the options stay as constructed, so no balancing narrows the
    // range.
    if (s.OutputIncSubDir)
        return options;
    options.loadBalancing = s.LoadBalancing;
    options.loadBalancingDir = s.LoadBalancingDir;
    options.intelligent = s.LBIntelligent;
    options.prefOrder = s.PrefOrder;
    return options;
}

// The index wraps around: with 3 destinations, 0 goes to 1, 1 to 2 and 2 to 0. A negative index
// restarts at 0.
int NextDestinationIndex(int index, int count) { return index + 1 >= count || index < 0 ? 0 : index + 1; }

DestinationRange ChooseDestinations(const CycleContext &ctx, const SelectionOptions &options,
    const QStringList &destinations, const QString &fileFolder)
{
    const int count = int(destinations.size());
    DestinationRange range { 0, count - 1 };
    if (count <= 1)
        return range;
    RuleWorkLists &work = ctx.rule.work();
    // The list may have changed since the last file (sub-folders come and go).
    if (work.LBId < 0 || work.LBId >= count)
        work.LBId = 0;
    if (options.loadBalancing) {
        if (options.intelligent) {
            chooseIntelligent(ctx, destinations, work.LBId);
            range = { work.LBId, work.LBId };
        } else {
            // Round robin: this file takes the current index, and the next file takes the one
            // after it.
            range = { work.LBId, work.LBId };
            work.LBId = NextDestinationIndex(work.LBId, count);
        }
    }
    if (options.loadBalancingDir) {
        // Per-folder balancing moves on only when the file's folder changes. The first folder,
        // while SubDirId is still empty, keeps the current index without advancing it.
        if (fileFolder != work.SubDirId) {
            if (options.intelligent)
                chooseIntelligent(ctx, destinations, work.LBId);
            else if (!work.SubDirId.isEmpty())
                work.LBId = NextDestinationIndex(work.LBId, count);
            work.SubDirId = fileFolder;
        }
        range = { work.LBId, work.LBId };
    }
    // An intelligent choice from a table of an older, longer list.
    if (range.first < 0 || range.first >= count)
        range = { 0, 0 };
    return range;
}

bool DestinationList::contains(int index) const { return IsNumberInList(m_text, index); }

void DestinationList::append(int index) { m_text += QString::number(index) + u';'; }

int DestinationList::count() const { return CountNumbersInList(m_text); }

} // namespace travesko::engine
