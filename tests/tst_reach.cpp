// Every view and dialog of the window, as users on other desktops meet them:
// readable under a light and a dark palette, whole under a translation a
// third longer than English, named for a screen reader, pressed by Enter as
// by Space, and showing where the keyboard is.
#include "cabinet_kit.h"
#include "common/global.h"
#include "common/timing.h"
#include "config_setting_widget.h"
#include "emulated_fixture.h"
#include "main_app.h"
#include "render_support.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"
#include "store/update_flow.h"
#include "test_support.h"
#include "ui_support.h"
#include "widgets/custom_dialog.h"
#include "widgets/custom_window.h"
#include "widgets/device_update_dialogs.h"
#include "widgets/elided_label.h"
#include "widgets/firmware_release.h"
#include "widgets/hid_device_grid.h"
#include "widgets/update_progress_dialog.h"
#include "widgets/update_view_complete.h"
#include "widgets/update_view_fail.h"
#include "widgets/update_view_progress.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

using namespace TestSupport;
using namespace TavloSim;
using namespace std::chrono_literals;

namespace {

// A dark desktop: qt6ct's "darker" scheme (/usr/share/qt6ct/colors/darker.conf), as Fusion takes it.
QPalette darkPalette()
{
    const QRgb active[] = {0xffffff, 0x424245, 0x979797, 0x5e5c5b, 0x302f2e, 0x4a4947, 0xffffff,
                           0xffffff, 0xffffff, 0x3d3d3d, 0x222020, 0xe7e4e0, 0x12608a, 0xf9f9f9,
                           0x0986d3, 0xa70b06, 0x5c5b5a, 0xffffff, 0x3f3f36, 0xffffff, 0xffffff};
    QPalette p;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < 21; ++role) {
            QColor c = QColor::fromRgb(active[role]);
            if (g == QPalette::Disabled
                && (role == QPalette::WindowText || role == QPalette::Text || role == QPalette::ButtonText
                    || role == QPalette::HighlightedText))
                c = QColor(0x808080);
            if (role == QPalette::PlaceholderText)
                c.setAlpha(0x80);
            if (role != QPalette::NoRole)
                p.setColor(g, QPalette::ColorRole(role), c);
        }
    }
    return p;
}

bool shownWhole(const QWidget *w)
{
    return w->isVisible() && !w->visibleRegion().isEmpty();
}

// The widgets of a view that show a text: labels, buttons, fields, lists.
QList<QWidget *> textWidgets(QWidget *root)
{
    QList<QWidget *> out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!shownWhole(w))
            continue;
        if (auto *l = qobject_cast<QLabel *>(w); l && !l->text().trimmed().isEmpty())
            out << w;
        else if (auto *b = qobject_cast<QAbstractButton *>(w); b && !b->text().trimmed().isEmpty())
            out << w;
        else if (auto *e = qobject_cast<QLineEdit *>(w); e && !e->text().isEmpty())
            out << w;
        else if (auto *c = qobject_cast<QComboBox *>(w); c && !c->currentText().isEmpty())
            out << w;
    }
    return out;
}

QString textOf(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    return {};
}

// Sets a widget's text without telling anyone (a field's store included).
void putText(QWidget *w, const QString &text)
{
    const QSignalBlocker quiet(w);
    if (auto *l = qobject_cast<QLabel *>(w))
        l->setText(text);
    else if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setText(text);
    else if (auto *e = qobject_cast<QLineEdit *>(w))
        e->setText(text);
    else if (auto *c = qobject_cast<QComboBox *>(w))
        c->setItemText(c->currentIndex(), text);
}

// What a list or a table holds may lie scrolled away, or only partly in
// view: scrolled to, it shows whole.
void scrollTo(QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(p); area && area->widget() && area->widget()->isAncestorOf(w)) {
            // The whole widget: ensureWidgetVisible brings a field's text caret alone into view.
            const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
            area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
            QApplication::processEvents();
        }
    }
}

// The contrast of a widget's text against what is behind each of its pixels:
// the widget drawn with and without its text, compared pixel by pixel.
double textContrast(QWidget *w)
{
    scrollTo(w);
    const QString text = textOf(w);
    const QImage with = shown(w);
    putText(w, QString());
    const QImage without = shown(w);
    putText(w, text);
    double best = 1;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y))
                best = std::max(best, contrast(QColor::fromRgb(with.pixel(x, y)), QColor::fromRgb(without.pixel(x, y))));
        }
    }
    return best;
}

// Why a widget does not show its text whole; empty when it does.
QString cut(QWidget *w)
{
    scrollTo(w);
    if (w->visibleRegion().boundingRect() != w->rect())
        return QStringLiteral("clipped by what holds it");
    if (auto *l = qobject_cast<QLabel *>(w)) {
        // A text that ends in "…" has it whole in its tooltip (a version, a path, a column's title on a small screen).
        if (l->toolTip() == l->text())
            return {};
        const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        if (l->wordWrap()) {
            if (l->heightForWidth(l->width()) > l->height())
                return QStringLiteral("wrapped into more lines than it has room for");
            for (const QString &word : l->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                if (l->fontMetrics().horizontalAdvance(word) > room.width())
                    return QStringLiteral("a word wider than the label: ") + word;
            }
            return {};
        }
        const QStringList lines = l->text().split(u'\n');
        for (const QString &line : lines) {
            if (l->fontMetrics().horizontalAdvance(line) > room.width())
                return QStringLiteral("%1 wide in %2").arg(l->fontMetrics().horizontalAdvance(line)).arg(room.width());
        }
        if (lines.size() * l->fontMetrics().lineSpacing() > room.height() + l->fontMetrics().leading())
            return QStringLiteral("%1 lines in %2 high").arg(lines.size()).arg(room.height());
        return {};
    }
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->sizeHint().width() > c->width() ? QStringLiteral("narrower than its text") : QString();
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        if (b->sizeHint().width() > b->width() || b->sizeHint().height() > b->height())
            return QStringLiteral("%1 × %2 for a text that needs %3 × %4")
                .arg(b->width())
                .arg(b->height())
                .arg(b->sizeHint().width())
                .arg(b->sizeHint().height());
    }
    return {};
}

QString where(QWidget *w)
{
    const QString text = textOf(w).isEmpty() ? w->accessibleName() : textOf(w);
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text);
}

// qt6ct's own font, which a desktop set up with it (the dark one here) has
// unless its user picks another: larger than Qt's 9 points.
QFont qt6ctFont()
{
    QFont f = QApplication::font();
    f.setPointSize(12);
    return f;
}

// What a view shows whole: the dialog when one is open over it (the view
// behind may be covered by it), else the whole window.
QWidget *onTop(QWidget *window)
{
    QWidget *top = nav()->top();
    return qobject_cast<DialogRoute *>(top) ? top : window;
}

// A signed cabinet of the shipped image, with release notes, for this run.
CabinetKit &cabinets()
{
    static CabinetKit kit;
    return kit;
}
bool loadCabinet()
{
    ConfigNotifier &config = ConfigNotifier::instance();
    const QString cab =
        cabinets().cabinet("reach", config.firmwareData, "2.1:0417", CabinetKit::Signer::Trusted, {CabinetKit::guid5C()},
                           "<requires><firmware compare=\"ge\" version=\"1.0\"/></requires>");
    if (cab.isEmpty())
        return false;
    config.trust.keyFolders << cabinets().trustedKeys();
    return run(config.loadFile(cab)).isEmpty() && config.firmwareRelease.has_value();
}

} // namespace

class TestReach : public QObject
{
    Q_OBJECT
    std::unique_ptr<Emulator> emu;
    std::unique_ptr<MyApp> app;
    QTranslator pseudo;
    QTranslator german;
    bool twice = false; // on the screen of 1024 × 768 at 2 ×
    QPalette desktop;
    QFont desktopFont;

    // Opens one state of the window: a view, or a dialog over one.
    using Opener = std::function<bool(TestReach &)>;
    struct Scenario
    {
        const char *name;
        Opener open;
    };

    bool startOn(const QString &route)
    {
        app = std::make_unique<MyApp>();
        app->show();
        if (!QTest::qWaitForWindowActive(app.get()))
            return false;
        if (twice) {
            // Moved onto the small screen, and the first view made anew there.
            app->move(smallScreen()->geometry().topLeft() + QPoint(8, 8));
            if (!QTest::qWaitFor([this] { return app->screen() == smallScreen(); }))
                return false;
            nav()->replaceNamed(QStringLiteral("/home"));
        }
        if (route != QLatin1String("/home"))
            nav()->replaceNamed(route);
        return true;
    }
    // 1024 × 768 at 2 ×: 512 × 384 logical pixels.
    static QScreen *smallScreen()
    {
        for (QScreen *s : QGuiApplication::screens()) {
            if (s->geometry().size() == QSize(512, 384))
                return s;
        }
        return nullptr;
    }
    bool versionKnown()
    {
        return QTest::qWaitFor([] {
            const auto devices = DevicesNotifier::instance().devices();
            return !devices.empty()
                   && std::all_of(devices.begin(), devices.end(), [](const auto &d) { return !d->model.version.isEmpty(); });
        });
    }
    std::shared_ptr<DevicesModelNotifiter> first() const { return DevicesNotifier::instance().devices().front(); }
    bool smallWorkbench(QSize size)
    {
        emu->plug({});
        emu->plug(inBootloader());
        nav()->replaceNamed(QStringLiteral("/device_list"));
        app->setFixedSize(size);
        return QTest::qWaitFor([this] { return nav()->top()->findChild<HidDeviceGrid *>()->rowCount() == 2 && versionKnown(); });
    }
    static DeviceConfig inBootloader()
    {
        DeviceConfig c;
        c.bootloader = true;
        return c;
    }

    static const std::vector<Scenario> &scenarios()
    {
        static const std::vector<Scenario> all{
            {"update window without a device", [](TestReach &) { return true; }},
            {"update window with a device",
             [](TestReach &t) {
                 t.emu->plug({});
                 return t.versionKnown();
             }},
            {"update window with two devices and a notice",
             [](TestReach &t) {
                 DeviceConfig current;
                 current.version = "2.1:0417"; // what the image carries
                 t.emu->plug(current);
                 t.emu->plug({});
                 return t.versionKnown();
             }},
            {"update window with a signed cabinet",
             [](TestReach &t) {
                 t.emu->plug({});
                 return loadCabinet() && t.versionKnown();
             }},
            {"update window with newer firmware on the Tavlo",
             [](TestReach &t) {
                 DeviceConfig newer;
                 newer.version = "9.9:9999";
                 t.emu->plug(newer);
                 return t.versionKnown();
             }},
            {"the question before older firmware",
             [](TestReach &t) {
                 DeviceConfig newer;
                 newer.version = "9.9:9999";
                 t.emu->plug(newer);
                 return t.versionKnown() && click(MyCustomDialog::tr("Start"))
                        && nav()->routeNames().last() == QLatin1String("older firmware");
             }},
            {"release notes",
             [](TestReach &) {
                 if (!loadCabinet())
                     return false;
                 FirmwareRelease::showNotes();
                 return nav()->routeNames().last() == QLatin1String("release notes");
             }},
            {"waiting for update mode",
             [](TestReach &t) {
                 DeviceConfig away;
                 away.faults.neverReturn = true;
                 t.emu->plug(away);
                 return t.versionKnown() && click(MyCustomDialog::tr("Start"))
                        && QTest::qWaitFor([] { return nav()->routeNames().last() == QLatin1String("/progress"); });
             }},
            {"progress view",
             [](TestReach &t) {
                 t.emu->plug({});
                 if (!t.versionKnown())
                     return false;
                 nav()->pushNamed(QStringLiteral("/progress"));
                 t.first()->udateProgress(0.42);
                 return true;
             }},
            {"completed view",
             [](TestReach &) {
                 auto *view = qobject_cast<UpdateViewComplete *>(nav()->pushNamed(QStringLiteral("/completed")));
                 view->setVersion(QStringLiteral("2.1:0417"));
                 return true;
             }},
            {"failed view",
             [](TestReach &) {
                 auto *view = qobject_cast<UpdateViewFail *>(nav()->pushNamed(QStringLiteral("/updatefail")));
                 view->setReason(QCoreApplication::translate("UpdateFlow", "The device refused the image at verify."),
                                 QCoreApplication::translate("UpdateFlow", "The Tavlo's firmware was not changed.") + u'\n'
                                     + MyCustomDialog::tr("The log of this run: %1").arg(QStringLiteral("/tmp/run.log")));
                 return true;
             }},
            {"no-device view", [](TestReach &) { return click(MyCustomDialog::tr("Start")); }},
            {"no-update view",
             [](TestReach &) {
                 Global::push(RouteEnum::noUpdate);
                 return true;
             }},
            {"unknown route",
             [](TestReach &) {
                 nav()->pushNamed(QStringLiteral("/nowhere"));
                 return true;
             }},
            {"close confirmation",
             [](TestReach &) {
                 nav()->top()->findChild<CustomWindow *>()->pressClose();
                 return nav()->routeNames().last() == QLatin1String("confirm");
             }},
            {"a notice",
             [](TestReach &) {
                 showNotice(UpdateViewProgress::tr("Cannot close while updating."));
                 return true;
             }},
            {"workbench",
             [](TestReach &t) {
                 t.emu->plug({});
                 t.emu->plug(inBootloader());
                 nav()->replaceNamed(QStringLiteral("/device_list"));
                 return t.versionKnown() && QTest::qWaitFor([&t] {
                            return nav()->top()->findChild<HidDeviceGrid *>()->rowCount() == 2 && t.versionKnown();
                        });
             }},
            // 1024 × 768 at 1.5 ×: 683 × 512 logical pixels; 800 × 600 at 1.5 ×: 533 × 400.
            {"workbench on a 1024 × 768 screen at 1.5 ×", [](TestReach &t) { return t.smallWorkbench(QSize(683, 512)); }},
            {"workbench on an 800 × 600 screen at 1.5 ×", [](TestReach &t) { return t.smallWorkbench(QSize(533, 400)); }},
            {"device information dialog",
             [](TestReach &t) {
                 t.emu->plug(inBootloader());
                 if (!t.versionKnown())
                     return false;
                 nav()->replaceNamed(QStringLiteral("/device_list"));
                 showDeviceInfoDialog(t.first());
                 return true;
             }},
            {"progress dialog",
             [](TestReach &t) {
                 DeviceConfig slow = inBootloader();
                 slow.faults.silentFrom = 1; // the update waits for its first answer
                 t.emu->plug(slow);
                 ConfigNotifier::instance().receiveTimeout = 60000;
                 if (!t.versionKnown())
                     return false;
                 nav()->replaceNamed(QStringLiteral("/device_list"));
                 showUpdateProgressDialog(t.first());
                 return nav()->routeNames().last() == QLatin1String("progress");
             }},
            {"completed dialog",
             [](TestReach &t) {
                 t.emu->plug(inBootloader());
                 if (!t.versionKnown())
                     return false;
                 nav()->replaceNamed(QStringLiteral("/device_list"));
                 showUpdateCompletedDialog(t.first(), QStringLiteral("2.1:0417"));
                 return true;
             }},
            {"failed dialog",
             [](TestReach &t) {
                 t.emu->plug(inBootloader());
                 if (!t.versionKnown())
                     return false;
                 nav()->replaceNamed(QStringLiteral("/device_list"));
                 showUpdateFailedDialog(QCoreApplication::translate("UpdateFlow", "The device refused the image at verify."),
                                        MyCustomDialog::tr("Device: %1")
                                            .arg(MyCustomDialog::tr("%1 at USB port %2").arg("Tavlo Bootloader", "1-1")),
                                        QCoreApplication::translate("UpdateFlow", "The Tavlo's firmware was not changed."));
                 return true;
             }},
            {"configuration screen",
             [](TestReach &) {
                 // As the engineer reaches it: the gear of the workbench, by keyboard.
                 nav()->replaceNamed(QStringLiteral("/device_list"));
                 QToolButton *gear = nullptr;
                 for (auto *b : nav()->top()->findChildren<QToolButton *>())
                     gear = b->accessibleName() == MyApp::tr("Go to Configuration") ? b : gear;
                 if (!gear)
                     return false;
                 gear->setFocus(Qt::TabFocusReason);
                 QTest::keyClick(gear, Qt::Key_Return);
                 auto *screen = nav()->top()->findChild<ConfigSettingWidget *>();
                 // The keyboard arrives with it, on its first field.
                 if (!screen || !screen->isAncestorOf(QApplication::focusWidget()))
                     return false;
                 // One field with a text that does not read: its frame and tooltip.
                 QLineEdit *address = screen->field(ConfigType::firmwareWriteAddress)->_controller;
                 address->setFocus();
                 address->selectAll();
                 QTest::keyClicks(address, QStringLiteral("0x1FFFFFFFF"));
                 return true;
             }},
        };
        return all;
    }

    void scenarioRows()
    {
        QTest::addColumn<int>("scenario");
        for (size_t i = 0; i < scenarios().size(); ++i)
            QTest::newRow(scenarios()[i].name) << int(i);
    }

    // Opens the scenario in a new window, with its routes settled.
    bool open(int scenario)
    {
        if (!startOn(QStringLiteral("/home")) || !scenarios()[size_t(scenario)].open(*this))
            return false;
        QTest::qWait(50);
        QApplication::processEvents();
        return true;
    }

public:
    static void initMain()
    {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TAVLO_REACH_SCREENS);
    }

private slots:
    void initTestCase()
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        desktop = QApplication::palette();
        desktopFont = QApplication::font();
        useShortTimings();
        Global::setExitHandler([] {});
        QVERIFY2(pseudo.load(QStringLiteral(TAVLO_PSEUDO_QM)), TAVLO_PSEUDO_QM);
        QVERIFY2(german.load(QStringLiteral(TAVLO_GERMAN_QM)), TAVLO_GERMAN_QM);
        QVERIFY(smallScreen() && QGuiApplication::primaryScreen() != smallScreen());
    }
    void init()
    {
        resetStores();
        ConfigNotifier::instance().receiveTimeout = guardedReceiveTimeout;
        run(ConfigNotifier::instance().loadMyBinaryFile());
        emu = std::make_unique<Emulator>();
    }
    void cleanup()
    {
        app.reset();
        QCoreApplication::removeTranslator(&pseudo);
        QCoreApplication::removeTranslator(&german);
        twice = false;
        QApplication::setPalette(desktop);
        QApplication::setFont(desktopFont);
        guardTheWait();
        endEmulatedTest(emu);
    }

    // Every text stands out from what is behind it by at least 4.5 : 1, on a
    // light and on a dark desktop: fixed backgrounds bring their own text colours.
    void readableOnLightAndDark_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<bool>("dark");
        for (size_t i = 0; i < scenarios().size(); ++i) {
            QTest::addRow("%s, light", scenarios()[i].name) << int(i) << false;
            QTest::addRow("%s, dark", scenarios()[i].name) << int(i) << true;
        }
    }
    void readableOnLightAndDark()
    {
        QFETCH(int, scenario);
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QVERIFY(open(scenario));
        QStringList unreadable;
        const QList<QWidget *> texts = textWidgets(app.get());
        QVERIFY(!texts.isEmpty());
        for (QWidget *w : texts) {
            // A text cut down to its "…" shows only the dots, too fine to measure; the tooltip has it whole.
            if (auto *e = qobject_cast<ElidedLabel *>(w);
                e && e->fontMetrics().elidedText(e->text(), Qt::ElideRight, e->contentsRect().width()) == QStringLiteral("…"))
                continue;
            if (const double k = textContrast(w); k < 4.5)
                unreadable << QStringLiteral("%1: %2 : 1").arg(where(w)).arg(k, 0, 'f', 2);
        }
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(u'\n')));
    }

    // Every text shows whole: as written, on a desktop whose font is larger
    // than Qt's own (qt6ct's 12 points), and under the pseudo-translation,
    // where every text is a third longer and none is left in English.
    void wholeWhenTranslated_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<bool>("translated");
        for (size_t i = 0; i < scenarios().size(); ++i) {
            QTest::addRow("%s, as written at 12 points", scenarios()[i].name) << int(i) << false;
            QTest::addRow("%s, a third longer", scenarios()[i].name) << int(i) << true;
        }
    }
    void wholeWhenTranslated()
    {
        QFETCH(int, scenario);
        QFETCH(bool, translated);
        if (translated)
            QCoreApplication::installTranslator(&pseudo);
        else
            QApplication::setFont(qt6ctFont());
        QVERIFY(open(scenario));
        static const QRegularExpression english(QStringLiteral("\\b[a-z]{3,} [a-z]{3,}\\b"));
        static const QRegularExpression pseudoText(QStringLiteral("[áçéîñöûý]"));
        QStringList problems;
        int inPseudo = 0, worded = 0;
        for (QWidget *w : textWidgets(onTop(app.get()))) {
            if (const QString why = cut(w); !why.isEmpty())
                problems << where(w) + QStringLiteral(": ") + why;
            // A setting's value and the maker's release notes are no texts of the program.
            if (qobject_cast<QLineEdit *>(w) || w->objectName() == QLatin1String("releaseNotes"))
                continue;
            const QString text = textOf(w);
            worded += text.contains(QRegularExpression(QStringLiteral("[a-z]"))) ? 1 : 0;
            if (text.contains(pseudoText))
                ++inPseudo;
            else if (translated && text.contains(english))
                problems << where(w) + QStringLiteral(": not translated");
        }
        QVERIFY2(!translated || inPseudo > 0 || worded == 0, "no text of the view is translated");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // At 2 × on a 1024 × 768 screen (512 × 384 logical pixels), in German
    // and with qt6ct's 12-point font: every text shows whole, ends in "…"
    // with its tooltip, or scrolls whole into view, and none lies over another.
    void wholeAtTwiceTheScale_data()
    {
        QTest::addColumn<int>("scenario");
        for (size_t i = 0; i < scenarios().size(); ++i) {
            // Those sized for a screen of their own.
            if (!QByteArray(scenarios()[i].name).contains(" screen at "))
                QTest::newRow(scenarios()[i].name) << int(i);
        }
    }
    void wholeAtTwiceTheScale()
    {
        QFETCH(int, scenario);
        QCoreApplication::installTranslator(&german);
        QApplication::setFont(qt6ctFont());
        twice = true;
        QVERIFY(open(scenario));
        QCOMPARE(app->screen(), smallScreen());
        QVERIFY2(app->width() <= 512 && app->height() <= 384,
                 qPrintable(QStringLiteral("%1 × %2").arg(app->width()).arg(app->height())));
        QStringList problems;
        const QList<QWidget *> texts = textWidgets(onTop(app.get()));
        // Seen as they lie, before anything is scrolled: no text over another.
        for (qsizetype i = 0; i < texts.size(); ++i) {
            for (qsizetype j = i + 1; j < texts.size(); ++j) {
                QWidget *a = texts[i], *b = texts[j];
                if (a->isAncestorOf(b) || b->isAncestorOf(a))
                    continue;
                const QRect ra = a->visibleRegion().boundingRect().translated(a->mapTo(app.get(), QPoint(0, 0)));
                const QRect rb = b->visibleRegion().boundingRect().translated(b->mapTo(app.get(), QPoint(0, 0)));
                if (ra.intersects(rb))
                    problems << where(a) + QStringLiteral(" lies over ") + where(b);
            }
        }
        for (QWidget *w : texts) {
            if (const QString why = cut(w); !why.isEmpty())
                problems << where(w) + QStringLiteral(": ") + why;
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // What a screen reader meets on Tab: every control has a name and a role
    // of its own, and a table button says which device it acts on.
    void everyControlIsNamed_data() { scenarioRows(); }
    void everyControlIsNamed()
    {
        QFETCH(int, scenario);
        QVERIFY(open(scenario));
        QStringList problems;
        for (QWidget *w : app->findChildren<QWidget *>()) {
            if (!shownWhole(w) || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            const QString name = iface->text(QAccessible::Name);
            if (name.trimmed().isEmpty())
                problems << where(w) + QStringLiteral(": no name");
            if (iface->role() == QAccessible::Client || iface->role() == QAccessible::NoRole)
                problems << where(w) + QStringLiteral(": no role");
            if (w->parentWidget() && w->parentWidget()->objectName() == QLatin1String("actionCell")
                && !name.contains("at USB port"))
                problems << where(w) + QStringLiteral(": does not say which device: ") + name;
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Enter presses every button as Space does, once per press.
    void enterAndSpacePress_data() { scenarioRows(); }
    void enterAndSpacePress()
    {
        QFETCH(int, scenario);
        QVERIFY(open(scenario));
        QStringList problems;
        int buttons = 0;
        for (QAbstractButton *b : app->findChildren<QAbstractButton *>()) {
            if (!shownWhole(b) || !b->isEnabled() || !(b->focusPolicy() & Qt::TabFocus))
                continue;
            ++buttons;
            // Only the press is counted: what the button does is not run.
            QObject::disconnect(b, &QAbstractButton::clicked, nullptr, nullptr);
            QSignalSpy pressed(b, &QAbstractButton::clicked);
            b->setFocus(Qt::TabFocusReason);
            QTest::keyClick(b, Qt::Key_Return);
            const auto byEnter = pressed.size();
            QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
            const auto byKeypad = pressed.size() - byEnter;
            QTest::keyClick(b, Qt::Key_Space);
            const auto bySpace = pressed.size() - byEnter - byKeypad;
            if (byEnter != 1 || byKeypad != 1 || bySpace != 1)
                problems << QStringLiteral("%1: Enter %2, keypad Enter %3, Space %4")
                                .arg(where(b))
                                .arg(byEnter)
                                .arg(byKeypad)
                                .arg(bySpace);
        }
        QVERIFY(buttons > 0 || QString(QTest::currentDataTag()) == QLatin1String("progress view")
                || QString(QTest::currentDataTag()) == QLatin1String("waiting for update mode")
                || QString(QTest::currentDataTag()) == QLatin1String("progress dialog"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Every control that Tab reaches shows it has the keyboard: a ring that
    // stands out by 3 : 1 from what it replaces, at least as long as the
    // control's outline.
    void focusIsSeen_data() { scenarioRows(); }
    void focusIsSeen()
    {
        QFETCH(int, scenario);
        QVERIFY(open(scenario));
        QStringList problems;
        for (QWidget *w : app->findChildren<QWidget *>()) {
            if (!shownWhole(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled())
                continue;
            // The ring may be drawn just outside the control, as styles do;
            // a control the page scrolls is seen once it is scrolled to.
            scrollTo(w);
            QWidget *window = w->window();
            const QRect area = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(-3, -3, 3, 3) & window->rect();
            w->clearFocus();
            QApplication::processEvents();
            const QImage without = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
            w->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            const QImage with = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
            int ring = 0;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x)
                    ring += contrast(QColor::fromRgb(with.pixel(x, y)), QColor::fromRgb(without.pixel(x, y))) >= 3 ? 1 : 0;
            const int outline = 2 * (w->width() + w->height());
            if (ring < outline)
                problems << QStringLiteral("%1: %2 pixels change with the focus, its outline is %3")
                                .arg(where(w))
                                .arg(ring)
                                .arg(outline);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Graphics stand out by 3 : 1 from what lies behind them, on a light and
    // on a dark desktop: the progress bar's track from the frame and its
    // fill from the track, and the outline of every radio indicator, chosen
    // or not, from the screen behind it. (Focus rings: focusIsSeen.)
    void graphicsStandOut_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addColumn<bool>("dark");
        for (size_t i = 0; i < scenarios().size(); ++i) {
            const QByteArray name(scenarios()[i].name);
            if (name == "progress view" || name == "progress dialog" || name == "configuration screen") {
                QTest::addRow("%s, light", scenarios()[i].name) << int(i) << false;
                QTest::addRow("%s, dark", scenarios()[i].name) << int(i) << true;
            }
        }
    }
    void graphicsStandOut()
    {
        QFETCH(int, scenario);
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QVERIFY(open(scenario));
        QStringList problems;
        int graphics = 0;
        for (ProgressLine *bar : onTop(app.get())->findChildren<ProgressLine *>()) {
            if (!shownWhole(bar))
                continue;
            ++graphics;
            bar->setValue(42);
            bar->clearFocus();
            QApplication::processEvents();
            const QImage image = shown(bar);
            const int mid = image.height() / 2;
            const QColor behind = QColor::fromRgb(image.pixel(0, mid));
            // From the right end and from the top inwards, the first pixel
            // that is not the background: the track's edge.
            const auto edge = [&](int x, int y, int dx, int dy) {
                for (; x >= 0 && y >= 0 && x < image.width() && y < image.height(); x += dx, y += dy) {
                    if (image.pixel(x, y) != behind.rgb())
                        return QColor::fromRgb(image.pixel(x, y));
                }
                return behind;
            };
            const double side = contrast(edge(image.width() - 1, mid, -1, 0), behind);
            const double top = contrast(edge(image.width() / 4, 0, 0, 1), behind);
            // The fill at a tenth of the width, the empty track at nine tenths.
            const double fill = contrast(QColor::fromRgb(image.pixel(image.width() / 10, mid)),
                                         QColor::fromRgb(image.pixel(image.width() * 9 / 10, mid)));
            if (side < 3 || top < 3)
                problems << QStringLiteral("the progress track: %1 : 1 at its end, %2 : 1 at its top")
                                .arg(side, 0, 'f', 2)
                                .arg(top, 0, 'f', 2);
            if (fill < 3)
                problems << QStringLiteral("the progress fill: %1 : 1 against the track").arg(fill, 0, 'f', 2);
        }
        for (QRadioButton *radio : onTop(app.get())->findChildren<QRadioButton *>()) {
            if (!shownWhole(radio))
                continue;
            ++graphics;
            scrollTo(radio);
            QStyleOptionButton option;
            option.initFrom(radio);
            const QRect indicator = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
            const QImage image = shown(radio);
            const QColor behind = mostCommon(image);
            int outline = 0;
            for (int y = indicator.top(); y <= indicator.bottom(); ++y)
                for (int x = indicator.left(); x <= indicator.right(); ++x)
                    outline += contrast(QColor::fromRgb(image.pixel(x, y)), behind) >= 3 ? 1 : 0;
            // At least a circle's outline of pixels that stand out.
            const int circle = 3 * std::min(indicator.width(), indicator.height());
            if (outline < circle)
                problems << QStringLiteral("%1 (%2): %3 pixels of its indicator stand out, a circle needs %4")
                                .arg(where(radio), radio->isChecked() ? QStringLiteral("chosen") : QStringLiteral("not chosen"))
                                .arg(outline)
                                .arg(circle);
        }
        QVERIFY(graphics > 0);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // The device table is a table for a screen reader: its headers, its
    // cells by row and column, and buttons that say whether they do anything.
    void deviceTableForScreenReaders()
    {
        // The workbench: a device in its application, one in its bootloader.
        const auto workbench = std::find_if(scenarios().begin(), scenarios().end(), [](const Scenario &s) {
            return QLatin1String(s.name) == QLatin1String("workbench");
        });
        QVERIFY(open(int(workbench - scenarios().begin())));
        auto *grid = nav()->top()->findChild<HidDeviceGrid *>();
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(grid);
        QCOMPARE(table->role(), QAccessible::Table);
        QAccessibleTableInterface *t = table->tableInterface();
        QVERIFY(t);
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(t->columnCount(), 8);
        QCOMPARE(t->columnDescription(0), QString("name"));
        QCOMPARE(t->columnDescription(6), QString("version"));
        const QString port0 = emu->record(0).port;
        QCOMPARE(t->rowDescription(0), "Tavlo at USB port " + port0);
        QAccessibleInterface *version = t->cellAt(0, 6);
        QCOMPARE(version->role(), QAccessible::Cell);
        QCOMPARE(version->text(QAccessible::Name), QString("1.0:7"));
        QCOMPARE(version->parent()->object(), grid);
        QAccessibleTableCellInterface *cell = version->tableCellInterface();
        QVERIFY(cell);
        QCOMPARE(cell->rowIndex(), 0);
        QCOMPARE(cell->columnIndex(), 6);
        QCOMPARE(cell->columnHeaderCells().value(0)->text(QAccessible::Name), QString("version"));
        QCOMPARE(cell->columnHeaderCells().value(0)->role(), QAccessible::ColumnHeader);
        QCOMPARE(table->indexOfChild(version), table->childCount() - 8 * 2 + 6);
        QCOMPARE(table->child(table->indexOfChild(version))->object(), version->object());

        // Row 0 runs its application: "update" does nothing there; row 1 is
        // in its bootloader: "Enter BL" does nothing there.
        const auto buttonIn = [&](int row, const QString &caption) {
            for (auto *b : grid->row(row)->findChildren<QPushButton *>())
                if (b->text() == caption)
                    return QAccessible::queryAccessibleInterface(b);
            return static_cast<QAccessibleInterface *>(nullptr);
        };
        const struct
        {
            int row;
            const char *caption;
            bool does;
        } buttons[] = {{0, "update", false}, {0, "Enter BL", true}, {1, "update", true}, {1, "Enter BL", false}};
        for (const auto &b : buttons) {
            QAccessibleInterface *iface = buttonIn(b.row, b.caption);
            QVERIFY2(iface, b.caption);
            QCOMPARE(iface->role(), QAccessible::Button);
            QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("%1, %2").arg(b.caption, t->rowDescription(b.row)));
            QCOMPARE(bool(iface->state().disabled), !b.does);
            QCOMPARE(iface->text(QAccessible::Description).isEmpty(), b.does); // why it does nothing
            QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            // Pressable all the same, as the mouse presses it.
            QVERIFY(iface->state().focusable);
        }
    }

    // The progress bar tells its value; the switches are named groups; the
    // settings are named by their captions and say why a text is refused;
    // a dialog is named and reads its message.
    void valuesGroupsAndDialogs()
    {
        emu->plug({});
        QVERIFY(startOn(QStringLiteral("/home")));
        QVERIFY(versionKnown());
        nav()->pushNamed(QStringLiteral("/progress"));
        first()->udateProgress(0.42);
        auto *bar = nav()->top()->findChild<ProgressLine *>();
        QAccessibleInterface *progress = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(progress->role(), QAccessible::ProgressBar);
        QVERIFY(!progress->text(QAccessible::Name).isEmpty());
        QVERIFY(progress->valueInterface());
        QTRY_COMPARE(progress->valueInterface()->currentValue().toInt(), 42);
        QCOMPARE(progress->valueInterface()->maximumValue().toInt(), 100);
        QCOMPARE(progress->text(QAccessible::Value), QString("42%"));

        nav()->replaceNamed(QStringLiteral("/firmware_update"));
        auto *screen = nav()->top()->findChild<ConfigSettingWidget *>();
        for (ConfigType key : {ConfigType::isFilter, ConfigType::isAutoUpdate}) {
            CustomRadio *radio = screen->radio(key);
            QAccessibleInterface *yes = QAccessible::queryAccessibleInterface(radio->yes());
            QCOMPARE(yes->role(), QAccessible::RadioButton);
            QCOMPARE(yes->parent()->role(), QAccessible::Grouping);
            QCOMPARE(yes->parent()->text(QAccessible::Name),
                     key == ConfigType::isFilter ? QString("Device Filter") : QString("Auto update firmware"));
        }
        QLineEdit *address = screen->field(ConfigType::firmwareWriteAddress)->_controller;
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(address);
        QCOMPARE(field->role(), QAccessible::EditableText);
        QCOMPARE(field->text(QAccessible::Name), QString("Firmware Address"));
        address->setFocus();
        address->selectAll();
        QTest::keyClicks(address, "0x1FFFFFFFF");
        QVERIFY(field->text(QAccessible::Description).contains("Cannot read this"));

        nav()->replaceNamed(QStringLiteral("/home"));
        nav()->top()->findChild<CustomWindow *>()->pressClose();
        QWidget *dialog = qobject_cast<DialogRoute *>(nav()->top())->dialog();
        QAccessibleInterface *d = QAccessible::queryAccessibleInterface(dialog);
        QCOMPARE(d->role(), QAccessible::Dialog);
        QCOMPARE(d->text(QAccessible::Name), QString("Updater Program"));
        QCOMPARE(d->text(QAccessible::Description), QString("Are you sure you want to close the program?"));
        QVERIFY(d->state().modal);
    }
};

QTEST_MAIN(TestReach)
#include "tst_reach.moc"
