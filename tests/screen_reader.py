#!/usr/bin/python3
# The window as a screen reader meets it: the real program on Xvfb beside
# emulated Tavlos, driven by the keyboard alone (xdotool), heard through a
# real AT-SPI bus (pyatspi). Started by e2e_screen_reader.sh, which brings up
# the display, a session bus of its own and the accessibility bus.
#
# What Orca speaks of a Qt program, and so what is held here to what the owner
# sees: the object the keyboard moves to (its role, name and description),
# with the dialog or alert it enters (named by its headline, described by the
# texts under it), and a notification that is shown (its name: a change said
# while the owner waits). Name and description changes are not counted: Qt
# sends them with an object, not the text, and Orca drops them.
#
# Usage: screen_reader.py TAVLO-SIM TAVLO-UPDATER [WALK...]  (update, failure,
# "no device", chooser; all without one)
# One line per check, "PASS: ..." or "FAIL: ...: why"; the status is the
# number of failed checks (0: all passed).
import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

SIM, UPDATER = sys.argv[1], sys.argv[2]
# Every wait is for an event; the time is a guard against a hang only.
GUARD = 120.0

HEADLINE = "Updates the version of your Tavlo firmware."
PROGRESS = "Updates the version of your Tavlo firmware"
COMPLETED = "The update of your version of the Tavlo firmware is now completed."
FAILED = "The update of your version of the Tavlo firmware has failed."
NO_DEVICE = "Your Tavlo is not connected"
LATER_PHASES = [
    "Sending the write address to the Tavlo…",
    "Writing the firmware to the Tavlo…",
    "Waiting for the Tavlo to verify the firmware…",
    "Restarting the Tavlo with its new firmware…",
    "Waiting for the Tavlo to come back with its new firmware…",
]

failures = 0


def check(row, ok, why=""):
    global failures
    if ok:
        print("PASS: " + row, flush=True)
    else:
        failures += 1
        print("FAIL: %s: %s" % (row, why), flush=True)


def safe(f, default=""):
    try:
        return f()
    except Exception:  # a defunct object, an application gone
        return default


def showing(obj):
    return safe(lambda: obj.getState().contains(pyatspi.STATE_SHOWING), False)


def container(obj):
    """The dialog or alert the object is in, or None."""
    parent = safe(lambda: obj.parent, None)
    while parent is not None and safe(lambda: parent.getRole(), None) != pyatspi.ROLE_APPLICATION:
        if safe(lambda: parent.getRole(), None) in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
            return parent
        parent = safe(lambda: parent.parent, None)
    return None


def labels(root):
    """The texts the owner reads in a container: its shown labels."""
    out = []

    def walk(obj):
        for i in range(safe(lambda: obj.childCount, 0)):
            child = safe(lambda: obj.getChildAtIndex(i), None)
            if child is None or not showing(child):
                continue
            if safe(lambda: child.getRole(), None) == pyatspi.ROLE_LABEL and safe(lambda: child.name):
                out.append((child.name, len(safe(lambda: child.getRelationSet(), [])) > 0))
            walk(child)

    walk(root)
    return out


class Heard:
    """What a screen reader is told, in order."""

    def __init__(self):
        self.events = []
        # What Orca listens to: a toolkit sends only the events somebody listens to.
        for kind in ("object:state-changed", "object:property-change", "object:children-changed",
                     "object:selection-changed", "object:value-changed", "object:text-changed", "focus:"):
            pyatspi.Registry.registerEventListener(self.heard, kind)

    def heard(self, event):
        kinds = ("object:state-changed:focused", "object:state-changed:showing", "object:property-change:accessible-name",
                 "object:selection-changed", "object:children-changed")
        # Only what is read here is asked for: the progress bar alone sends an event per percent.
        if not event.type.startswith(kinds) or (event.type.startswith("object:state-changed") and not event.detail1):
            return
        source = event.source
        if safe(lambda: source.getApplication().name) != "com.tavlo.Updater":
            return
        role = safe(lambda: source.getRole(), None)
        if event.type.startswith("object:state-changed:focused"):
            if not event.detail1:
                return
            box = container(source)
            self.events.append({
                "kind": "focus", "role": safe(lambda: source.getRoleName()), "name": safe(lambda: source.name),
                "description": safe(lambda: source.description), "showing": showing(source), "object": source,
                "container": box,
                "containerRole": safe(lambda: box.getRoleName()) if box else "",
                "containerName": safe(lambda: box.name) if box else "",
                "containerDescription": safe(lambda: box.description) if box else "",
                "labels": labels(box) if box else [],
            })
        elif event.type.startswith("object:state-changed:showing"):
            if event.detail1 and role == pyatspi.ROLE_NOTIFICATION:
                self.events.append({"kind": "said", "name": safe(lambda: source.name)})
        elif event.type.startswith("object:property-change:accessible-name"):
            self.events.append({"kind": "name", "role": safe(lambda: source.getRoleName()),
                                "name": safe(lambda: source.name)})
        elif event.type.startswith("object:selection-changed"):
            self.events.append({"kind": "selection", "role": safe(lambda: source.getRoleName()),
                                "name": safe(lambda: source.name)})
        elif event.type.startswith("object:children-changed"):
            self.events.append({"kind": "children", "type": event.type, "role": safe(lambda: source.getRoleName())})

    def since(self, mark):
        return self.events[mark:]

    def focus(self, mark=0):
        return [e for e in self.events[mark:] if e["kind"] == "focus"]

    def said(self, mark=0):
        return [e["name"] for e in self.events[mark:] if e["kind"] == "said"]


def pump(until, what):
    """Runs the event loop until until() holds; False at the guard."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + GUARD
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        time.sleep(0.01)
    print("  (gave up waiting for %s)" % what, flush=True)
    return False


def key(name):
    subprocess.run(["xdotool", "key", name], check=False)


class Updater:
    """The program beside emulated Tavlos, for one walk."""

    def __init__(self, devices):
        args = [SIM]
        for d in devices:
            args += ["--device", d]
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", LANG="C.UTF-8",
                   LANGUAGE="", LC_ALL="")
        self.sim = subprocess.Popen(args + ["--", UPDATER], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.app = None

    def find(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(safe(lambda: desktop.childCount, 0)):
            app = safe(lambda: desktop.getChildAtIndex(i), None)
            if app is not None and safe(lambda: app.name) == "com.tavlo.Updater":
                self.app = app
                return True
        return False

    def frame(self):
        return safe(lambda: self.app.getChildAtIndex(0), None) if self.app else None

    def focused(self):
        found = []

        def walk(obj, depth):
            if depth > 30:
                return
            if safe(lambda: obj.getState().contains(pyatspi.STATE_FOCUSED), False) and showing(obj):
                found.append(obj)
            for i in range(safe(lambda: obj.childCount, 0)):
                child = safe(lambda: obj.getChildAtIndex(i), None)
                if child is not None:
                    walk(child, depth + 1)

        if self.frame():
            walk(self.frame(), 0)
        # The innermost one: the control, not the views around it that Qt marks too.
        return found[-1] if found else None

    def plug(self):
        self.sim.send_signal(signal.SIGUSR1)

    def end(self):
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
        try:
            return self.sim.wait(timeout=GUARD)
        except subprocess.TimeoutExpired:
            self.sim.kill()
            return self.sim.wait()


def start(heard, devices):
    updater = Updater(devices)
    if not pump(updater.find, "the program on the accessibility bus"):
        return updater
    # Its first view is up once the keyboard is on its button.
    pump(lambda: updater.focused() is not None and safe(lambda: updater.focused().name) != "", "the first focus")
    return updater


def describes(event):
    """Whether the container's name and description are the texts the owner sees."""
    texts = [t for t, related in event["labels"]]
    if " ".join(event["containerName"].split()) not in [" ".join(t.split()) for t in texts]:
        return False, "no label shows the name %r: %r" % (event["containerName"], texts)
    shown = [t for t, related in event["labels"] if not related and " ".join(t.split()) != event["containerName"]]
    if event["containerDescription"] != "\n".join(shown):
        return False, "described as %r, the labels say %r" % (event["containerDescription"], "\n".join(shown))
    return True, ""


def arrived(heard, mark, role, name):
    """The first focus since mark inside a container of that role and name."""
    for e in heard.focus(mark):
        if e["containerRole"] == role and " ".join(e["containerName"].split()) == name:
            return e
    return None


def every_focus_is_named(heard, mark, row):
    moves = heard.focus(mark)
    bad = [e for e in moves if not e["name"] or not e["showing"] or e["role"] in ("filler", "panel")]
    check(row, len(moves) >= 2 and not bad,
          "; ".join("%s %r (showing: %s)" % (e["role"], e["name"], e["showing"]) for e in bad)
          or "the keyboard went nowhere")


def walk_an_update(heard):
    # A Tavlo in its application: the jump, the transfer, verify, the restart, the proof.
    updater = start(heard, ["app,return=1000"])
    frame = updater.frame()
    check("the window is a frame named by its title",
          safe(lambda: frame.getRoleName()) == "frame" and safe(lambda: frame.name) == "Tavlo Update",
          "%s %r" % (safe(lambda: frame.getRoleName()), safe(lambda: frame.name)))
    # The window reads the Tavlo's version once it has answered: wait for that, not for a time.
    def described():
        now = updater.focused()
        box = container(now) if now else None
        return safe(lambda: box.description, "") if box else ""

    pump(lambda: "Current Version: 1.0:7" in described(), "the Tavlo's version")
    now = updater.focused()
    box = container(now) if now else None
    first = {"containerRole": safe(lambda: box.getRoleName()) if box else "",
             "containerName": safe(lambda: box.name) if box else "",
             "containerDescription": safe(lambda: box.description) if box else "",
             "labels": labels(box) if box else []}
    ok, why = describes(first) if box else (False, "no dialog around the focus")
    check("the update window: a dialog named by its headline and described by its texts, the keyboard on Start",
          safe(lambda: now.name) == "Start" and first["containerRole"] == "dialog" and first["containerName"] == HEADLINE
          and ok and "Current Version: 1.0:7" in first["containerDescription"]
          and "Update Version:  2.1:0417" in first["containerDescription"]
          and "Start switches your Tavlo into update mode" in first["containerDescription"],
          "%s %r in %s %r: %s" % (safe(lambda: now.getRoleName()), safe(lambda: now.name), first["containerRole"],
                                  first["containerName"], why or first["containerDescription"]))
    mark = len(heard.events)
    key("Return")
    pump(lambda: arrived(heard, mark, "dialog", PROGRESS) is not None, "the progress view")
    progress = arrived(heard, mark, "dialog", PROGRESS)
    ok, why = describes(progress) if progress else (False, "")
    check("the progress view: a dialog read with its texts, the keyboard on the bar",
          progress is not None and progress["role"] == "progress bar" and progress["name"] == "Update progress" and ok
          and "do not unplug the Tavlo" in progress["containerDescription"],
          str(progress and (progress["role"], progress["name"], why, progress["containerDescription"])))
    pump(lambda: arrived(heard, mark, "dialog", COMPLETED) is not None, "the completed view")
    done = arrived(heard, mark, "dialog", COMPLETED)
    said = heard.said(mark)
    check("the progress view: each later phase said once, as it comes, and the first with the view",
          [s for s in said if s in LATER_PHASES] == LATER_PHASES
          and not [s for s in said if s == "Waiting for the Tavlo to restart in update mode…"],
          repr(said))
    ok, why = describes(done) if done else (False, "")
    check("the completed view: a dialog that names the Tavlo and says it may be unplugged, the keyboard on Ok",
          done is not None and done["name"] == "Ok" and ok
          and done["containerDescription"] == "Tavlo at USB port 1-1 now runs version 2.1:0417.\n"
                                              "You can unplug the Tavlo now.",
          str(done and (done["name"], why, done["containerDescription"])))
    every_focus_is_named(heard, 0, "the update: every control the keyboard reaches has a name and is shown")
    key("Return")
    check("the completed view: Ok ends the program with status 0", updater.end() == 0)


def walk_a_failure(heard):
    # A Tavlo in update mode that never answers verify: waited for again three
    # times (the window's own time-outs: 5 s and a pause of 3 s each), then failed.
    mark = len(heard.events)
    updater = start(heard, ["bootloader,silent-type=0xC3"])
    now = updater.focused()
    box = container(now) if now else None
    description = safe(lambda: box.description) if box else ""
    check("the update window names a Tavlo in update mode, with what to press",
          "Current Version: in update mode" in description
          and "This Tavlo is in update mode: press Start to write its firmware." in description, repr(description))
    key("Return")
    pump(lambda: arrived(heard, mark, "alert", FAILED) is not None, "the failed view")
    failed = arrived(heard, mark, "alert", FAILED)
    retries = [s for s in heard.said(mark) if s.startswith("Verify: no answer yet")]
    check("the progress view: each retry said once",
          retries == ["Verify: no answer yet, waiting again, %d of 4…" % n for n in (2, 3, 4)], repr(heard.said(mark)))
    ok, why = describes(failed) if failed else (False, "")
    check("the failed view: an alert with its reason and what to do, the keyboard on Try again",
          failed is not None and failed["name"] == "Try again" and ok
          and failed["containerDescription"].startswith(
              "The device did not answer the verify command.\nThe whole new firmware was written"),
          str(failed and (failed["name"], why, failed["containerDescription"])))
    every_focus_is_named(heard, mark, "the failure: every control the keyboard reaches has a name and is shown")
    updater.end()


def walk_no_device(heard):
    mark = len(heard.events)
    updater = start(heard, ["app,arrive=signal"])
    now = updater.focused()
    box = container(now) if now else None
    check("the update window without a Tavlo shows no version",
          "Current Version: no Tavlo" in (safe(lambda: box.description) if box else ""),
          repr(safe(lambda: box.description) if box else None))
    key("Return")
    pump(lambda: arrived(heard, mark, "alert", NO_DEVICE) is not None, "the no-device view")
    alert = arrived(heard, mark, "alert", NO_DEVICE)
    ok, why = describes(alert) if alert else (False, "")
    check("the no-device view: an alert that says what to check, the keyboard on Ok",
          alert is not None and alert["name"] == "Ok" and ok
          and alert["containerDescription"].startswith("Check that the Tavlo is connected"),
          str(alert and (alert["name"], why, alert["containerDescription"])))
    plugged = len(heard.events)
    updater.plug()
    pump(lambda: heard.said(plugged), "the Tavlo plugged in")
    check("the no-device view follows the Tavlo: said once when it is plugged in",
          heard.said(plugged) == ["Your Tavlo is connected now Press Ok to go on to the update."], repr(heard.said(plugged)))
    back = len(heard.events)
    key("Return")
    pump(lambda: arrived(heard, back, "dialog", HEADLINE) is not None, "a new update window")
    window = arrived(heard, back, "dialog", HEADLINE)
    check("Ok on the no-device view: a new update window with the Tavlo, the keyboard on Start",
          window is not None and window["name"] == "Start"
          and "Device: Tavlo at USB port 1-1" in window["containerDescription"],
          str(window and (window["name"], window["containerDescription"])))
    every_focus_is_named(heard, mark, "no Tavlo: every control the keyboard reaches has a name and is shown")
    updater.end()


def walk_the_chooser(heard):
    mark = len(heard.events)
    updater = start(heard, ["app,port=1-1", "app,port=1-2,version=1.1:9"])
    # Tab from Start, one control at a time, to the list.
    for _ in range(6):
        before = len(heard.focus(mark))
        key("Tab")
        pump(lambda: len(heard.focus(mark)) > before, "the keyboard's next control")
        if heard.focus(mark) and heard.focus(mark)[-1]["role"] == "combo box":
            break
    chooser = next((e for e in heard.focus(mark) if e["role"] == "combo box"), None)
    label = ""
    if chooser:
        for relation in safe(lambda: chooser["object"].getRelationSet(), []):
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                label = safe(lambda: relation.getTarget(0).name)
    check("the chooser: reached by Tab, labelled, its value the Tavlo the window names",
          chooser is not None and label == "Update:" and chooser["name"] == "Tavlo at USB port 1-1",
          str(chooser and (chooser["name"], label)))
    pressed = len(heard.events)
    key("Down")
    # Orca hears a combo box's new value by its selection.
    pump(lambda: any(e["kind"] == "selection" and e["role"] == "combo box" for e in heard.since(pressed)), "its new value")
    combo = chooser["object"] if chooser else None
    after = heard.since(pressed)
    selections = [e for e in after if e["kind"] == "selection" and e["role"] == "combo box"]
    changed = [e for e in after if e["kind"] == "children"]
    check("the chooser by Down: its new value said once, its list kept",
          safe(lambda: combo.name) == "Tavlo at USB port 1-2" and len(selections) == 1 and not changed,
          "%r, %d selection events, %d changes of its children" % (safe(lambda: combo.name), len(selections), len(changed)))
    entered = len(heard.events)
    key("Return")
    # Enter only chooses: still the update window, its version that of the Tavlo chosen.
    box = container(combo) if combo else None
    pump(lambda: "Current Version: 1.1:9" in (safe(lambda: box.description) if box else ""), "the chosen Tavlo's version")
    check("the chooser: Enter chooses and starts nothing",
          not arrived(heard, entered, "dialog", PROGRESS) and updater.focused() is not None
          and safe(lambda: updater.focused().getRoleName()) == "combo box",
          str([(e["role"], e["name"], e["containerName"]) for e in heard.focus(entered)]))
    every_focus_is_named(heard, mark, "the chooser: every control the keyboard reaches has a name and is shown")
    updater.end()


WALKS = {"update": walk_an_update, "failure": walk_a_failure, "no device": walk_no_device,
         "chooser": walk_the_chooser}
heard = Heard()
for name in sys.argv[3:] or WALKS:
    WALKS[name](heard)
print("%d failed" % failures, flush=True)
sys.exit(min(failures, 100))
