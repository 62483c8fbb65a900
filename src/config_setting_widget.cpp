#include "config_setting_widget.h"

#include "common/setting_words.h"
#include "widgets/elided_label.h"
#include "widgets/indicator_style.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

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
    auto *label = new QLabel(caption, this);
    column->addWidget(label);
    _controller = new QLineEdit(this);
    // Named by its caption for a screen reader, which also hears why a text is refused.
    _controller->setAccessibleName(caption);
    label->setBuddy(_controller);
    _controller->setTextMargins(12, 8, 12, 8);
    _controller->setEchoMode(QLineEdit::Normal);
    column->addWidget(_controller);
    _updateControllerValue();
    // Every change of the field: typing, deleting, pasting, and moves of the
    // caret or the selection.
    connect(_controller, &QLineEdit::textChanged, this, &CusTextField::_onTextChanged);
    connect(_controller, &QLineEdit::cursorPositionChanged, this, &CusTextField::_onTextChanged);
    connect(_controller, &QLineEdit::selectionChanged, this, &CusTextField::_onTextChanged);
    connect(_controller, &QLineEdit::returnPressed, this, &CusTextField::finishEdit);
    _controller->installEventFilter(this);
    _sub = store().subscribe([this] { _updateControllerValue(); });
}

void CusTextField::_updateControllerValue()
{
    if (_replacing || _puttingBack)
        return;
    // A refused text stays until it is edited again, whichever input
    // announces; the tooltip says what the setting holds now.
    if (_refused) {
        setProblem(_problem);
        return;
    }
    // Text that already reads as the stored value stays as typed: putting the
    // stored form back at every keystroke would turn "4096" typed into the
    // address into 0x0004, 0x0040, ... and store a value nobody typed. The
    // stored form comes back when the edit ends.
    const QString text = store().getValueString(_configType);
    if (_controller->text() == text || store().readsAsCurrent(_configType, _controller->text())) {
        setProblem({});
        return;
    }
    // Changed elsewhere (an image that carries its own address): that wins.
    replaceText(text);
    setProblem({});
    _onTextChanged(); // the replacement is a change of the field like any other
}

void CusTextField::_onTextChanged()
{
    if (_replacing)
        return;
    const QString text = _controller->text();
    if (!_editing && text != _settled) {
        _editing = true;
        _refused = false;
        _beforeEdit = store().getValueString(_configType);
        _written.reset();
    }
    try {
        store().updateValue(_configType, text);
        if (_editing)
            _written = store().getValueString(_configType);
        setProblem({});
    } catch (const FormatException &e) {
        // The store keeps nothing of a text that does not read, not even the
        // prefix that read a key earlier: 0x1FFFFFFFF must not leave 0x1FFFFFFF.
        putBack();
        setProblem(QString::fromStdString(e.what()));
    }
}

void CusTextField::putBack()
{
    // Only a value that this edit stored goes: a change from elsewhere (an
    // image's own address) replaces the text and ends the edit.
    const std::optional<QString> written = std::exchange(_written, std::nullopt);
    if (!written || *written == _beforeEdit)
        return;
    _puttingBack = true;
    try {
        store().updateValue(_configType, _beforeEdit);
    } catch (const FormatException &) {
        // The store's own text form always reads back.
    }
    _puttingBack = false;
}

void CusTextField::finishEdit()
{
    if (!store().readsAsCurrent(_configType, _controller->text())) {
        // It does not read: the value from before the edit was put back as it
        // was typed, and the text stays, framed, until it is edited again.
        if (_editing) {
            _editing = false;
            _refused = true;
            _settled = _controller->text();
        }
        return;
    }
    replaceText(store().getValueString(_configType)); // the store's form, now that the typing is done
    setProblem({});
}

bool CusTextField::abandonEdit()
{
    if (!_editing && !_refused)
        return false;
    putBack();
    _refused = false;
    replaceText(store().getValueString(_configType));
    setProblem({});
    return true;
}

void CusTextField::replaceText(const QString &text)
{
    if (_controller->text() != text) {
        _replacing = true;
        const int caret = _controller->cursorPosition();
        _controller->setText(text);
        // The caret stays where it was, or at the end when the text got shorter.
        _controller->setCursorPosition(std::min(caret, int(text.size())));
        _replacing = false;
    }
    _editing = false;
    _written.reset();
    _settled = text;
}

bool CusTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _controller) {
        // A context menu takes the focus for a moment: the edit goes on.
        if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            finishEdit();
        else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && abandonEdit())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CusTextField::setProblem(const QString &problem)
{
    _problem = problem;
    const QString tip = problem.isEmpty()
                            ? QString()
                            : tr("Cannot read this: %1. The setting keeps %2.").arg(problem, store().getValueString(_configType));
    if (tip == _controller->toolTip())
        return;
    _controller->setStyleSheet(tip.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 2px solid #D32F2F; }"));
    _controller->setToolTip(tip);
    _controller->setAccessibleDescription(tip);
}

CustomRadio::CustomRadio(const QString &caption, ConfigType configType, QWidget *parent)
    : QWidget(parent), _configType(configType), _caption(caption)
{
    setObjectName(caption);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The caption wraps where the column is too narrow for it beside the
    // buttons (a larger font, a translation, a small screen).
    row->addWidget(new WrappingLabel(caption, this));
    row->addSpacing(16);
    _yes = new QRadioButton(tr("yes"), this);
    _no = new QRadioButton(tr("no"), this);
    for (QRadioButton *button : {_yes, _no})
        button->setStyle(indicatorStyle()); // an indicator that stands out on any desktop
    auto *group = new QButtonGroup(this);
    group->addButton(_yes);
    group->addButton(_no);
    row->addWidget(_yes);
    row->addSpacing(16);
    row->addWidget(_no);
    row->addStretch();
    _updateValue();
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
    // Two to a row, the fields first, then the switches on a row of their own,
    // in the order and with the captions the setting table gives.
    int fields = 0;
    for (const SettingDescription &s : settingTable()) {
        if (!s.caption.empty() && s.form != SettingDescription::Form::Switch) {
            grid->addWidget(new CusTextField(settingCaption(s), s.key, this), fields / 2, fields % 2);
            ++fields;
        }
    }
    const int switchRow = (fields + 1) / 2;
    int switches = 0;
    for (const SettingDescription &s : settingTable())
        if (!s.caption.empty() && s.form == SettingDescription::Form::Switch)
            grid->addWidget(new CustomRadio(settingCaption(s), s.key, this), switchRow, switches++);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(switchRow + 1, 1);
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
