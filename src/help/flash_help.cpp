// What tavlo-flash says about its command line: --help, tavlo-flash(1) and the
// bash completion are made from this page. A new command or option gets one
// entry here (docs/architecture.md has the recipes); a --set key comes from the
// setting table (common/setting_table.cpp).
#include "common/setting_table.h"
#include "help/help_page.h"

namespace CliHelp {

namespace {

// Every setting --set takes, described as the store checks it.
std::vector<Item> commandLineSettings()
{
    // The list starts empty and is filled in the order of the setting table, so the settings
    // section of the page keeps that order and moving an entry in the table moves it in the help
    // as well. If no setting were marked for the command line, the result would be an empty list,
    // and flashPage() would still set the title "Settings (--set KEY=VALUE)" beside it.
    std::vector<Item> items;
    // A setting reaches the page by its commandLine flag alone: one without it is skipped
    // silently, with no placeholder, so a key that is missing from the help is to be looked for in
    // its table entry and not here. With three entries flagged true, false, true, the list gets
    // two items, the first and the third, in that order. Each item pairs the key's name with the
    // text helpLine() makes from the same entry, so name and description cannot come from
    // different settings. The entries are read by reference and left unchanged.
    for (const SettingDescription &s : settingTable())
        if (s.commandLine)
            items.push_back({std::string(s.name), helpLine(s)});
    // The list is handed over by value, so the caller owns it and nothing here keeps a reference
    // to it. flashPage() calls this while it builds its static page, which means once per process
    // in the normal case: the settings on the page are those the table held at that moment.
    return items;
}

} // namespace

// A table of data, one statement long, however many lines it takes.
const Page &flashPage() // NOLINT(readability-function-size)
{
    // Built on the first call and shared by later ones; the language makes that first construction
    // safe when threads call at once. Fields are named in the order the struct declares them,
    // which designated initializers require, and a field left out keeps its default. Adjacent
    // literals are joined with nothing between them, so a piece that continues a sentence needs
    // its own trailing space, and a comma ends the paragraph: dropping one between two paragraphs
    // of details merges them without an error. Command names under an option are plain strings, so
    // renaming a command means changing them there too.
    static const Page page{
        .name = "tavlo-flash",
        .summary = "update the firmware of Tavlo devices from the command line",
        .description = "Updates the firmware of Tavlo devices attached by USB, several at once.",
        .details =
            {
                "tavlo-flash needs no display. It drives the same update as the window of tavlo-updater(1), for every "
                "chosen device at once, and afterwards proves the result: it waits for each device to come back with "
                "its new firmware and reads its version, which must be the image's.",
                "A device is named by its USB port (1-2.3, stable across its restarts) or by its node (/dev/hidraw3). "
                "Ctrl+C stops at once: no further command is sent, and every device gets its result line "
                "(\"interrupted at transfer\").",
                "FILE is a firmware cabinet (.cab, as fwupd installs firmware: the image, an AppStream metainfo "
                "file and a Jcat file with signatures), a raw image or an Intel HEX file. A cabinet is checked whole "
                "before any device is touched: the image against the SHA-256 its metainfo gives, the signature "
                "against the trusted keys (a cabinet signed by no trusted key is refused; an unsigned one is taken "
                "unless --require-signed), the release version against the image's, and each device against the "
                "devices the metainfo names (GUIDs formed from the vendor and product IDs as the firmware service "
                "forms them). The release, its product and its signer are printed before the update; a raw "
                "image is \"not signed\".",
                "An image older than the version a device reports is refused before anything is sent to it, unless "
                "--allow-older; so is one whose version has no order against the device's (versions are "
                "MAJOR.MINOR[.PATCH...][:BUILD], compared part by part as numbers, then the build). The same version "
                "is installed again. A device in its bootloader that says nothing of its version is always "
                "updated. A cabinet's requirements (its metainfo's <requires>: the device's current firmware "
                "compared by eq, ne, lt, le, gt, ge or glob, and com.tavlo.Updater against this program's version) "
                "must be met, whatever option is given; one that cannot be read or checked refuses the cabinet.",
                "While any device is being written, from the jump to the proof, the login manager (systemd-logind) "
                "is asked for one block inhibitor of sleep, shutdown, idle and the lid, suspend and hibernate keys, "
                "released when the last update ends (or with the process, however it ends); without a login manager "
                "the update goes on. Before it writes, update looks at the battery through UPower: on a discharging "
                "battery below batteryThreshold it refuses with status 5, unless --ignore-power; watch starts no "
                "update then, and starts again when the charger is back. Without UPower, or on a computer without a "
                "battery, nothing is held back.",
                "On a terminal, one line per device is redrawn in place; into a pipe, one plain line per phase; with "
                "--json, standard output holds only JSON lines, one event each, with the phases \"waiting for update "
                "mode\", \"address\", \"transfer\", \"verify\", \"restart\", \"version check\" and \"done\", and "
                "with an \"event\" of the computer: \"power\" (what the power check found) and \"inhibitor\" (taken, "
                "released or unavailable, with its time).",
                "The JSON lines of update: first the firmware (address, bytes, firmware, signer, and for a cabinet "
                "release, product, component, cabinetSha256 and requires, each requirement as written: \"firmware ge "
                "3.0:0000\"); then one line per phase of a device, with device (its USB port), path, serial (its USB "
                "serial number, empty for none), phase and progress, and with a wait (waiting for update mode, version "
                "check) the seconds it may take in wait; the phase done adds result, reason, version, proven and "
                "identity (\"serial number\", or \"USB port only\" when the port alone told the unit apart across "
                "its restarts). A device whose update is refused before it begins (another program holds it, or it "
                "cannot be locked) gets its done line, and a line on standard error. The computer's lines: "
                "{\"event\":\"power\"} with power, upower, onBattery, percentage, batteryState, threshold, low, "
                "ignored and time, and {\"event\":\"inhibitor\"} with inhibitor (taken, released, or unavailable "
                "with its reason), what, who, why, mode and time. Every line names imageFile (the image file as "
                "given), imageSha256, host and program (this program and its version), so that a line kept on its own "
                "still says which unit got what, where and from which program. list --json gives one line per device "
                "(no version for one that did not answer its version query).",
                "watch is for a test station, where devices are plugged in and out all day. Each device that appears "
                "and passes the filter is updated at once, beside the others, and then proven; it is not touched "
                "again while it stays plugged in (it is followed by its USB port and, where it reports one, its USB "
                "serial number, across its jump and restart: another unit plugged in at the port meanwhile is a new "
                "arrival), and when it is plugged in again it is a new arrival. A device in its application that "
                "already reports "
                "the image's version is \"up to date\" and gets nothing but the version query; one that does not answer "
                "the query twice is left as it is and counted as failed. The image must carry a version. A device "
                "that leaves "
                "the bus during its update (a hub that resets, a cable that slips) and comes back at the same port in "
                "its bootloader within the wait (restartTimeout) is updated again, at most twice more, and so is one left in "
                "its bootloader that comes back there late. A device that reports a newer version than the image is "
                "left as it is (\"newer than the image\", counted as fine) unless --allow-older. Ctrl+C, SIGTERM or SIGHUP "
                "end it (a signal that was ignored when it started, as under nohup, passes it by): no new update starts, "
                "running ones are interrupted, and the summary is printed. With --json "
                "every line carries \"schema\":1, its time, an \"event\" (start: firmware, bytes, address, jobs, "
                "signer, and for a cabinet its release, product, component and SHA-256; arrival: mode, version; phase: "
                "as update prints them, with the attempt; away: it left the bus and may come back, the station waits "
                "wait seconds; result: one per attempt, as the report's rows, with result, reason, version before and "
                "after, bytes, duration, attempt, final, cabinet SHA-256, signer and identity; departure; power: at the "
                "start, and when the battery goes low or comes back; inhibitor: taken when the first unit is written, "
                "released when the last one ends; and summary: updated, up to date, failed), the image "
                "file, its SHA-256, the host and the program, and each of a device its serial number.",
                "A firmware feed is where the maker publishes new firmware: an https address of a metadata file in "
                "the format of the Linux Vendor Firmware Service (firmware.xml.gz or firmware.xml.zst, AppStream "
                "components with releases, each naming the location, size and SHA-256 of its cabinet), signed by the "
                "Jcat file beside it (firmware.xml.gz.jcat), or a folder of cabinets. refresh fetches the metadata into "
                "the cache; it is taken only when it is signed by a trusted key (the same keys as cabinets) and no "
                "older than the metadata fetched before, and the cache is left as it was otherwise. list then names "
                "for each device the newest release for its product that is newer than what it runs (AVAILABLE), and "
                "update --latest and watch --latest fetch that release's cabinet, check it against the metadata's size "
                "and SHA-256 and then as every cabinet is, and install it; a station gives each product its own. "
                "Nothing is sent to the feed's server but the request for each file: no device, serial number or "
                "version. The feed is fetched over https only (a redirect to plain http is refused), with the "
                "system's certificates and the proxy that https_proxy names; a server that stalls or trickles is cut "
                "off.",
            },
        .commands =
            {
                {"list", "",
                 "the attached devices that pass the device filter: path, USB port, vendor and product IDs, mode "
                 "(application or bootloader), product string and firmware version; with a firmware feed also the "
                 "newest release for each that is newer than what it runs, from the metadata refresh fetched"},
                {"update", "[FILE]",
                 "updates the chosen devices with FILE (a firmware cabinet, a raw image or Intel HEX), or with the "
                 "firmware the program "
                 "carries: each device is switched into its bootloader when it runs its application, found again by "
                 "its USB port, sent the write address and the image, verified and restarted, and then must report "
                 "the image's version"},
                {"watch", "[FILE]",
                 "a station: runs until Ctrl+C, SIGTERM or SIGHUP and updates every device that is plugged in and "
                 "passes the filter, once while it stays plugged in; at the end the summary, and status 0 when every "
                 "device seen was updated, up to date or newer than the image"},
                {"history", "",
                 "the recorded attempts, oldest first: when, host, road, USB port, serial number, versions before "
                 "and after, result and reason; with --json or --csv every field (image file and SHA-256, cabinet "
                 "and signer, bytes, duration, attempt, program, log file)"},
                {"report", "",
                 "a report to send, as one text file: the versions of the program, Qt, hidapi, the kernel and the "
                 "distribution, the unit's newest attempt and its history, the attached devices as list --json "
                 "gives them, and the attempt's lines of the event log; nothing secret"},
                {"refresh", "",
                 "fetches the firmware feed's metadata into the cache and checks it (signature, age); a folder feed is "
                 "read where it lies"},
            },
        .options =
            {
                {.longName = "--device",
                 .value = "PATH|PORT",
                 .text = "a device by its node (/dev/hidraw3) or its USB port (1-2.3); may be given several times. "
                         "Without it, update takes the one attached device and refuses when there are more.",
                 .commands = {"update"},
                 .repeatable = true},
                {.longName = "--all", .text = "every attached device that passes the filter", .commands = {"update"}},
                {.longName = "--no-restart",
                 .text = "leave the devices in their bootloader after verify (no check)",
                 .commands = {"update"}},
                {.longName = "--no-check",
                 .text = "do not wait for the restarted device to report its version",
                 .commands = {"update"}},
                {.longName = "--skip-current",
                 .text = "leave alone a device in its application that already reports the image's version (\"up to "
                         "date\"): it gets nothing but the version query",
                 .commands = {"update"}},
                {.longName = "--allow-older",
                 .text = "install the image also on a device that reports a newer version, or one whose version has no "
                         "order against the image's (a cabinet's requirements still hold)",
                 .commands = {"update", "watch"}},
                {.longName = "--force",
                 .text = "update devices that already report the image's version as well (a device in its "
                         "bootloader cannot say its version and is always updated)",
                 .commands = {"watch"}},
                {.longName = "--jobs",
                 .value = "N",
                 .text = "at most N updates at once; the others wait in the order they arrived; 0 for no limit. "
                         "Default 8: eight at once take about twice as long as one, and more only share the one "
                         "core that runs every transfer, so that each finishes later",
                 .commands = {"watch"}},
                {.longName = "--report",
                 .value = "FILE",
                 .text = "one row per device attempt (times of arrival and end, port, mode, versions before and "
                         "after, result, reason, bytes, duration, attempt, whether it was the last, serial number, "
                         "what told the unit apart, image file and SHA-256, host, program, cabinet and signer), "
                         "appended to the CSV file FILE and written to disk as each device ends; FILE ending in .xml "
                         "is a JUnit report instead, rewritten whole after each device. Earlier runs in the file are "
                         "kept; a link is written through; a report another station writes is refused. A report "
                         "that cannot be written stops watch before any device is touched",
                 .commands = {"watch"}},
                {.longName = "--allow-below-address",
                 .text = "take an Intel HEX file whose data starts below the write address (0x0800 by default, where "
                         "the bootloader lives)",
                 .commands = {"update", "watch"}},
                {.longName = "--no-device-lock",
                 .text = "update a device even when it cannot be locked against other programs (a runtime folder "
                         "of another user, say): then nothing keeps a second update from writing the same device at "
                         "the same time, which leaves it corrupted. Without it, such an update is refused",
                 .commands = {"update", "watch"}},
                {.longName = "--trusted-keys",
                 .value = "DIR",
                 .text = "trust the public keys in DIR as well as the maker's (" TAVLO_TRUSTED_KEYS_TEXT "): Ed25519 "
                         "keys (*.ed25519) and PKCS#7 certificates (*.pem, *.crt, *.cer, *.der); may be given several "
                         "times. A signed firmware cabinet, and the feed's metadata, must be signed by one of them. A "
                         "folder or key that another user can change is refused",
                 .commands = {"list", "refresh", "update", "watch"},
                 .repeatable = true},
                {.longName = "--feed",
                 .value = "URL|DIR",
                 .text = "the firmware feed: an https address of a metadata file (.xml.gz or .xml.zst, its .jcat "
                         "beside it) or a folder of firmware cabinets, in place of the one the package names. With "
                         "update and watch it is where the firmware comes from, as --latest",
                 .commands = {"list", "refresh", "update", "watch"}},
                {.longName = "--latest",
                 .text = "install the feed's newest release for each device's product, when it is newer than what the "
                         "device runs (the others are up to date): its cabinet is fetched and checked before any "
                         "device is updated. update takes the metadata refresh fetched",
                 .commands = {"update", "watch"}},
                {.longName = "--ca-file",
                 .value = "FILE",
                 .text = "trust the certificates in the PEM file FILE for the feed's server, as well as the system's",
                 .commands = {"refresh", "update", "watch"}},
                {.longName = "--require-signed",
                 .text = "take only a firmware cabinet signed by a trusted key: a raw image, an Intel HEX file, an "
                         "unsigned cabinet and the firmware the program carries are refused before any device is "
                         "touched",
                 .commands = {"update", "watch"}},
                {.longName = "--ignore-power",
                 .text = "write the devices even when the computer runs on a discharging battery below "
                         "batteryThreshold (10 % by default), which update refuses and watch waits out: a computer that "
                         "switches itself off during an update leaves the device half written",
                 .commands = {"update", "watch"}},
                {.longName = "--history",
                 .value = "URL",
                 .text = "the production line's PostgreSQL database, postgresql://[USER@][HOST][:PORT][/DATABASE][?OPTION="
                         "VALUE...] (a socket folder as ?host=DIR, a service file's entry as ?service=NAME): update and "
                         "watch send every ended row there as well, from the local history, which keeps them while the "
                         "database cannot be reached; history reads it. Never a password in it: libpq reads it from "
                         "~/.pgpass or the file PGPASSFILE names",
                 .commands = {"update", "watch", "history"}},
                {.longName = "--serial",
                 .value = "SN",
                 .text = "the attempts at the unit with this USB serial number, in either of its modes",
                 .commands = {"history", "report"}},
                {.longName = "--port", .value = "PORT", .text = "the attempts at this USB port", .commands = {"history"}},
                {.longName = "--since",
                 .value = "DATE",
                 .text = "the attempts that began at or after DATE: a day (2027-01-02) or a time (2027-01-02T10:00, with "
                         "an offset from UTC or in local time)",
                 .commands = {"history"}},
                {.longName = "--result",
                 .value = "RESULT",
                 .text = "the attempts that ended so: completed, failed, refused, cancelled, interrupted, running, "
                         "\"up to date\" or \"newer than the image\"",
                 .commands = {"history"}},
                {.longName = "--csv",
                 .text = "a CSV table with a header, every field a column (cells that a spreadsheet would take for a "
                         "formula start with ')",
                 .commands = {"history"}},
                {.shortName = "-o",
                 .longName = "--output",
                 .value = "FILE",
                 .text = "write the report to FILE (made readable by its owner alone) instead of standard output",
                 .commands = {"report"}},
                {.longName = "--json",
                 .text = "only JSON lines on standard output, one per event; messages go to standard error"},
                {.longName = "--set",
                 .value = "KEY=VALUE",
                 .text = "a setting, in the text form of the configuration screen. Numbers are decimal (2048) or "
                         "hexadecimal (0x800), with an optional sign; anything else is refused, as is a number the "
                         "setting cannot carry. The keys are below",
                 .repeatable = true},
                {.shortName = "-h", .longName = "--help", .text = "show this help and exit", .alone = true},
                {.shortName = "-v",
                 .longName = "--version",
                 .text = "show the program's version and that of the firmware it carries, and exit",
                 .alone = true},
            },
        .settingsTitle = "Settings (--set KEY=VALUE)",
        .settings = commandLineSettings(),
        .exitStatus =
            {
                {"0", "every device was updated (and reports the new version, unless --no-check) or is up to date "
                      "(watch: every device it saw, or it was newer than the image)"},
                {"1", "at least one device failed (the others still finish; one whose update was refused before it "
                      "began, as another program holds it, counts as failed), or Ctrl+C, SIGTERM or SIGHUP stopped "
                      "update; for watch: a device seen was not updated, or a row could not be written to the report "
                      "or the history; for history and report: the history could not be read, or the report not "
                      "written; for refresh: the feed could not be fetched or was refused (the cache is as it was)"},
                {"2", "usage error, the firmware file cannot be read, or the update cannot be carried out as set: an "
                      "image older than a device's firmware without --allow-older, a requirement a device does not "
                      "meet (nothing is sent to any device then)"},
                {"3", "no matching device (report: no attempt of the unit is recorded)"},
                {"4", "a device was found but this user may not open it (install the device rule)"},
                {"5", "the computer runs on a discharging battery below batteryThreshold (nothing is sent to any "
                      "device; see --ignore-power)"},
            },
        .files =
            {
                {"$XDG_STATE_HOME/tavlo-updater/", "the event log of every run, one file per run; the last 20 runs are kept"},
                {"$XDG_STATE_HOME/tavlo-updater/history.sqlite",
                 "the history: one row per attempt of every program on this computer (SQLite, WAL; the outbox of rows "
                 "for a line's database)"},
                {TAVLO_TRUSTED_KEYS_TEXT "/",
                 "the maker's public keys: a signed firmware cabinet must be signed by one of them or by one in a "
                 "folder given with --trusted-keys"},
                {"/usr/lib/udev/rules.d/70-tavlo.rules",
                 "the device rule: it lets the user at the desk open Tavlo devices without root"},
                {"$XDG_CACHE_HOME/tavlo-updater/feeds/",
                 "the firmware feed's metadata and the cabinets fetched from it, one folder per feed"},
            },
        .environment =
            {
                {"XDG_STATE_HOME", "the folder of the event log is $XDG_STATE_HOME/tavlo-updater; without it, "
                                   "~/.local/state/tavlo-updater"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "the system bus, where the login manager (systemd-logind) and UPower are "
                                            "asked; without it, the system's own"},
                {"PGPASSFILE", "the password file of a line's database (libpq's; ~/.pgpass without it)"},
                {"PGSERVICEFILE", "the service file that ?service=NAME reads (libpq's; ~/.pg_service.conf without it)"},
                {"XDG_CACHE_HOME", "the feed's cache is in $XDG_CACHE_HOME/tavlo-updater; without it, ~/.cache/tavlo-updater"},
                {"https_proxy, no_proxy", "the proxy the feed is fetched through, and the hosts reached without it"},
            },
        .examples =
            {
                {"tavlo-flash list", "the attached devices"},
                {"tavlo-flash update", "the only attached device, with the firmware the program carries"},
                {"tavlo-flash update new.hex --device 1-2.3", "one device by its USB port"},
                {"tavlo-flash update new.hex --all", "every attached device, all at once"},
                {"tavlo-flash update --all --json", "JSON lines for scripts"},
                {"tavlo-flash watch new.hex --report station.csv", "a station: every device plugged in, with a report"},
                {"tavlo-flash update --all --set receiveTimeout=2000 --set sRamSize=4096", "with other settings"},
                {"tavlo-flash watch new.cab --history postgresql://station@db.line.example/tavlo",
                 "a station whose rows go to the line's database as well"},
                {"tavlo-flash history --serial TAVLO-4711", "every attempt at one unit"},
                {"tavlo-flash history --since 2027-01-02 --result failed --csv", "the failures since a day, for a spreadsheet"},
                {"tavlo-flash report --serial TAVLO-4711 -o report.txt", "a report to send about one unit"},
                {"tavlo-flash refresh --feed https://example.com/tavlo/firmware.xml.gz", "the feed's metadata fetched"},
                {"tavlo-flash update --latest --all", "every attached device with the feed's newest release for it"},
                {"tavlo-flash watch --feed /mnt/firmware", "a station with the newest cabinet in a folder for each product"},
            },
        .seeAlso = {"tavlo-updater(1)"},
    };
    // The caller gets a reference to the one static page, not a copy: it stays valid until static
    // objects are destroyed at the end of the program, so it may be kept, and strings inside it
    // may be pointed to, for as long. It is const, so one user of the page cannot change what
    // another one prints.
    return page;
}

} // namespace CliHelp
