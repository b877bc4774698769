#pragma once
// The rule's stores: its file memory and destination memory (SQLite) and its
// two rename tables (files, folders). They exist from the load on, once the
// data file names are known, and are open only when the settings ask for
// them; before the load every accessor answers null.
//
// Each store locks itself: the main thread (the desktop's memory views),
// the destination worker (the cycle) and the source worker (the file-memory
// trim) may use one at the same time.

#include "engine/rule/rule_files.h"
#include "engine/stores/dest_memory.h"
#include "engine/stores/file_memory.h"
#include "engine/stores/rename_tables.h"

#include <memory>

namespace travesko::engine {

class RuleStores {
public:
    RuleStores() = default;
    RuleStores(const RuleStores &) = delete;
    RuleStores &operator=(const RuleStores &) = delete;

    // Makes the four stores for `files`, closed; `log` gets their lines.
    void create(const RuleDataFiles &files, const LogFunction &log);
    // The rule's display name and debug flag for their traces.
    void setTrace(const Trace &trace);
    // The memories wait for no other program's lock while `giveUp` answers
    // true (LockedMemoryDatabase::setGiveUp).
    void setGiveUp(const GiveUpCheck &giveUp);
    // Closes what is open; nothing escapes.
    void close();

    FileMemory *fileMemory() { return m_fileMemory.get(); }
    DestMemory *destinationMemory() { return m_destinationMemory.get(); }
    RenameTable *fileRenames() { return m_fileRenames.get(); }
    RenameTable *folderRenames() { return m_folderRenames.get(); }

private:
    std::unique_ptr<FileMemory> m_fileMemory;
    std::unique_ptr<DestMemory> m_destinationMemory;
    std::unique_ptr<RenameTable> m_fileRenames;
    std::unique_ptr<RenameTable> m_folderRenames;
};

} // namespace travesko::engine
