/*
 * Shows the stored settings as text fields and yes/no pairs and keeps screen and store in step. An
 * edit goes to the store as it happens, without a separate save, and a change in the store comes
 * back through the subscription each control holds. Text the store refuses stays in the field,
 * marked with a red border and a tooltip. A field tells its own rewriting from the user's edits by
 * the _replacing flag; the radio buttons do so by listening to clicks alone.
 */
#include "config_setting_widget.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
ConfigNotifier &store()
{
    return ConfigNotifier::instance();
}
} // namespace

CusTextField::CusTextField(const QString &caption, ConfigType configType, QWidget *parent)
    : QWidget(parent), _configType(configType)
{
    setObjectName(caption);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(new QLabel(caption, this));
    _controller = new QLineEdit(this);
    _controller->setTextMargins(12, 8, 12, 8);
    _controller->setEchoMode(QLineEdit::Normal);
    column->addWidget(_controller);
    _updateControllerValue();
    // Every change of the field: typing, deleting, pasting, and moves of the
    // caret or the selection.
    connect(_controller, &QLineEdit::textChanged, this, &CusTextField::_onTextChanged);
    // Moves of the caret or selection hand the store the same text again, so a refused text is
    // tried anew without being edited.
    connect(_controller, &QLineEdit::cursorPositionChanged, this, &CusTextField::_onTextChanged);
    connect(_controller, &QLineEdit::selectionChanged, this, &CusTextField::_onTextChanged);
    connect(_controller, &QLineEdit::returnPressed, this, &CusTextField::normalise);
    _controller->installEventFilter(this);
    // Subscribed last, when the line edit that the callback reads and writes exists.
    _sub = store().subscribe([this] { _updateControllerValue(); });
}

void CusTextField::_updateControllerValue()
{
    const QString text = store().getValueString(_configType);
    if (_replacing)
        return;
    // Text that already reads as the stored value stays as typed: putting the
    // stored form back at every keystroke would turn "4096" typed into the
    // address into 0x0004, 0x0040, ... and store a value nobody typed. The
    // stored form comes back when the field loses focus.
    if (_controller->text() == text || store().readsAsCurrent(_configType, _controller->text())) {
        setProblem({});
        return;
    }
    // setText and setCursorPosition emit their signals before they return. The flag makes
    // _onTextChanged ignore them, so the store sees the replacement once, through the call at the
    // end, and not in the middle of it.
    _replacing = true;
    // Read before setText, which moves the caret to the end. With the caret at 5 and a new text of
    // 4 characters, it lands at 4.
    const int caret = _controller->cursorPosition();
    _controller->setText(text);
    // The caret stays where it was, or at the end when the text got shorter.
    _controller->setCursorPosition(std::min(caret, int(text.size())));
    _replacing = false;
    setProblem({});
    _onTextChanged(); // the replacement is a change of the field like any other
}

void CusTextField::_onTextChanged()
{
    if (_replacing)
        return;
    try {
        // A refused text throws out of this call, so the clearing of the problem below it is
        // reached only when the text was taken.
        store().updateValue(_configType, _controller->text());
        setProblem({});
    } catch (const FormatException &e) {
        // The store keeps its value and announces nothing; the field says why.
        setProblem(QString::fromStdString(e.what()));
    }
}

// Puts the stored form in place of text that means the same, on Enter or when the focus leaves.
// Text that does not read as the current value is left alone, so a refused entry stays visible for
// correcting. The flag keeps this rewriting from going to the store as an edit.
void CusTextField::normalise()
{
    if (store().readsAsCurrent(_configType, _controller->text()) && _controller->text() != store().getValueString(_configType)) {
        _replacing = true;
        _controller->setText(store().getValueString(_configType));
        _replacing = false;
    }
}

bool CusTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _controller && event->type() == QEvent::FocusOut)
        normalise();
    // The event is passed on after normalising, so the line edit still does its own focus
    // handling.
    return QWidget::eventFilter(watched, event);
}

// Builds the tooltip from the problem and from what the store holds now, then marks the field if
// there is anything to say. An empty problem clears the marking, except on a filter list that is
// empty in the store.
void CusTextField::setProblem(const QString &problem)
{
    _problem = problem;
    // A filter list that is empty lets no device through: said also when
    // the text was read, should an empty list ever be accepted.
    const QString kept = store().getValueString(_configType);
    const bool filterList =
        _configType == ConfigType::vendorId || _configType == ConfigType::productId || _configType == ConfigType::usagePages;
    const QString emptyList = QStringLiteral("The list is empty now: while \"Device Filter\" is \"yes\", no device will match.");
    QString tip;
    if (!problem.isEmpty())
        tip = QStringLiteral("Cannot read this: %1. ").arg(problem)
              + (kept.isEmpty() ? (filterList ? emptyList : QStringLiteral("The setting is empty now."))
                                : QStringLiteral("The setting keeps %1.").arg(kept));
    else if (filterList && kept.isEmpty())
        tip = emptyList;
    // The tooltip doubles as the record of what is shown: border and tooltip change together, so
    // an equal text means both are right. Caret moves come through here too, and this spares them
    // a new style sheet.
    if (tip == _controller->toolTip())
        return;
    _controller->setStyleSheet(tip.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 2px solid #D32F2F; }"));
    _controller->setToolTip(tip);
}

CustomRadio::CustomRadio(const QString &caption, ConfigType configType, QWidget *parent)
    : QWidget(parent), _configType(configType)
{
    setObjectName(caption);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new QLabel(caption, this));
    row->addSpacing(16);
    _yes = new QRadioButton(QStringLiteral("yes"), this);
    _no = new QRadioButton(QStringLiteral("no"), this);
    auto *group = new QButtonGroup(this);
    group->addButton(_yes);
    group->addButton(_no);
    row->addWidget(_yes);
    row->addSpacing(16);
    row->addWidget(_no);
    row->addStretch();
    _updateValue();
    // clicked, unlike toggled, is not emitted by setChecked, so showing a value that came from the
    // store does not write it back.
    connect(_yes, &QRadioButton::clicked, this, [this] { _onChanged(true); });
    connect(_no, &QRadioButton::clicked, this, [this] { _onChanged(false); });
    _sub = store().subscribe([this] { _updateValue(); });
}

void CustomRadio::_updateValue()
{
    // Anything but "T", an empty value included, shows as "no". Checking one button is enough, as
    // the exclusive group unchecks the other.
    _value = store().getValueString(_configType) == QLatin1String("T");
    (_value ? _yes : _no)->setChecked(true);
}

void CustomRadio::_onChanged(bool value)
{
    _value = value;
    (_value ? _yes : _no)->setChecked(true);
    store().updateValue(_configType, value ? QStringLiteral("T") : QStringLiteral("F"));
}

ConfigSettingWidget::ConfigSettingWidget(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(8);
    // The order here is the order on screen, filled row by row in two columns: index 5, "Send
    // Packet Length", goes to row 2, column 1.
    const struct
    {
        const char *caption;
        ConfigType key;
    } fields[] = {
        {"Vendor ID", ConfigType::vendorId},
        {"Product ID", ConfigType::productId},
        {"Usage Page", ConfigType::usagePages},
        {"Firmware Version", ConfigType::firmwareVersion},
        {"Recive Packet Length", ConfigType::receivePacketLength},
        {"Send Packet Length", ConfigType::sendPacketLength},
        {"Firmware Address", ConfigType::firmwareWriteAddress},
        {"SRAM Size", ConfigType::sRamSize},
    };
    int i = 0;
    for (const auto &f : fields) {
        grid->addWidget(new CusTextField(QString::fromLatin1(f.caption), f.key, this), i / 2, i % 2);
        ++i;
    }
    // The eight fields take rows 0 to 3, so the radios sit in row 4. A ninth field would land in
    // this same cell unless these rows and the stretch row move down.
    grid->addWidget(new CustomRadio(QStringLiteral("Auto update firmware"), ConfigType::isAutoUpdate, this), 4, 0);
    grid->addWidget(new CustomRadio(QStringLiteral("Device Filter"), ConfigType::isFilter, this), 4, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Row 5 holds nothing and takes the spare height, which keeps the controls together at the
    // top.
    grid->setRowStretch(5, 1);
}

// Finds the field by its key among the child widgets; null for a setting without a text field,
// such as isFilter.
CusTextField *ConfigSettingWidget::field(ConfigType key) const
{
    for (auto *f : findChildren<CusTextField *>()) {
        if (f->configType() == key)
            return f;
    }
    return nullptr;
}

CustomRadio *ConfigSettingWidget::radio(ConfigType key) const
{
    for (auto *r : findChildren<CustomRadio *>()) {
        if (r->configType() == key)
            return r;
    }
    return nullptr;
}
