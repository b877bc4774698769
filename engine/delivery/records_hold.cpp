/*
 * Keeps a rule from delivering while its records cannot be written. The hold flag and the
 * unwritten file-memory rows live in the rule's work lists, so they outlast each RecordsGuard.
 * remember() starts the hold when the file memory refuses rows. At a later scan, mayDeliver()
 * first writes the kept rows, then probes the journal's folder, and clears the hold only when both
 * succeed.
 */
#include "engine/delivery/records_hold.h"

#include "engine/stores/file_memory.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

namespace travesko::engine {

namespace {

const QString kHeld = QStringLiteral("Rule held: its records cannot be written, nothing is delivered until they can. ");
const QString kGoesOn = QStringLiteral("Rule goes on: its records can be written again");
const QString kFileMemoryNotWritten = QStringLiteral("Cannot write the file memory ");
// A journal of a few deliveries; a folder that takes it takes the journal.
constexpr qsizetype kProbeBytes = 4096;

} // namespace

RecordsGuard::RecordsGuard(const CycleContext &ctx, QString journal)
    : m_ctx(ctx)
    , m_journal(std::move(journal))
{
}

bool RecordsGuard::held() const { return m_ctx.work.recordsHold.held; }

void RecordsGuard::hold(const QString &why)
{
    RecordsHold &hold = m_ctx.work.recordsHold;
    // A second failure during a hold adds no line and no further error mark, so each hold is
    // announced once.
    if (hold.held)
        return;
    hold.held = true;
    m_ctx.markError();
    m_ctx.line(LineLevel::Result, kHeld + why);
}

bool RecordsGuard::remember(const std::vector<FileMemoryInsert> &rows)
{
    if (rows.empty())
        return true;
    RuleWorkLists &work = m_ctx.work;
    FileMemory *memory = m_ctx.stores.fileMemory();
    // A memory that is not open answers nothing and records nothing: that
    // was said when it failed to open.
    if (!memory || !memory->isOpen() || memory->insert(rows, m_ctx.s.FMLowerCase, work.fileMemoryInserts))
        return true;
    work.recordsHold.unrecorded.insert(work.recordsHold.unrecorded.end(), rows.begin(), rows.end());
    hold(kFileMemoryNotWritten + memory->fileName());
    return false;
}

bool RecordsGuard::journalWritable() const
{
    if (m_journal.isEmpty())
        return true;
    const QString probe = m_journal + QStringLiteral(".probe");
    QFile file(probe);
    const QByteArray bytes(kProbeBytes, '\0');
    // The probe has to be written in full and reach the disk through fdatasync, so a write that
    // only lands in a buffer does not count as success.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush() && ::fdatasync(file.handle()) == 0;
    file.close();
    // The probe file is removed whether or not the write succeeded.
    QFile::remove(probe);
    return written;
}

bool RecordsGuard::mayDeliver()
{
    RecordsHold &hold = m_ctx.work.recordsHold;
    if (!hold.held)
        return true;
    if (!hold.unrecorded.empty()) {
        FileMemory *memory = m_ctx.stores.fileMemory();
        // With no open memory the kept rows are cleared without being written, in line with
        // remember(), which records nothing in that case.
        if (memory && memory->isOpen()
            && !memory->insert(hold.unrecorded, m_ctx.s.FMLowerCase, m_ctx.work.fileMemoryInserts))
            return false;
        hold.unrecorded.clear();
    }
    // The rows are cleared before the journal probe, so a journal that still fails keeps the hold
    // without rows to write again.
    if (!journalWritable())
        return false;
    hold.held = false;
    m_ctx.line(LineLevel::Result, kGoesOn);
    return true;
}

} // namespace travesko::engine
