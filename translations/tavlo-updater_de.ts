<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ConfigNotifier</name>
    <message>
        <source>out of range: %1 takes %2 to %3, not %4</source>
        <translation>außerhalb des Bereichs: %1 nimmt %2 bis %3, nicht %4</translation>
    </message>
    <message>
        <source>%1 takes T (on) or F (off), not &quot;%2&quot;</source>
        <translation>%1 nimmt T (ein) oder F (aus), nicht „%2“</translation>
    </message>
    <message>
        <source>not a number: &quot;%1&quot;</source>
        <translation>keine Zahl: „%1“</translation>
    </message>
    <message>
        <source>number out of range: &quot;%1&quot;</source>
        <translation>Zahl außerhalb des Bereichs: „%1“</translation>
    </message>
</context>
<context>
    <name>ConfigSettingWidget</name>
    <message>
        <source>Vendor ID</source>
        <translation>Hersteller-ID</translation>
    </message>
    <message>
        <source>Product ID</source>
        <translation>Produkt-ID</translation>
    </message>
    <message>
        <source>Usage Page</source>
        <translation>Usage Page</translation>
    </message>
    <message>
        <source>Firmware Version</source>
        <translation>Firmware-Version</translation>
    </message>
    <message>
        <source>Recive Packet Length</source>
        <translation>Empfangspaketlänge</translation>
    </message>
    <message>
        <source>Send Packet Length</source>
        <translation>Sendepaketlänge</translation>
    </message>
    <message>
        <source>Firmware Address</source>
        <translation>Firmware-Adresse</translation>
    </message>
    <message>
        <source>SRAM Size</source>
        <translation>SRAM-Größe</translation>
    </message>
    <message>
        <source>Auto update firmware</source>
        <translation>Firmware automatisch aktualisieren</translation>
    </message>
    <message>
        <source>Device Filter</source>
        <translation>Gerätefilter</translation>
    </message>
    <message>
        <source>Restart Timeout</source>
        <translation>Neustart-Wartezeit</translation>
    </message>
    <message>
        <source>History Database</source>
        <translation>Verlaufsdatenbank</translation>
    </message>
    <message>
        <source>Battery Threshold</source>
        <translation>Akku-Schwellwert</translation>
    </message>
</context>
<context>
    <name>ConsoleLogWidget</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Event log</source>
        <translation>Ereignisprotokoll</translation>
    </message>
    <message>
        <source>Open Log Folder</source>
        <translation>Protokollordner öffnen</translation>
    </message>
</context>
<context>
    <name>CusTextField</name>
    <message>
        <source>Cannot read this: %1. The setting keeps %2.</source>
        <translation>Nicht lesbar: %1. Die Einstellung behält %2.</translation>
    </message>
</context>
<context>
    <name>CustomDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CustomRadio</name>
    <message>
        <source>yes</source>
        <translation>ja</translation>
    </message>
    <message>
        <source>no</source>
        <translation>nein</translation>
    </message>
</context>
<context>
    <name>CustomWindow</name>
    <message>
        <source>Are you sure you want to close the program?</source>
        <translation>Möchten Sie das Programm wirklich schließen?</translation>
    </message>
</context>
<context>
    <name>DeviceLock</name>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>the runtime folder %1 (XDG_RUNTIME_DIR) is not this user&apos;s own</source>
        <translation>der Laufzeitordner %1 (XDG_RUNTIME_DIR) gehört nicht allein diesem Benutzer</translation>
    </message>
    <message>
        <source>cannot create %1: %2</source>
        <translation>%1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 ist kein Ordner</translation>
    </message>
    <message>
        <source>%1 belongs to another user</source>
        <translation>%1 gehört einem anderen Benutzer</translation>
    </message>
    <message>
        <source>%1 may be written by other users</source>
        <translation>%1 darf von anderen Benutzern beschrieben werden</translation>
    </message>
    <message>
        <source>%1 can be changed by another user</source>
        <translation>%1 kann von einem anderen Benutzer geändert werden</translation>
    </message>
    <message>
        <source>%1 is not a lock file of this user</source>
        <translation>%1 ist keine Sperrdatei dieses Benutzers</translation>
    </message>
    <message>
        <source>cannot lock %1: %2</source>
        <translation>%1 kann nicht gesperrt werden: %2</translation>
    </message>
</context>
<context>
    <name>DevicesNotifier</name>
    <message>
        <source>%1 at USB port %2</source>
        <translation>%1 an USB-Anschluss %2</translation>
    </message>
</context>
<context>
    <name>FeedOffer</name>
    <message>
        <source>Release notes of version %1</source>
        <translation>Versionshinweise zu Version %1</translation>
    </message>
    <message>
        <source>Download version %1</source>
        <translation>Version %1 herunterladen</translation>
    </message>
    <message>
        <source>Release notes</source>
        <translation>Versionshinweise</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Downloading version %1… %2 %</source>
        <translation>Version %1 wird heruntergeladen… %2 %</translation>
    </message>
    <message>
        <source>Version %1 is downloaded: Start installs it.</source>
        <translation>Version %1 ist heruntergeladen: Start installiert sie.</translation>
    </message>
    <message>
        <source>Version %1 is available</source>
        <translation>Version %1 ist verfügbar</translation>
    </message>
    <message>
        <source>Version %1 could not be downloaded; see the log.</source>
        <translation>Version %1 konnte nicht heruntergeladen werden; siehe das Protokoll.</translation>
    </message>
    <message>
        <source>Looking for new firmware…</source>
        <translation>Es wird nach neuer Firmware gesucht…</translation>
    </message>
    <message>
        <source>The firmware feed cannot be reached right now.</source>
        <translation>Die Firmware-Quelle ist gerade nicht erreichbar.</translation>
    </message>
    <message>
        <source>The firmware feed was refused; see the log.</source>
        <translation>Die Firmware-Quelle wurde abgelehnt; siehe das Protokoll.</translation>
    </message>
</context>
<context>
    <name>FileSelectComponent</name>
    <message>
        <source>Select Firmware File</source>
        <translation>Firmware-Datei wählen</translation>
    </message>
    <message>
        <source>Refresh Devices</source>
        <translation>Geräte neu einlesen</translation>
    </message>
    <message>
        <source>Clear Logs</source>
        <translation>Protokoll leeren</translation>
    </message>
    <message>
        <source>Selected File</source>
        <translation>Gewählte Datei</translation>
    </message>
    <message>
        <source>Firmware Version</source>
        <translation>Firmware-Version</translation>
    </message>
    <message>
        <source>Firmware Address</source>
        <translation>Firmware-Adresse</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Product</source>
        <translation>Produkt</translation>
    </message>
    <message>
        <source>Signed By</source>
        <translation>Signiert von</translation>
    </message>
</context>
<context>
    <name>FirmwareCabinet</name>
    <message>
        <source>The firmware is for another product: its cabinet (%1) is not for this device (%2).</source>
        <translation>Die Firmware ist für ein anderes Produkt: das Firmware-Archiv (%1) ist nicht für dieses Gerät (%2) bestimmt.</translation>
    </message>
</context>
<context>
    <name>FirmwareImage</name>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
</context>
<context>
    <name>FirmwareRelease</name>
    <message>
        <source>none (raw image)</source>
        <translation>keines (reines Abbild)</translation>
    </message>
    <message>
        <source>not signed</source>
        <translation>nicht signiert</translation>
    </message>
    <message>
        <source>Not signed</source>
        <translation>Nicht signiert</translation>
    </message>
    <message>
        <source>Release %1, %2</source>
        <translation>Ausgabe %1, %2</translation>
    </message>
    <message>
        <source>signed by %1</source>
        <translation>signiert von %1</translation>
    </message>
    <message>
        <source>The firmware is for this device.</source>
        <translation>Die Firmware ist für dieses Gerät.</translation>
    </message>
    <message>
        <source>Release notes of %1 %2</source>
        <translation>Versionshinweise zu %1 %2</translation>
    </message>
    <message>
        <source>This release has no notes.</source>
        <translation>Zu dieser Ausgabe gibt es keine Hinweise.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Release notes</source>
        <translation>Versionshinweise</translation>
    </message>
    <message>
        <source>Requires: %1</source>
        <translation>Setzt voraus: %1</translation>
    </message>
</context>
<context>
    <name>FirmwareRequirements</name>
    <message>
        <source>it gives no comparison (compare)</source>
        <translation>sie nennt keinen Vergleich (compare)</translation>
    </message>
    <message>
        <source>the comparison &quot;%1&quot; is not known here</source>
        <translation>der Vergleich „%1“ ist hier nicht bekannt</translation>
    </message>
    <message>
        <source>it gives no version to compare with</source>
        <translation>sie nennt keine Version zum Vergleich</translation>
    </message>
    <message>
        <source>its pattern is longer than any version</source>
        <translation>ihr Muster ist länger als jede Version</translation>
    </message>
    <message>
        <source>its version &quot;%1&quot; has no order</source>
        <translation>ihre Version „%1“ lässt sich nicht ordnen</translation>
    </message>
    <message>
        <source>exactly %1</source>
        <translation>genau %1</translation>
    </message>
    <message>
        <source>other than %1</source>
        <translation>außer %1</translation>
    </message>
    <message>
        <source>older than %1</source>
        <translation>älter als %1</translation>
    </message>
    <message>
        <source>%1 or older</source>
        <translation>%1 oder älter</translation>
    </message>
    <message>
        <source>newer than %1</source>
        <translation>neuer als %1</translation>
    </message>
    <message>
        <source>matching %1</source>
        <translation>passend zu %1</translation>
    </message>
    <message>
        <source>%1 or newer</source>
        <translation>%1 oder neuer</translation>
    </message>
    <message>
        <source>The firmware has a requirement this program cannot check (%1): %2.</source>
        <translation>Die Firmware hat eine Voraussetzung, die dieses Programm nicht prüfen kann (%1): %2.</translation>
    </message>
    <message>
        <source>The firmware has a requirement that cannot be read (%1): %2.</source>
        <translation>Die Firmware hat eine Voraussetzung, die sich nicht lesen lässt (%1): %2.</translation>
    </message>
    <message>
        <source>The firmware requires Tavlo Updater %1 (%2); this is Tavlo Updater %3.</source>
        <translation>Die Firmware setzt Tavlo Updater %1 voraus (%2); dies ist Tavlo Updater %3.</translation>
    </message>
    <message>
        <source>The firmware requires a Tavlo that runs firmware %1 (%2), and this Tavlo does not say which version it runs.</source>
        <translation>Die Firmware setzt ein Tavlo mit Firmware %1 voraus (%2), und dieses Tavlo sagt nicht, welche Version es hat.</translation>
    </message>
    <message>
        <source>The firmware requires a Tavlo that runs firmware %1 (%2), and the version %3 this Tavlo reports has no order against it.</source>
        <translation>Die Firmware setzt ein Tavlo mit Firmware %1 voraus (%2), und die Version %3, die dieses Tavlo meldet, lässt sich damit nicht vergleichen.</translation>
    </message>
    <message>
        <source>The firmware requires a Tavlo that runs firmware %1 (%2); this Tavlo runs %3.</source>
        <translation>Die Firmware setzt ein Tavlo mit Firmware %1 voraus (%2); dieses Tavlo hat %3.</translation>
    </message>
    <message>
        <source>it concerns another device than the Tavlo (depth)</source>
        <translation>sie betrifft ein anderes Gerät als das Tavlo (depth)</translation>
    </message>
    <message>
        <source>the version of the Tavlo&apos;s bootloader cannot be read</source>
        <translation>die Version des Bootloaders des Tavlo lässt sich nicht lesen</translation>
    </message>
    <message>
        <source>it concerns &quot;%1&quot;, which the program does not look at</source>
        <translation>sie betrifft „%1“, worauf das Programm nicht schaut</translation>
    </message>
    <message>
        <source>it names no component</source>
        <translation>sie nennt keine Komponente</translation>
    </message>
    <message>
        <source>the version of %1 is not known here</source>
        <translation>die Version von %1 ist hier nicht bekannt</translation>
    </message>
    <message>
        <source>requirements of the kind &quot;%1&quot; are not known here</source>
        <translation>Voraussetzungen der Art „%1“ sind hier nicht bekannt</translation>
    </message>
    <message>
        <source>Tavlo firmware %1</source>
        <translation>Tavlo-Firmware %1</translation>
    </message>
    <message>
        <source>Tavlo Updater %1</source>
        <translation>Tavlo Updater %1</translation>
    </message>
    <message>
        <source>it is text outside any requirement</source>
        <translation>es ist Text außerhalb jeder Voraussetzung</translation>
    </message>
</context>
<context>
    <name>HidDeviceGrid</name>
    <message>
        <source>%1 (%2 available)</source>
        <translation>%1 (%2 verfügbar)</translation>
    </message>
    <message>
        <source>update</source>
        <translation>aktualisieren</translation>
    </message>
    <message>
        <source>Enter BL</source>
        <translation>In BL wechseln</translation>
    </message>
    <message>
        <source>%1 at USB port %2</source>
        <translation>%1 an USB-Anschluss %2</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <comment>a table button: its caption, then the device</comment>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>Does nothing: the device is not in update mode; Enter BL puts it there.</source>
        <translation>Ohne Wirkung: Das Gerät ist nicht im Aktualisierungsmodus; „In BL wechseln“ versetzt es dorthin.</translation>
    </message>
    <message>
        <source>Does nothing: no firmware image is loaded.</source>
        <translation>Ohne Wirkung: Es ist kein Firmware-Abbild geladen.</translation>
    </message>
    <message>
        <source>Does nothing: the device is in update mode already.</source>
        <translation>Ohne Wirkung: Das Gerät ist bereits im Aktualisierungsmodus.</translation>
    </message>
    <message>
        <source>name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>port</source>
        <translation>Anschluss</translation>
    </message>
    <message>
        <source>vid</source>
        <translation>VID</translation>
    </message>
    <message>
        <source>pid</source>
        <translation>PID</translation>
    </message>
    <message>
        <source>usage page</source>
        <translation>Usage Page</translation>
    </message>
    <message>
        <source>usage</source>
        <translation>Usage</translation>
    </message>
    <message>
        <source>version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>action</source>
        <translation>Aktion</translation>
    </message>
    <message>
        <source>Connected devices</source>
        <translation>Verbundene Geräte</translation>
    </message>
</context>
<context>
    <name>History</name>
    <message>
        <source>Cannot write the update history to %1: %2; its rows are kept and written as soon as it can be.</source>
        <translation>Der Update-Verlauf kann nicht in %1 geschrieben werden: %2; seine Zeilen werden aufbewahrt und geschrieben, sobald es geht.</translation>
    </message>
</context>
<context>
    <name>InstallRule</name>
    <message>
        <source>the image %1 is older than the %2 this Tavlo runs</source>
        <translation>das Abbild %1 ist älter als die %2, die dieses Tavlo hat</translation>
    </message>
    <message>
        <source>the image carries no version to hold against the %1 this Tavlo runs</source>
        <translation>das Abbild trägt keine Version, die sich mit der %1 dieses Tavlo vergleichen ließe</translation>
    </message>
    <message>
        <source>the image %1 has no order against the %2 this Tavlo runs</source>
        <translation>das Abbild %1 lässt sich nicht mit der %2 dieses Tavlo vergleichen</translation>
    </message>
</context>
<context>
    <name>LastUpdate</name>
    <message>
        <source>d MMMM yyyy</source>
        <comment>the day of a Tavlo&apos;s last update, in Qt&apos;s date format</comment>
        <translation>d. MMMM yyyy</translation>
    </message>
    <message>
        <source>Last updated %1</source>
        <translation>Zuletzt aktualisiert am %1</translation>
    </message>
    <message>
        <source>Last updated %1 to %2</source>
        <translation>Zuletzt aktualisiert am %1 auf %2</translation>
    </message>
    <message>
        <source>Last updated %1 from %2 to %3</source>
        <translation>Zuletzt aktualisiert am %1 von %2 auf %3</translation>
    </message>
</context>
<context>
    <name>LogFile</name>
    <message>
        <source>Cannot write the event log to %1: %2; from here on it is kept in memory only.</source>
        <translation>Das Ereignisprotokoll kann nicht nach %1 geschrieben werden: %2; von nun an wird es nur im Speicher gehalten.</translation>
    </message>
    <message>
        <source>Cannot write the event log to %1: %2; it is kept in memory only.</source>
        <translation>Das Ereignisprotokoll kann nicht nach %1 geschrieben werden: %2; es wird nur im Speicher gehalten.</translation>
    </message>
    <message>
        <source>Cannot write the event log to %1: the folder cannot be made; it is kept in memory only.</source>
        <translation>Das Ereignisprotokoll kann nicht nach %1 geschrieben werden: Der Ordner kann nicht angelegt werden; es wird nur im Speicher gehalten.</translation>
    </message>
</context>
<context>
    <name>MyApp</name>
    <message>
        <source>Go to Home</source>
        <translation>Zur Startseite</translation>
    </message>
    <message>
        <source>Connected Devices</source>
        <translation>Verbundene Geräte</translation>
    </message>
    <message>
        <source>Configuar System</source>
        <translation>Systemkonfiguration</translation>
    </message>
    <message>
        <source>Go to Configuration</source>
        <translation>Zur Konfiguration</translation>
    </message>
    <message>
        <source>Go to Device Online</source>
        <translation>Zu den verbundenen Geräten</translation>
    </message>
</context>
<context>
    <name>MyCustomDialog</name>
    <message>
        <source>%1 (%2)</source>
        <comment>a device without a USB port: its name and path</comment>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1 at USB port %2</source>
        <translation>%1 an USB-Anschluss %2</translation>
    </message>
    <message>
        <source>Device: %1</source>
        <translation>Gerät: %1</translation>
    </message>
    <message>
        <source>The log of this run: %1</source>
        <translation>Das Protokoll dieses Laufs: %1</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Updates the version of your Tavlo firmware.</source>
        <translation>Aktualisiert die Version Ihrer Tavlo-Firmware.</translation>
    </message>
    <message>
        <source>Current Version: %1</source>
        <translation>Aktuelle Version: %1</translation>
    </message>
    <message>
        <source>Update Version:  %1</source>
        <translation>Neue Version:  %1</translation>
    </message>
    <message>
        <source>Update:</source>
        <translation>Aktualisieren:</translation>
    </message>
    <message>
        <source>The Tavlo to update</source>
        <translation>Das zu aktualisierende Tavlo</translation>
    </message>
    <message>
        <source>The Tavlo is attached but this user may not open it; see the README, section Device access.</source>
        <translation>Das Tavlo ist angeschlossen, aber dieser Benutzer darf es nicht öffnen; siehe README, Abschnitt „Device access“.</translation>
    </message>
    <message>
        <source>An update of this Tavlo is running.</source>
        <translation>Eine Aktualisierung dieses Tavlo läuft.</translation>
    </message>
    <message>
        <source>Your Tavlo already runs this version; Start installs it again.</source>
        <translation>Ihr Tavlo hat diese Version bereits; „Starten“ installiert sie erneut.</translation>
    </message>
    <message>
        <source>%1 is attached, but the device filter on the configuration screen (Vendor ID, Product ID, Usage Page) does not let it through.</source>
        <translation>%1 ist angeschlossen, aber der Gerätefilter der Konfiguration (Hersteller-ID, Produkt-ID, Usage Page) lässt es nicht durch.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>   Start your Tavlo in update mode by connecting the PC or mac with a USB cable and pressing the SHIFT button and REC button.</source>
        <translation>   Starten Sie Ihr Tavlo im Aktualisierungsmodus: Verbinden Sie es per USB-Kabel mit dem PC oder Mac und drücken Sie dabei die Tasten SHIFT und REC.</translation>
    </message>
    <message>
        <source>    Current Version: Ver. %1</source>
        <translation>    Aktuelle Version: Ver. %1</translation>
    </message>
    <message>
        <source>    Update Version: Ver. %1</source>
        <translation>    Neue Version: Ver. %1</translation>
    </message>
    <message>
        <source>Your Tavlo now runs version %1.</source>
        <translation>Ihr Tavlo hat jetzt die Version %1.</translation>
    </message>
    <message>
        <source>The update of your version of the Tavlo firmware is now completed.</source>
        <translation>Die Aktualisierung Ihrer Tavlo-Firmware ist jetzt abgeschlossen.</translation>
    </message>
    <message>
        <source>The update of your version of the Tavlo firmware has failed.</source>
        <translation>Die Aktualisierung Ihrer Tavlo-Firmware ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>    Product: %1</source>
        <translation>    Produkt: %1</translation>
    </message>
    <message>
        <source>    Signed by: %1</source>
        <translation>    Signiert von: %1</translation>
    </message>
    <message>
        <source>%1 is updating this Tavlo.</source>
        <translation>%1 aktualisiert dieses Tavlo.</translation>
    </message>
    <message>
        <source>The line&apos;s database %1 does not take the update history&apos;s rows: %2. They wait on this computer and are sent when it does.</source>
        <translation>Die Datenbank der Linie %1 nimmt die Zeilen des Update-Verlaufs nicht an: %2. Sie warten auf diesem Computer und werden gesendet, sobald sie es tut.</translation>
    </message>
    <message>
        <source>Start switches your Tavlo into update mode and writes the new firmware. If it does not react, unplug it and plug it in again while holding SHIFT and REC, then press Start.</source>
        <translation>„Starten“ versetzt Ihr Tavlo in den Aktualisierungsmodus und schreibt die neue Firmware. Reagiert es nicht, ziehen Sie es ab und stecken Sie es mit gedrückten Tasten SHIFT und REC wieder ein; drücken Sie dann „Starten“.</translation>
    </message>
    <message>
        <source>in update mode</source>
        <translation>im Aktualisierungsmodus</translation>
    </message>
    <message>
        <source>no Tavlo</source>
        <translation>kein Tavlo</translation>
    </message>
    <message>
        <source>This Tavlo is in update mode: press Start to write its firmware.</source>
        <translation>Dieses Tavlo ist im Aktualisierungsmodus: Drücken Sie „Starten“, um seine Firmware zu schreiben.</translation>
    </message>
    <message>
        <source>    Current Version: in update mode</source>
        <translation>    Aktuelle Version: im Aktualisierungsmodus</translation>
    </message>
    <message>
        <source>    Current Version: in update mode (it ran Ver. %1 before)</source>
        <translation>    Aktuelle Version: im Aktualisierungsmodus (vorher lief Ver. %1)</translation>
    </message>
</context>
<context>
    <name>OlderFirmware</name>
    <message>
        <source>The Tavlo runs %1, newer than this firmware %2.</source>
        <translation>Das Tavlo hat %1, neuer als diese Firmware %2.</translation>
    </message>
    <message>
        <source>The Tavlo runs %1; this firmware does not say its version, so it may be older.</source>
        <translation>Das Tavlo hat %1; diese Firmware nennt ihre Version nicht und kann daher älter sein.</translation>
    </message>
    <message>
        <source>The Tavlo runs %1; this firmware&apos;s version %2 cannot be compared with it, so it may be older.</source>
        <translation>Das Tavlo hat %1; die Version %2 dieser Firmware lässt sich damit nicht vergleichen und kann daher älter sein.</translation>
    </message>
    <message>
        <source>Install it anyway</source>
        <translation>Trotzdem installieren</translation>
    </message>
    <message>
        <source>Keep the newer firmware</source>
        <translation>Neuere Firmware behalten</translation>
    </message>
    <message>
        <source>Keep the Tavlo&apos;s firmware</source>
        <translation>Firmware des Tavlo behalten</translation>
    </message>
    <message>
        <source>Installing it takes the Tavlo back to older firmware.</source>
        <translation>Die Installation bringt das Tavlo auf eine ältere Firmware zurück.</translation>
    </message>
    <message>
        <source>Installing it may take the Tavlo back to older firmware.</source>
        <translation>Die Installation kann das Tavlo auf eine ältere Firmware zurückbringen.</translation>
    </message>
</context>
<context>
    <name>PowerQuestion</name>
    <message>
        <source>The battery is at %1 % and discharging. If the computer switches itself off during the update, the Tavlo is left half written. Connect the charger before you start, or press OK to update on the battery.</source>
        <translation>Der Akku ist bei %1 % und entlädt sich. Schaltet sich der Computer während der Aktualisierung ab, bleibt das Tavlo halb beschrieben zurück. Schließen Sie vor dem Start das Ladegerät an, oder drücken Sie OK, um mit Akku zu aktualisieren.</translation>
    </message>
</context>
<context>
    <name>ProgressBody</name>
    <message>
        <source>Updates the version of your Tavlo firmware</source>
        <translation>Aktualisiert die Version Ihrer Tavlo-Firmware</translation>
    </message>
    <message>
        <source>Waiting for the Tavlo to restart in update mode…</source>
        <translation>Warten, bis das Tavlo im Aktualisierungsmodus neu startet…</translation>
    </message>
    <message>
        <source>Sending the write address to the Tavlo…</source>
        <translation>Die Schreibadresse wird an das Tavlo gesendet…</translation>
    </message>
    <message>
        <source>Writing the firmware to the Tavlo…</source>
        <translation>Die Firmware wird auf das Tavlo geschrieben…</translation>
    </message>
    <message>
        <source>Waiting for the Tavlo to verify the firmware…</source>
        <translation>Warten, bis das Tavlo die Firmware geprüft hat…</translation>
    </message>
    <message>
        <source>Restarting the Tavlo with its new firmware…</source>
        <translation>Das Tavlo wird mit seiner neuen Firmware neu gestartet…</translation>
    </message>
    <message>
        <source>Waiting for the Tavlo to come back with its new firmware…</source>
        <translation>Warten, bis das Tavlo mit seiner neuen Firmware zurück ist…</translation>
    </message>
    <message>
        <source>Restart in update mode</source>
        <translation>Neustart im Aktualisierungsmodus</translation>
    </message>
    <message>
        <source>Write address</source>
        <translation>Schreibadresse</translation>
    </message>
    <message>
        <source>Writing</source>
        <translation>Schreiben</translation>
    </message>
    <message>
        <source>Verify</source>
        <translation>Prüfung</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neustart</translation>
    </message>
    <message>
        <source>Version check</source>
        <translation>Versionsprüfung</translation>
    </message>
    <message>
        <source>%1: no answer yet, waiting again, %2 of %3…</source>
        <translation>%1: noch keine Antwort, erneutes Warten, %2 von %3…</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Fortschritt der Aktualisierung</translation>
    </message>
    <message>
        <source>Up to %1 s left: keep the Tavlo plugged in.</source>
        <translation>Noch bis zu %1 s: das Tavlo eingesteckt lassen.</translation>
    </message>
    <message>
        <source>Please wait until the update is completed, and do not unplug the Tavlo.</source>
        <translation>Bitte warten Sie, bis die Aktualisierung abgeschlossen ist, und trennen Sie das Tavlo nicht.</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Updater Program</source>
        <translation>Aktualisierungsprogramm</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>UpdateFlow</name>
    <message>
        <source>The device did not take the command to restart in update mode: it is attached but does not read commands (it may hang).</source>
        <translation>Das Gerät hat den Befehl zum Neustart im Aktualisierungsmodus nicht angenommen: Es ist angeschlossen, liest aber keine Befehle (es hängt vielleicht).</translation>
    </message>
    <message>
        <source>The device did not take the write address: it is attached but does not read commands (it may hang).</source>
        <translation>Das Gerät hat die Schreibadresse nicht angenommen: Es ist angeschlossen, liest aber keine Befehle (es hängt vielleicht).</translation>
    </message>
    <message>
        <source>The device did not take the verify command: it is attached but does not read commands (it may hang).</source>
        <translation>Das Gerät hat den Prüfbefehl nicht angenommen: Es ist angeschlossen, liest aber keine Befehle (es hängt vielleicht).</translation>
    </message>
    <message>
        <source>The device stopped taking commands during the transfer: it is attached but does not read them (it may hang).</source>
        <translation>Das Gerät hat während der Übertragung keine Befehle mehr angenommen: Es ist angeschlossen, liest sie aber nicht (es hängt vielleicht).</translation>
    </message>
    <message>
        <source>This user&apos;s session is not the active one at the seat, so the device rule does not give it the device: switch to this session and try again.</source>
        <translation>Die Sitzung dieses Benutzers ist nicht die aktive an diesem Arbeitsplatz, daher gibt ihr die Geräteregel das Gerät nicht: Wechseln Sie zu dieser Sitzung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>An update of this device is still running.</source>
        <translation>Eine Aktualisierung dieses Geräts läuft noch.</translation>
    </message>
    <message>
        <source>%1 is updating this device.</source>
        <translation>%1 aktualisiert dieses Gerät.</translation>
    </message>
    <message>
        <source>The command to restart in update mode could not be sent.</source>
        <translation>Der Befehl zum Neustart im Aktualisierungsmodus konnte nicht gesendet werden.</translation>
    </message>
    <message>
        <source>The device refused the write address.</source>
        <translation>Das Gerät hat die Schreibadresse abgelehnt.</translation>
    </message>
    <message>
        <source>The device refused the image at verify.</source>
        <translation>Das Gerät hat das Abbild bei der Prüfung abgelehnt.</translation>
    </message>
    <message>
        <source>The device refused the image data.</source>
        <translation>Das Gerät hat die Abbilddaten abgelehnt.</translation>
    </message>
    <message>
        <source>The device did not answer the write address.</source>
        <translation>Das Gerät hat auf die Schreibadresse nicht geantwortet.</translation>
    </message>
    <message>
        <source>The device did not answer the verify command.</source>
        <translation>Das Gerät hat auf den Prüfbefehl nicht geantwortet.</translation>
    </message>
    <message>
        <source>The device stopped answering during the transfer.</source>
        <translation>Das Gerät hat während der Übertragung aufgehört zu antworten.</translation>
    </message>
    <message>
        <source>The device was disconnected before the transfer.</source>
        <translation>Das Gerät wurde vor der Übertragung getrennt.</translation>
    </message>
    <message>
        <source>The device was disconnected during verify.</source>
        <translation>Das Gerät wurde während der Prüfung getrennt.</translation>
    </message>
    <message>
        <source>The device was disconnected during the transfer.</source>
        <translation>Das Gerät wurde während der Übertragung getrennt.</translation>
    </message>
    <message>
        <source>This user may not open the device; see the README, section Device access.</source>
        <translation>Dieser Benutzer darf das Gerät nicht öffnen; siehe README, Abschnitt „Device access“.</translation>
    </message>
    <message>
        <source>The device could not be opened.</source>
        <translation>Das Gerät konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The report length or block size setting leaves no room for the data.</source>
        <translation>Die eingestellte Paketlänge oder Blockgröße lässt keinen Platz für die Daten.</translation>
    </message>
    <message>
        <source>No firmware image is loaded.</source>
        <translation>Es ist kein Firmware-Abbild geladen.</translation>
    </message>
    <message>
        <source>The update failed at %1.</source>
        <translation>Die Aktualisierung ist bei %1 fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The Tavlo&apos;s firmware was not changed.</source>
        <translation>Die Firmware des Tavlo wurde nicht verändert.</translation>
    </message>
    <message>
        <source>The Tavlo has not come back with its new firmware: unplug it, plug it in again and start the program again to see its version.</source>
        <translation>Das Tavlo ist nicht mit seiner neuen Firmware zurückgekommen: Trennen Sie es, schließen Sie es wieder an und starten Sie das Programm erneut, um seine Version zu sehen.</translation>
    </message>
    <message>
        <source>The device is not in update mode.</source>
        <translation>Das Gerät ist nicht im Aktualisierungsmodus.</translation>
    </message>
    <message>
        <source>The device did not come back in update mode within %1 seconds.</source>
        <translation>Das Gerät ist nicht innerhalb von %1 Sekunden im Aktualisierungsmodus zurückgekommen.</translation>
    </message>
    <message>
        <source> Another unit (serial number %1) appeared at its USB port %2.</source>
        <translation> Ein anderes Gerät (Seriennummer %1) erschien an seinem USB-Anschluss %2.</translation>
    </message>
    <message>
        <source> A device in update mode appeared at %1 instead of %2.</source>
        <translation> Ein Gerät im Aktualisierungsmodus erschien an %1 statt an %2.</translation>
    </message>
    <message>
        <source>The device refused the restart.</source>
        <translation>Das Gerät hat den Neustart abgelehnt.</translation>
    </message>
    <message>
        <source>The device did not accept the restart.</source>
        <translation>Das Gerät hat den Neustart nicht angenommen.</translation>
    </message>
    <message>
        <source>The device did not come back with its new firmware within %1 seconds.</source>
        <translation>Das Gerät ist nicht innerhalb von %1 Sekunden mit seiner neuen Firmware zurückgekommen.</translation>
    </message>
    <message>
        <source> A device appeared at %1 instead of %2.</source>
        <translation> Ein Gerät erschien an %1 statt an %2.</translation>
    </message>
    <message>
        <source>The device reports version %1, not the image&apos;s %2.</source>
        <translation>Das Gerät meldet die Version %1, nicht die Version %2 des Abbilds.</translation>
    </message>
    <message>
        <source>The device came back in its application, not in update mode: it left the bus before the jump took.</source>
        <translation>Das Gerät ist in seiner Anwendung zurückgekommen, nicht im Aktualisierungsmodus: Es hat den Bus verlassen, bevor der Sprung wirken konnte.</translation>
    </message>
    <message>
        <source>The Tavlo still runs its old firmware: start the update again.</source>
        <translation>Das Tavlo hat noch seine alte Firmware: Starten Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>The Tavlo waits in update mode; its firmware was not changed.</source>
        <translation>Das Tavlo wartet im Aktualisierungsmodus; seine Firmware wurde nicht verändert.</translation>
    </message>
    <message>
        <source>The device came back in update mode after its restart, not with its new firmware.</source>
        <translation>Das Gerät ist nach seinem Neustart im Aktualisierungsmodus zurückgekommen, nicht mit seiner neuen Firmware.</translation>
    </message>
    <message>
        <source> Another unit, without a serial number, appeared at its USB port %1.</source>
        <translation> Ein anderes Gerät, ohne Seriennummer, erschien an seinem USB-Anschluss %1.</translation>
    </message>
    <message>
        <source>The device cannot be locked against other programs (%1), so the update was not started: two updates of one device at once leave it corrupted. Start the program with --no-device-lock to update it without the lock.</source>
        <translation>Das Gerät kann nicht gegen andere Programme gesperrt werden (%1), darum wurde die Aktualisierung nicht begonnen: Zwei Aktualisierungen eines Geräts zugleich machen es unbrauchbar. Starten Sie das Programm mit --no-device-lock, um es ohne Sperre zu aktualisieren.</translation>
    </message>
    <message>
        <source>After its restart the device refused the version query: the new version cannot be proven.</source>
        <translation>Nach seinem Neustart hat das Gerät die Versionsabfrage verweigert: Die neue Version lässt sich nicht nachweisen.</translation>
    </message>
    <message>
        <source>After its restart the device did not answer the version query within %1 seconds: the new version cannot be proven.</source>
        <translation>Nach seinem Neustart hat das Gerät die Versionsabfrage nicht binnen %1 Sekunden beantwortet: Die neue Version lässt sich nicht nachweisen.</translation>
    </message>
    <message>
        <source>The Tavlo holds the new firmware, but which version it runs is not known: unplug it, plug it in again and start the program again to see its version.</source>
        <translation>Das Tavlo hat die neue Firmware, aber welche Version es ausführt, ist nicht bekannt: Trennen Sie es, schließen Sie es wieder an und starten Sie das Programm erneut, um seine Version zu sehen.</translation>
    </message>
    <message>
        <source>The device reports version %1, not the release&apos;s %2.</source>
        <translation>Das Gerät meldet die Version %1, nicht die Version %2 der Ausgabe.</translation>
    </message>
    <message>
        <source>The device&apos;s answer had %1 bytes, not the %2 that %3 asks for.</source>
        <translation>Die Antwort des Geräts hatte %1 Bytes, nicht die %2, die %3 verlangt.</translation>
    </message>
    <message>
        <source>The Tavlo runs version %1: start the update again to write the new firmware.</source>
        <translation>Das Tavlo hat die Version %1: Starten Sie die Aktualisierung erneut, um die neue Firmware zu schreiben.</translation>
    </message>
    <message>
        <source>The Tavlo is still in update mode without its complete firmware: start the update again.</source>
        <translation>Das Tavlo ist noch im Aktualisierungsmodus, ohne vollständige Firmware: Starten Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>The Tavlo refused to switch to update mode; its firmware was not changed.</source>
        <translation>Das Tavlo hat den Wechsel in den Aktualisierungsmodus abgelehnt; seine Firmware wurde nicht geändert.</translation>
    </message>
    <message>
        <source>Try again. A Tavlo that keeps refusing can be started in update mode by hand: connect it while holding its SHIFT and REC buttons, then start the update again.</source>
        <translation>Versuchen Sie es erneut. Ein Tavlo, das weiter ablehnt, lässt sich von Hand im Aktualisierungsmodus starten: Schließen Sie es an, während Sie seine Tasten SHIFT und REC gedrückt halten, und starten Sie dann die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>The Tavlo was asked to restart in update mode and has not come back: unplug it, plug it in again and start the update again.</source>
        <translation>Das Tavlo sollte im Aktualisierungsmodus neu starten und ist nicht zurückgekommen: Trennen Sie es, schließen Sie es wieder an und starten Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>Plug the Tavlo in again first: it comes back in update mode, without its complete firmware. Then start the update again.</source>
        <translation>Schließen Sie das Tavlo zuerst wieder an: Es kommt im Aktualisierungsmodus zurück, ohne vollständige Firmware. Starten Sie dann die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>Nothing was sent to the Tavlo; it is still in update mode.</source>
        <translation>An das Tavlo wurde nichts gesendet; es ist noch im Aktualisierungsmodus.</translation>
    </message>
    <message>
        <source>The whole new firmware was written, but the Tavlo did not accept it at verify and is still in update mode: start the update again.</source>
        <translation>Die neue Firmware wurde vollständig geschrieben, aber das Tavlo hat sie bei der Prüfung nicht angenommen und ist noch im Aktualisierungsmodus: Starten Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>The whole new firmware was written, but the Tavlo did not confirm it at verify and is still in update mode: start the update again.</source>
        <translation>Die neue Firmware wurde vollständig geschrieben, aber das Tavlo hat sie bei der Prüfung nicht bestätigt und ist noch im Aktualisierungsmodus: Starten Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>The Tavlo holds the new firmware but is still in update mode: start the update again.</source>
        <translation>Das Tavlo hat die neue Firmware, ist aber noch im Aktualisierungsmodus: Starten Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>Updating the firmware of the Tavlo at %1</source>
        <translation>Die Firmware des Tavlo an %1 wird aktualisiert</translation>
    </message>
    <message>
        <source>Updating the firmware of the Tavlo at USB port %1</source>
        <translation>Die Firmware des Tavlo an USB-Anschluss %1 wird aktualisiert</translation>
    </message>
    <message>
        <source>The Tavlo&apos;s firmware was not changed, but it does not read commands now: unplug it, plug it in again and start the update again.</source>
        <translation>Die Firmware des Tavlo wurde nicht geändert, aber es liest jetzt keine Befehle: Trennen Sie es, schließen Sie es wieder an und starten Sie die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>Unplug the Tavlo and plug it in again first: it does not read commands now, and comes back in update mode without its complete firmware. Then start the update again.</source>
        <translation>Trennen Sie das Tavlo zuerst und schließen Sie es wieder an: Es liest jetzt keine Befehle und kommt im Aktualisierungsmodus zurück, ohne vollständige Firmware. Starten Sie dann die Aktualisierung erneut.</translation>
    </message>
    <message>
        <source>The whole new firmware was written, but the Tavlo stopped reading commands at verify: unplug it, plug it in again (it comes back in update mode) and start the update again.</source>
        <translation>Die neue Firmware wurde vollständig geschrieben, aber das Tavlo hat bei der Prüfung keine Befehle mehr gelesen: Trennen Sie es, schließen Sie es wieder an (es kommt im Aktualisierungsmodus zurück) und starten Sie die Aktualisierung erneut.</translation>
    </message>
</context>
<context>
    <name>UpdatePlan</name>
    <message>
        <source>The firmware image is empty: there is nothing to write.</source>
        <translation>Das Firmware-Abbild ist leer: Es gibt nichts zu schreiben.</translation>
    </message>
    <message>
        <source>The %1 is %2; a block must be at least 1 byte.</source>
        <translation>Die %1 ist %2; ein Block muss mindestens 1 Byte groß sein.</translation>
    </message>
    <message>
        <source>The %1 of %2 bytes is larger than the %3 bytes an image may have.</source>
        <translation>Die %1 von %2 Bytes ist größer als die %3 Bytes, die ein Abbild haben darf.</translation>
    </message>
    <message>
        <source>The %1 of %2 bytes is too short: the write address command needs %3.</source>
        <translation>Die %1 von %2 Bytes ist zu kurz: Der Befehl mit der Schreibadresse braucht %3.</translation>
    </message>
    <message>
        <source>The %1 of %2 bytes would carry chunks of %3 bytes, more than the %4 that a report&apos;s length byte can count; at most %5.</source>
        <translation>Die %1 von %2 Bytes ergäbe Stücke von %3 Bytes, mehr als die %4, die das Längenbyte eines Pakets zählen kann; höchstens %5.</translation>
    </message>
    <message>
        <source>The %1 is %2; a reply needs at least 1 byte.</source>
        <translation>Die %1 ist %2; eine Antwort braucht mindestens 1 Byte.</translation>
    </message>
    <message>
        <source>The image of %1 bytes padded to whole blocks of %2 bytes would have more than the %3 bytes an image may have.</source>
        <translation>Das Abbild von %1 Bytes hätte, auf ganze Blöcke von %2 Bytes aufgefüllt, mehr als die %3 Bytes, die ein Abbild haben darf.</translation>
    </message>
    <message>
        <source>The %1 %2 does not fit the 32 bits of the address command.</source>
        <translation>Die %1 %2 passt nicht in die 32 Bit des Adressbefehls.</translation>
    </message>
    <message>
        <source>The image of %1 bytes from %2 would end past the 32-bit address space.</source>
        <translation>Das Abbild von %1 Bytes ab %2 endete jenseits des 32-Bit-Adressraums.</translation>
    </message>
    <message>
        <source>The image comes from an Intel HEX file whose data starts at %1; written at %2, every byte would land at the wrong address.</source>
        <translation>Das Abbild stammt aus einer Intel-HEX-Datei, deren Daten bei %1 beginnen; ab %2 geschrieben, landete jedes Byte an der falschen Adresse.</translation>
    </message>
    <message>
        <source>With the %1 off, every HID device of this machine would be updated; name the devices instead.</source>
        <translation>Bei ausgeschaltetem %1 würde jedes HID-Gerät dieses Rechners aktualisiert; nennen Sie stattdessen die Geräte.</translation>
    </message>
    <message>
        <source>With the %1 off, any HID device could be taken for a Tavlo: switch the %1 on, or name the device to update (its row in the workbench, or --device).</source>
        <translation>Bei ausgeschaltetem %1 könnte jedes HID-Gerät für ein Tavlo gehalten werden: Schalten Sie den %1 ein oder nennen Sie das zu aktualisierende Gerät (seine Zeile in der Werkbank oder --device).</translation>
    </message>
    <message>
        <source>No device was named.</source>
        <translation>Es wurde kein Gerät genannt.</translation>
    </message>
    <message>
        <source>The image&apos;s address marker says it belongs at %1; written at %2, below that, it would overwrite what lies there (the bootloader, in the shipped layout). To write it there anyway, start the program with --allow-below-address.</source>
        <translation>Die Adressmarke des Abbilds gibt %1 als seinen Platz an; an %2 geschrieben, darunter, würde es überschreiben, was dort liegt (im ausgelieferten Aufbau den Bootloader). Um es trotzdem dorthin zu schreiben, starten Sie das Programm mit --allow-below-address.</translation>
    </message>
</context>
<context>
    <name>UpdateViewComplete</name>
    <message>
        <source>The update of your version of the Tavlo
firmware is now completed.</source>
        <translation>Die Aktualisierung Ihrer Tavlo-
Firmware ist jetzt abgeschlossen.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Your Tavlo now runs version %1.</source>
        <translation>Ihr Tavlo hat jetzt die Version %1.</translation>
    </message>
    <message>
        <source>You can unplug the Tavlo now.</source>
        <translation>Sie können das Tavlo jetzt trennen.</translation>
    </message>
    <message>
        <source>%1 has its new firmware.</source>
        <translation>%1 hat seine neue Firmware.</translation>
    </message>
    <message>
        <source>%1 now runs version %2.</source>
        <translation>%1 hat jetzt die Version %2.</translation>
    </message>
</context>
<context>
    <name>UpdateViewFail</name>
    <message>
        <source>The update of your version of the Tavlo firmware has failed.</source>
        <translation>Die Aktualisierung Ihrer Tavlo-Firmware ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation>Bericht speichern…</translation>
    </message>
    <message>
        <source>Save report</source>
        <translation>Bericht speichern</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Textdateien (*.txt)</translation>
    </message>
    <message>
        <source>The report is saved in %1.</source>
        <translation>Der Bericht ist in %1 gespeichert.</translation>
    </message>
    <message>
        <source>The report cannot be saved in %1: %2</source>
        <translation>Der Bericht kann nicht in %1 gespeichert werden: %2</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
</context>
<context>
    <name>UpdateViewNodevice</name>
    <message>
        <source>Your Tavlo is not connected</source>
        <translation>Ihr Tavlo ist nicht verbunden</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Your Tavlo is connected now</source>
        <translation>Ihr Tavlo ist jetzt verbunden</translation>
    </message>
    <message>
        <source>Press Ok to go on to the update.</source>
        <translation>Drücken Sie „OK“, um zur Aktualisierung zu gehen.</translation>
    </message>
    <message>
        <source>Check that the Tavlo is connected to this computer with its USB cable, and that the cable carries data: one that only charges does not.</source>
        <translation>Prüfen Sie, ob das Tavlo mit seinem USB-Kabel an diesem Computer angeschlossen ist und ob das Kabel Daten überträgt: Ein reines Ladekabel tut das nicht.</translation>
    </message>
</context>
<context>
    <name>UpdateViewNoupdate</name>
    <message>
        <source>Your Tavlo firmware is up to date.</source>
        <translation>Ihre Tavlo-Firmware ist auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>UpdateViewProgress</name>
    <message>
        <source>Cannot close while updating.</source>
        <translation>Während der Aktualisierung kann nicht geschlossen werden.</translation>
    </message>
    <message>
        <source>The Tavlo is switching to update mode. If you leave now, it stays in update mode, without working firmware, until it is updated. Leave anyway?</source>
        <translation>Das Tavlo wechselt in den Aktualisierungsmodus. Wenn Sie jetzt beenden, bleibt es ohne funktionierende Firmware im Aktualisierungsmodus, bis es aktualisiert wird. Trotzdem beenden?</translation>
    </message>
</context>
</TS>
