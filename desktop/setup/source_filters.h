#pragma once
// The twelve filter openers of the source page: date, size and name-mask
// dialogs for files and for folders, with the keys each one writes.
//
// Key quirks kept by the rule key table: the smaller-than flag of "InclFSFF",
// "InclDSDF" and "ExclDSDF" is stored under <prefix> + "Younger", that of
// "ExclFSFF" under its own name; the file date kind is fixed at 0 for an
// "[FTP]" source (not for "[SFTP]"). A mask dialog's result goes through the
// mask field's own handler; its check-name key is written in every case.

#include "desktop/setup/setup_services.h"

#include <QStringList>

#include <functional>
#include <span>

namespace travesko::desktop::setup {

enum class FilterKind { Date, Size, Mask };

struct FilterRow {
    const char *button;
    FilterKind kind;
    bool folders;
    const char16_t *captionName; // the translatable caption's name
    const char16_t *caption; // its English text
    const char16_t *prefix; // date and size rows: "InclDTFF" ...
    // Mask rows: the mask field, include or exclude, the check-name key.
    const char *maskField;
    engine::RuleSection maskSection;
    const char16_t *maskKey;
    bool include;
    const char16_t *checkKey;
};

std::span<const FilterRow> sourceFilterRows();

// The keys a date (ten) or size (eight) row writes, in their order.
QStringList filterKeys(const FilterRow &row);

// Opens the row's date or size dialog for the rule and, when it is saved,
// stores the values and writes the row's keys in order.
void openDateOrSizeFilter(const FilterRow &row, engine::Rule &rule, const SetupServices &services);
// Opens the row's mask dialog. When it is saved, `setMasks` puts the masks
// into the mask field (whose handler stores them) and the check name is
// taken; the check-name key is written in any case.
void openMaskFilter(const FilterRow &row, engine::Rule &rule, const SetupServices &services,
    const std::function<void(const QString &masks)> &setMasks);

} // namespace travesko::desktop::setup
