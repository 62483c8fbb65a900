#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class DevicesModelNotifiter;
class UpdateFlow;

// What tavlo-flash prints while devices update: on a terminal one line per
// device with its phase and a progress bar, redrawn in place a few times a
// second; into a pipe one plain line per phase change; with --json only JSON
// lines (one event each) on standard output. Messages go to standard error.
class FlashOutput : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Terminal, Plain, Json };
    using Fields = QList<QPair<QString, QVariant>>;
    // restart: whether the devices are restarted (an image left unrestarted is not checked).
    FlashOutput(Mode mode, bool restart);
    ~FlashOutput() override;

    // Follows one device's update from now on; trace, when given, names its
    // image in place of the fields every result carries (devices of a run
    // that get different images, each from the feed for its product).
    void track(std::shared_ptr<UpdateFlow> flow, Fields trace = {});
    // A device left alone because it already reports the image's version.
    void upToDate(const std::shared_ptr<DevicesModelNotifiter> &device);
    // A device whose update could not begin (another program holds it).
    void refused(const std::shared_ptr<DevicesModelNotifiter> &device, const QString &why);
    // Fields every JSON result carries: the image, the host, the program.
    void setTrace(Fields fields) { _trace = std::move(fields); }
    // Prints the result lines; the flows have ended.
    void finish();

    // A line for standard error. Like everything printed, it is dropped
    // without harm when the stream cannot be written any more.
    static void message(const QString &text);
    // Text for standard output; after a failed write (a closed pipe) nothing
    // more is written there, and the run goes on.
    static void print(const QString &text);
    // A text from a device or the file system, fit for a terminal: control
    // characters (an escape sequence in a version text, say) are shown as \xNN,
    // format controls and line separators (U+202E, which shows what follows
    // reversed) as \uNNNN.
    static QString printable(const QString &text);
    // A JSON text for one line, as the events are written.
    static QString jsonLine(const Fields &fields);

    // What the output of update and of watch say about one update.
    static int percentOf(const UpdateFlow &flow);
    // "transfer   [#######.............]  35%", and while the device is waited
    // for, the time left: "waiting for update mode [...]   0%  8 s left"
    static QString progressText(const UpdateFlow &flow);
    // The phase as a line of its own says how long a wait may take: "waiting for update mode (up to 10 s)".
    static QString phaseLine(const UpdateFlow &flow);
    // The result in words: "updated, proven: the device reports 2.1:0417", "failed: ...".
    static QString resultText(const UpdateFlow &flow, bool restart);
    static QString upToDateText(const QString &version);
    static QString newerText(const QString &version);
    static QString provenText(const QString &reportedVersion);
    // The fields of a phase event and of a result event.
    static Fields phaseFields(const UpdateFlow &flow);
    static Fields resultFields(const UpdateFlow &flow);
    // Calls changed whenever the progress of the flow's device changes, also
    // across the jump and the restart, until the flow ends.
    static void followProgress(const std::shared_ptr<UpdateFlow> &flow, QObject *context, std::function<void()> changed);

private:
    struct Device
    {
        std::shared_ptr<UpdateFlow> flow;        // none for a device left alone
        QString identity, path, serial, version; // of a device left alone
        QString refusal;                         // why it was left alone, when it was not up to date
        Fields trace;                            // in place of the run's, when set
        QString shownPhase;
        int shownPercent = -1;
        bool reported = false;
    };
    void changed(Device &d);
    void redraw();
    QString line(const Device &d) const;
    QString result(const Device &d) const;
    const Fields &traceOf(const Device &d) const { return d.trace.isEmpty() ? _trace : d.trace; }
    void report(Device &d);

    Mode _mode;
    bool _restart;
    std::vector<std::unique_ptr<Device>> _devices;
    QTimer _redraw;
    int _drawnLines = 0;
    Fields _trace;
};
