// GLib's headers come before Qt's: Qt's keywords (signals, slots) would
// rename members of GLib's structures.
#include <libgcab.h>

#include "cabinet_archive.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <vector>

namespace FirmwareCabinet {

namespace {

QString message(const GError *error)
{
    return error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
}

// Names come from the archive: quoted, so that a name of spaces or nothing still shows.
QString quoted(const QString &name)
{
    return u'"' + name + u'"';
}

// Whether a file, unpacked by its name, would land outside the folder it is
// unpacked into: an absolute name, a drive, or a step up.
bool leavesArchive(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\') || name.contains(u':'))
        return true;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = name.split(separators);
    return parts.contains(QStringLiteral(".."));
}

quint32 le(const QByteArray &bytes, qsizetype at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

// Asked before each file is unpacked: whether to go on.
struct Watch
{
    const std::atomic<bool> *stop = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool stopped = false;
    bool late = false;
};

gboolean goOn(GCabFile *, gpointer data)
{
    auto *watch = static_cast<Watch *>(data);
    if (watch->stop && watch->stop->load())
        watch->stopped = true;
    else if (std::chrono::steady_clock::now() > watch->deadline)
        watch->late = true;
    return !watch->stopped && !watch->late;
}

QString damaged(const QString &why)
{
    return QStringLiteral("the cabinet archive is damaged or cut short (%1)").arg(why);
}

} // namespace

Reach unpackedReach(const QByteArray &cabinet)
{
    // The header (CFHEADER): where the file list begins and how many it lists.
    if (cabinet.size() < 36)
        return {-1, damaged(QStringLiteral("its header ends early"))};
    qsizetype at = le(cabinet, 16, 4);
    const int files = int(le(cabinet, 28, 2));
    // Each entry (CFFILE): size, offset in its folder, folder, date, time, attributes, name.
    std::map<quint32, std::vector<std::pair<qint64, qint64>>> spans;
    for (int i = 0; i < files; ++i) {
        if (at < 0 || at + 16 > cabinet.size())
            return {-1, damaged(QStringLiteral("its list of files ends early"))};
        const qint64 size = le(cabinet, at, 4), offset = le(cabinet, at + 4, 4);
        const quint32 folder = le(cabinet, at + 8, 2);
        const qsizetype end = cabinet.indexOf('\0', at + 16);
        if (end < 0)
            return {-1, damaged(QStringLiteral("its list of files ends early"))};
        at = end + 1;
        if (size > 0)
            spans[folder].push_back({offset, offset + size});
    }
    qint64 reach = 0;
    for (auto &[folder, s] : spans) {
        std::sort(s.begin(), s.end());
        qint64 last = 0;
        for (const auto &[from, to] : s) {
            // Files that share bytes would be unpacked again from the folder's start, each of them.
            if (from < last)
                return {-1,
                        QStringLiteral("the cabinet's files overlap in their folder, which no tool that makes cabinets does")};
            last = to;
        }
        reach += last;
    }
    return {reach, {}};
}

Archive unpack(const QByteArray &cabinet, const std::atomic<bool> *stop)
{
    Archive out;
    g_autoptr(GBytes) bytes = g_bytes_new_static(cabinet.constData(), gsize(cabinet.size()));
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(GCabCabinet) cab = gcab_cabinet_new();
    g_autoptr(GError) error = nullptr;
    if (!gcab_cabinet_load(cab, stream, nullptr, &error)) {
        out.error = damaged(message(error));
        return out;
    }
    // Names and sizes as the archive declares them, before anything is
    // unpacked: a few kilobytes may claim gigabytes.
    std::vector<GCabFile *> entries;
    qint64 total = 0;
    GPtrArray *folders = gcab_cabinet_get_folders(cab);
    for (guint i = 0; folders && i < folders->len; ++i) {
        g_autoptr(GSList) files = gcab_folder_get_files(GCAB_FOLDER(g_ptr_array_index(folders, i)));
        for (GSList *f = files; f; f = f->next) {
            auto *file = GCAB_FILE(f->data);
            const QString name = QString::fromUtf8(gcab_file_get_name(file));
            if (leavesArchive(name)) {
                out.error =
                    QStringLiteral("the cabinet holds a file named %1, which would land outside the archive").arg(quoted(name));
                return out;
            }
            total += gcab_file_get_size(file);
            entries.push_back(file);
        }
    }
    if (total > maxCabinetBytes) {
        out.error = QStringLiteral("the cabinet's files would unpack to %1 bytes, more than the %2 bytes a cabinet may hold")
                        .arg(total)
                        .arg(maxCabinetBytes);
        return out;
    }
    // And how much is unpacked to reach them: a file placed far into its
    // folder costs all the bytes before it.
    const Reach reach = unpackedReach(cabinet);
    if (!reach.error.isEmpty()) {
        out.error = reach.error;
        return out;
    }
    if (reach.bytes > maxCabinetBytes) {
        out.error = QStringLiteral("the cabinet's files lie so far into the archive that %1 bytes would be unpacked to "
                                   "reach them, more than the %2 bytes a cabinet may hold")
                        .arg(reach.bytes)
                        .arg(maxCabinetBytes);
        return out;
    }
    Watch watch{stop, std::chrono::steady_clock::now() + maxUnpackTime};
    const bool extracted = gcab_cabinet_extract_simple(cab, nullptr, goOn, &watch, nullptr, &error);
    if (watch.stopped) {
        out.error = QStringLiteral("the unpacking was stopped");
        return out;
    }
    if (watch.late) {
        out.error = QStringLiteral("unpacking the cabinet took longer than %1 seconds").arg(maxUnpackTime.count());
        return out;
    }
    if (!extracted) {
        out.error = damaged(message(error));
        return out;
    }
    for (GCabFile *file : entries) {
        const QString name = QString::fromUtf8(gcab_file_get_name(file));
        GBytes *content = gcab_file_get_bytes(file);
        if (!content || g_bytes_get_size(content) != gcab_file_get_size(file)) {
            out.error = damaged(QStringLiteral("%1 did not unpack whole").arg(quoted(name)));
            return out;
        }
        if (out.files.contains(name)) {
            out.error = QStringLiteral("the cabinet holds two files named %1").arg(quoted(name));
            return out;
        }
        gsize size = 0;
        const auto *data = static_cast<const char *>(g_bytes_get_data(content, &size));
        out.files.insert(name, QByteArray(data, qsizetype(size)));
    }
    return out;
}

} // namespace FirmwareCabinet
