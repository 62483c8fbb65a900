/*
 * Wraps the shared History around a run of tavlo-flash: keepHistory starts it and subscribes to
 * its announcements, and endHistory drops the subscription, finishes it and settles the exit
 * status. keepHistory has to run before the first row is made and endHistory after the last. In
 * between, each announcement is compared with what was said last, so a trouble is told when it
 * begins, changes or ends and not at every announcement.
 */
#include "flash_history.h"

#include "flash/interruption.h"
#include "store/history.h"
#include "store/history_report.h"
#include "store/log_file.h"

#include <QFile>

namespace Flash {

namespace {

// How long the end of a run gives the line's database to take the rows: they
// are safe in the local history, and the next run sends what is left.
constexpr std::chrono::milliseconds lineWait{3000};

ChangeNotifier::Subscription &sayings()
{
    // Static, so the subscription made in keepHistory lives on after that call returns, until
    // endHistory resets it.
    static ChangeNotifier::Subscription subscription;
    return subscription;
}

// Said as it is found, or at the end: the last row of a run may find it.
void sayReplaced(int replaced)
{
    // Kept across calls, since both the subscription and endHistory come here. When the count goes
    // from 0 to 1 the message appears once, and a later call with 1 says nothing.
    static int said = 0;
    if (replaced > said)
        FlashOutput::message(QStringLiteral("tavlo-flash: the update history %1 was deleted or replaced while it was kept; "
                                            "from now on its rows are written to the file at that place")
                                 .arg(shown(History::instance().file())));
    said = replaced;
}

void sayChanges()
{
    struct Said
    {
        QString failure, line;
    };
    // Shared with the callback, so the texts outlive this function. Both start empty, which stands
    // for no trouble, so a first announcement without trouble is silent.
    auto said = std::make_shared<Said>();
    sayings() = History::instance().subscribe([said] {
        const History &h = History::instance();
        sayReplaced(h.replaced());
        if (h.failure() != said->failure) {
            FlashOutput::message(h.failure().isEmpty() ? QStringLiteral("tavlo-flash: the update history is written again")
                                                       : QStringLiteral("tavlo-flash: ") + h.failure());
            said->failure = h.failure();
        }
        if (h.lineProblem() != said->line) {
            if (h.lineProblem().isEmpty())
                FlashOutput::message(
                    QStringLiteral("tavlo-flash: the line's database %1 takes the history's rows again").arg(h.lineShown()));
            else
                FlashOutput::message(QStringLiteral("tavlo-flash: the line's database %1 does not take the history's rows: "
                                                    "%2; they wait in %3 and are sent when it does")
                                         .arg(h.lineShown(), shown(h.lineProblem()), h.file()));
            said->line = h.lineProblem();
        }
    });
}

} // namespace

int keepHistory(const Options &o)
{
    History::Setup setup{QStringLiteral("tavlo-flash"), QStringLiteral(TAVLO_VERSION), {}, std::nullopt};
    if (!o.history.isEmpty()) {
        QString why;
        setup.line = LineAddress::parse(o.history, &why); // read when the options were
    }
    History &history = History::instance();
    history.start(setup);
    const QString why = history.waitUntilOpen();
    // Only a station stops when the history does not open; other commands go on to sayChanges.
    if (!why.isEmpty() && o.command == Command::Watch) {
        FlashOutput::message(QStringLiteral("tavlo-flash: cannot write the update history %1: %2. No device was touched.")
                                 .arg(history.file(), shown(why)));
        // The history was started above, so it is finished on this way out too, without a wait
        // because this run has made no rows.
        history.finish(std::chrono::milliseconds(0));
        return usage;
    }
    sayChanges();
    return -1;
}

int endHistory(int status, bool station)
{
    // Dropped before finish, so the callback does not speak during it; what is left over is told
    // once, from the result.
    sayings().reset();
    const History::Ending end = History::instance().finish(lineWait);
    sayReplaced(end.replaced);
    // Rows that wait for the line's database are mentioned but do not change the status.
    if (end.waitingForLine > 0)
        FlashOutput::message(QStringLiteral("tavlo-flash: %1 rows wait for the line's database (%2); the next tavlo-flash "
                                            "with the same --history sends them")
                                 .arg(end.waitingForLine)
                                 .arg(shown(end.lineProblem)));
    if (end.unwritten == 0)
        return status;
    FlashOutput::message(QStringLiteral("tavlo-flash: %1 rows could not be written to the update history (%2); the log "
                                        "file holds every result")
                             .arg(end.unwritten)
                             .arg(shown(end.failure)));
    // Only a station's ok turns into failed. A status that already tells of a failure is kept, and
    // an update stays ok even with rows unwritten.
    return station && status == ok ? failed : status;
}

} // namespace Flash
