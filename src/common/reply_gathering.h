#pragma once

#include <QByteArray>
#include <algorithm>

// Appends what one input report brought to a reply being gathered: the bytes
// in arrival order up to count, the rest of a longer report dropped. True once
// the reply is complete.
inline bool gatherReply(QByteArray &gathered, const char *data, qsizetype size, qint64 count)
{
    const qint64 missing = count - gathered.size();
    if (missing > 0 && size > 0)
        gathered.append(data, qsizetype(std::min<qint64>(size, missing)));
    return gathered.size() >= count;
}
