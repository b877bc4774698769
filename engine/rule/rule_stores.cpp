/*
 * Makes, sets up and closes the four stores of one rule; setTrace, setGiveUp and close skip any
 * store that create has not made yet.
 */
#include "engine/rule/rule_stores.h"

namespace travesko::engine {

void RuleStores::create(const RuleDataFiles &files, const LogFunction &log)
{
    // Calling create again destroys the stores made before and puts new ones in their place.
    m_fileMemory = std::make_unique<FileMemory>(files.FileMemName, log);
    m_destinationMemory = std::make_unique<DestMemory>(files.DestMemName, log);
    m_fileRenames = std::make_unique<RenameTable>(RenameTableFiles { files.RegExAFileName, files.RegExWFileName }, log);
    m_folderRenames = std::make_unique<RenameTable>(RenameTableFiles { files.RegExADirName, files.RegExWDirName }, log);
}

void RuleStores::setTrace(const Trace &trace)
{
    if (m_fileMemory)
        m_fileMemory->setTrace(trace);
    if (m_destinationMemory)
        m_destinationMemory->setTrace(trace);
    if (m_fileRenames)
        m_fileRenames->setTrace(trace);
    if (m_folderRenames)
        m_folderRenames->setTrace(trace);
}

void RuleStores::setGiveUp(const GiveUpCheck &giveUp)
{
    // Only the two memories take the give-up check; the rename tables get none.
    if (m_fileMemory)
        m_fileMemory->setGiveUp(giveUp);
    if (m_destinationMemory)
        m_destinationMemory->setGiveUp(giveUp);
}

void RuleStores::close()
{
    // Each step closes what exists; nothing it meets may escape a destructor.
    const auto guarded = [](const auto &step) {
        try {
            step();
        } catch (...) {
        }
    };
    // The rename tables close before the memories; as two separate steps, a throw among the tables
    // still lets the memories close, though within a step it skips the store after it.
    guarded([&] {
        if (m_folderRenames)
            m_folderRenames->close();
        if (m_fileRenames)
            m_fileRenames->close();
    });
    guarded([&] {
        if (m_fileMemory)
            m_fileMemory->close();
        if (m_destinationMemory)
            m_destinationMemory->close();
    });
}

} // namespace travesko::engine
