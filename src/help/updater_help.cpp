// What tavlo-updater says about its command line: --help and tavlo-updater(1)
// are made from this page, and the Qt options listed here are the ones the
// program lets through to the toolkit.
#include "help/help_page.h"

namespace CliHelp {

// A table of data, one statement long, however many lines it takes.
const Page &updaterPage() // NOLINT(readability-function-size)
{
    static const Page page{
        .name = "tavlo-updater",
        .summary = "update the firmware of a Tavlo device over USB",
        .description = "Updates the firmware of Tavlo devices over USB.",
        .details =
            {
                "The update window shows the firmware version of the attached Tavlo and of the firmware the program "
                "carries. Start switches the Tavlo into its update mode, transfers the firmware, has the Tavlo verify "
                "it and restarts it; the window then shows the completed or the failed view, with the reason.",
                "The workbench lists every attached Tavlo with its version, loads other firmware files (firmware "
                "cabinets, raw images and Intel HEX), updates one Tavlo at a time and shows the event log; its "
                "configuration screen sets the device filter, report lengths, write address and block size for the "
                "run.",
                "A firmware cabinet (.cab, as fwupd installs firmware) is checked whole when it is loaded: its image "
                "against the SHA-256 its metainfo gives, its signature against the trusted keys (one signed by no "
                "trusted key is refused), its release version against the image's; Start refuses a Tavlo the "
                "cabinet is not for. The window shows the release and its notes, the workbench the product and the "
                "signer; a raw image is \"not signed\".",
                "While a Tavlo is being written the login manager (systemd-logind) is asked to keep the computer from "
                "sleeping and shutting down; on a discharging battery below 10 % Start says so and asks whether to "
                "go on.",
                "With a firmware feed (the package names the maker's, or --feed), the update window looks for new "
                "firmware when it opens, without holding anything up, and offers the newest release for the Tavlo "
                "that is newer than what it runs (\"Version 2.2 is available\", with its notes and Download); the "
                "download is checked against the feed's signed metadata and then as every cabinet is, and Start "
                "installs it. A feed that cannot be reached is one quiet line. The device table shows the newest "
                "release beside each Tavlo's version. Nothing is sent to the feed's server but the request for each "
                "file.",
            },
        .operands = "[QT-OPTION]...",
        .options =
            {
                {.shortName = "-h", .longName = "--help", .text = "Show this help and exit.", .alone = true},
                {.shortName = "-v",
                 .longName = "--version",
                 .text = "Show the program's version and the version of the firmware it carries, and exit.",
                 .alone = true},
                {.longName = "--workbench",
                 .text = "Start on the workbench (device table, file panel, console) instead of the update window."},
                {.longName = "--firmware",
                 .value = "FILE",
                 .text = "Load this firmware file (a firmware cabinet, a raw image or Intel HEX) instead of the one "
                         "the program carries."},
                {.longName = "--trusted-keys",
                 .value = "DIR",
                 .text = "Trust the public keys in DIR as well as the maker's (" TAVLO_TRUSTED_KEYS_TEXT "): a signed "
                         "firmware cabinet must be signed by one of them. A folder or key that another user can "
                         "change is refused."},
                {.longName = "--allow-below-address",
                 .text = "Take Intel HEX files whose data starts below the write address (0x0800 by default, where the "
                         "bootloader lives)."},
                {.longName = "--no-device-lock",
                 .text = "Update a Tavlo even when it cannot be locked against other programs (a runtime folder of "
                         "another user, say): then nothing keeps a second update from writing it at the same time, "
                         "which leaves it corrupted. Without it, such an update is refused."},
                {.longName = "--history",
                 .value = "URL",
                 .text = "Send every ended row of the update history to the production line's PostgreSQL database as "
                         "well, postgresql://[USER@][HOST][:PORT][/DATABASE][?OPTION=VALUE...], never with a password "
                         "(libpq reads it from ~/.pgpass or the file PGPASSFILE names); the configuration screen's "
                         "History Database."},
                {.longName = "--feed",
                 .value = "URL|DIR",
                 .text = "Look for new firmware in this feed, in place of the one the package names: an https address of "
                         "a metadata file (.xml.gz or .xml.zst, signed by the .jcat file beside it) or a folder of "
                         "firmware cabinets."},
                {.longName = "--ca-file",
                 .value = "FILE",
                 .text = "Trust the certificates in the PEM file FILE for the feed's server, as well as the system's."},
            },
        .toolkitTitle = "Qt options (read by the toolkit, also with two dashes)",
        .toolkitOptions =
            {
                {.longName = "-platform", .value = "NAME", .text = "the platform plugin: xcb, wayland, offscreen, ..."},
                {.longName = "-platformpluginpath", .value = "PATH", .text = "where to look for platform plugins"},
                {.longName = "-platformtheme", .value = "NAME", .text = "the platform theme"},
                {.longName = "-plugin", .value = "PLUGIN", .text = "load this generic plugin, e.g. an input device"},
                {.longName = "-style", .value = "STYLE", .text = "the widget style: Fusion, Windows, ..."},
                {.longName = "-stylesheet", .value = "FILE", .text = "a Qt style sheet for the widgets"},
                {.longName = "-reverse", .text = "lay out from right to left"},
                {.longName = "-qwindowgeometry",
                 .value = "GEOMETRY",
                 .text = "the first window's geometry, e.g. 600x260+100+100"},
                {.longName = "-qwindowtitle", .value = "TITLE", .text = "the first window's title"},
                {.longName = "-qwindowicon", .value = "ICON", .text = "the window icon"},
                {.longName = "-display", .value = "DISPLAY", .text = "the X server, e.g. :0 (xcb)"},
                {.longName = "-name", .value = "NAME", .text = "the application's X resource name (xcb)"},
                {.longName = "-session", .value = "SESSION", .text = "restore this session"},
                {.longName = "-widgetcount", .text = "print how many widgets are left at the end"},
            },
        .exitStatus =
            {
                {"0", "the program was ended from a view or its window"},
                {"2", "usage error, or a firmware file given with --firmware that cannot be used (unreadable, empty, "
                      "or refused before the window opens)"},
            },
        .files =
            {
                {"$XDG_STATE_HOME/tavlo-updater/",
                 "the event log of every run, one file per run named after its start time; the last 20 runs are kept"},
                {"$XDG_STATE_HOME/tavlo-updater/history.sqlite",
                 "the update history: one row per attempt of every program on this computer"},
                {TAVLO_TRUSTED_KEYS_TEXT "/",
                 "the maker's public keys: a signed firmware cabinet must be signed by one of them or by one in a "
                 "folder given with --trusted-keys"},
                {"/usr/lib/udev/rules.d/70-tavlo.rules",
                 "the device rule: it lets the user at the desk open Tavlo devices without root"},
                {"$XDG_CACHE_HOME/tavlo-updater/feeds/",
                 "the firmware feed's metadata and the cabinets downloaded from it, one folder per feed"},
            },
        .environment =
            {
                {"XDG_STATE_HOME", "the folder of the event log is $XDG_STATE_HOME/tavlo-updater; without it, "
                                   "~/.local/state/tavlo-updater"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "the system bus, where the login manager (systemd-logind) and UPower are "
                                            "asked; without it, the system's own"},
                {"PGPASSFILE", "the password file of a line's database (libpq's; ~/.pgpass without it)"},
                {"https_proxy, no_proxy", "the proxy the feed is fetched through, and the hosts reached without it"},
                {"QT_QPA_PLATFORM",
                 "the platform plugin, as -platform: xcb or wayland on a desktop, offscreen to run without a display"},
            },
        .examples =
            {
                {"tavlo-updater", "the update window, with the firmware the program carries"},
                {"tavlo-updater --workbench", "the workbench"},
                {"tavlo-updater --firmware new.hex", "the update window, with another firmware file"},
                {"tavlo-updater -platform xcb -style Fusion", "with Qt options"},
            },
        .seeAlso = {"tavlo-flash(1)"},
    };
    return page;
}

} // namespace CliHelp
