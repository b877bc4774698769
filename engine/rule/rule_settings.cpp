/*
 * Maps the stored thread priority 0 to 6 onto QThread priorities in rising order, e.g. 2 gives
 * LowPriority; any other number, negatives and 7 included, gives NormalPriority.
 */
#include "engine/rule/rule_settings.h"

namespace travesko::engine {

QThread::Priority workerThreadPriority(int vidaDi2TP)
{
    switch (vidaDi2TP) {
    case 0:
        return QThread::IdlePriority;
    case 1:
        return QThread::LowestPriority;
    case 2:
        return QThread::LowPriority;
    case 3:
        return QThread::NormalPriority;
    case 4:
        return QThread::HighPriority;
    case 5:
        return QThread::HighestPriority;
    case 6:
        return QThread::TimeCriticalPriority;
    default:
        return QThread::NormalPriority;
    }
}

} // namespace travesko::engine
