<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ConfigSettingWidget</name>
    <message>
        <source>Vendor ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage Page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recive Packet Length</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send Packet Length</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SRAM Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto update firmware</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Filter</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ConsoleLogWidget</name>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CusTextField</name>
    <message>
        <source>Cannot read this: %1. The setting keeps %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CustomDialog</name>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CustomRadio</name>
    <message>
        <source>yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CustomWindow</name>
    <message>
        <source>Are you sure you want to close the program?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileSelectComponent</name>
    <message>
        <source>Select Firmware File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear Logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selected File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HidDeviceGrid</name>
    <message>
        <source>update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter BL</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MyApp</name>
    <message>
        <source>Go to Home</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configuar System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go to Configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Go to Device Online</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MyCustomDialog</name>
    <message>
        <source>%1 (%2)</source>
        <comment>a device without a USB port: its name and path</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 at USB port %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The log of this run: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updates the version of your Tavlo firmware.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start your Tavlo in update mode by connecting the PC or mac with a USB cable and pressing the SHIFT button and REC button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current Version: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update Version:  %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Tavlo to update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Tavlo is attached but this user may not open it; see the README, section Device access.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An update of this Tavlo is running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your Tavlo already runs this version; Start installs it again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is attached, but the device filter on the configuration screen (Vendor ID, Product ID, Usage Page) does not let it through.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>   Start your Tavlo in update mode by connecting the PC or mac with a USB cable and pressing the SHIFT button and REC button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    Current Version: Ver. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    Update Version: Ver. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot close while updating.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your Tavlo now runs version %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update of your version of the Tavlo firmware is now completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update of your version of the Tavlo firmware has failed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProgressBody</name>
    <message>
        <source>Updates the version of your Tavlo firmware</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait for a few moments until the update process is completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for the Tavlo to restart in update mode…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sending the write address to the Tavlo…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing the firmware to the Tavlo…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for the Tavlo to verify the firmware…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restarting the Tavlo with its new firmware…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for the Tavlo to come back with its new firmware…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart in update mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: no answer yet, waiting again, %2 of %3…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Updater Program</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateViewComplete</name>
    <message>
        <source>The update of your version of the Tavlo
firmware is now completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your Tavlo now runs version %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateViewFail</name>
    <message>
        <source>The update of your version of the Tavlo firmware has failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateViewNodevice</name>
    <message>
        <source>Your Tavlo is not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateViewNoupdate</name>
    <message>
        <source>Your Tavlo firmware is up to date.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateViewProgress</name>
    <message>
        <source>Cannot close while updating.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
