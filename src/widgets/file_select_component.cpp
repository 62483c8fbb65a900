#include "file_select_component.h"

#include "common/firmware_image.h"
#include "common/int_extensions.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"
#include "widgets/elided_label.h"
#include "widgets/firmware_release.h"
#include "widgets/flow_layout.h"
#include "widgets/keyboard.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

FileSelectComponent::FileSelectComponent(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    // A window too narrow for the buttons side by side (a small screen at a
    // large scale, a long translation) puts them on two rows: none is cut.
    auto *buttons = new FlowLayout(6);
    _select = _buttonView(
        tr("Select Firmware File"), [this] { _selectFile(); }, this);
    buttons->addWidget(_select);
    buttons->addWidget(_buttonView(
        tr("Refresh Devices"), [] { DevicesNotifier::instance().clearDevices(); }, this));
    buttons->addWidget(_buttonView(
        tr("Clear Logs"), [] { LogsNotifiter::instance().clearLogs(); }, this));
    // Side by side as wide as their texts; short of room, a label goes on a
    // further line, whole. Only a path longer than the whole line is cut,
    // with "…", and whole in its tooltip.
    auto *labels = textLabelRow();
    const char *names[3] = {QT_TR_NOOP("Selected File"), QT_TR_NOOP("Firmware Version"), QT_TR_NOOP("Firmware Address")};
    for (int i = 0; i < 3; ++i) {
        QWidget *label = _textLabel(tr(names[i]), {}, this);
        labels->addWidget(label);
        _labels[i] = label->findChildren<ElidedLabel *>().last(); // the value, after its name
    }
    column->addLayout(buttons);
    column->addLayout(labels);
    column->addLayout(releaseRow());
    _sub = ConfigNotifier::instance().subscribe([this] { refresh(); });
    refresh();
}

QPushButton *FileSelectComponent::_buttonView(const QString &caption, std::function<void()> action, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #0D47A1; color: white; font-weight: bold; "
                                         "border: 2px solid transparent; border-radius: 4px; padding: 4px 12px; }"
                                         "QPushButton:focus { border-color: white; }"
                                         "QPushButton:pressed { background: #0A3677; }"));
    Keyboard::drawsOwnRing(button); // the white border above
    QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

QWidget *FileSelectComponent::_textLabel(const QString &name, const QString &value, QWidget *parent)
{
    auto *label = new QWidget(parent);
    auto *row = new QHBoxLayout(label);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // On a narrow screen the name too ends in "…", whole in its tooltip.
    auto *bold = new ElidedLabel(name + QStringLiteral(": "), label);
    QFont f = bold->font();
    f.setBold(true);
    bold->setFont(f);
    auto *shown = new ElidedLabel(value, label);
    for (ElidedLabel *l : {bold, shown})
        l->setStyleSheet(QStringLiteral("color: white;"));
    // The value gives up its room before the name.
    bold->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    row->addWidget(bold);
    row->addWidget(shown, 1);
    return label;
}

QString FileSelectComponent::labelText(int index) const
{
    const auto *name = _labels[index]->parentWidget()->findChild<QLabel *>();
    return name->text() + _labels[index]->text();
}

ElidedLabel *FileSelectComponent::value(int index) const
{
    return _labels[index];
}

FlowLayout *FileSelectComponent::textLabelRow()
{
    auto *row = new FlowLayout(24);
    row->setRowSpacing(4);
    return row;
}

// Under the file: which product its cabinet is for and who signed it.
FlowLayout *FileSelectComponent::releaseRow()
{
    auto *row = textLabelRow();
    const QString names[2] = {tr("Product"), tr("Signed By")};
    for (int i = 0; i < 2; ++i) {
        QWidget *label = _textLabel(names[i], {}, this);
        row->addWidget(label);
        _labels[3 + i] = label->findChildren<ElidedLabel *>().last(); // the value, after its name
    }
    return row;
}

void FileSelectComponent::refresh()
{
    const ConfigNotifier &c = ConfigNotifier::instance();
    // An image that says nothing of its version is "unknown", as in the update window.
    const QString values[3] = {c.firmwareFilePath.isEmpty() ? tr("None") : c.firmwareFilePath,
                               FirmwareImage::shownVersion(c.firmwareVersion), toHexString(c.firmwareWriteAddress)};
    for (int i = 0; i < 3; ++i)
        _labels[i]->setText(values[i]);
    _labels[3]->setText(FirmwareRelease::productText());
    _labels[4]->setText(FirmwareRelease::signerText());
}

QCoro::Task<> FileSelectComponent::_selectFile()
{
    // Opened window-modal and awaited: the rest of the program keeps running.
    const QPointer<FileSelectComponent> self(this);
    QPointer<QFileDialog> dialog = new QFileDialog(window());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(fileFilter());
    dialog->setObjectName(QStringLiteral("firmwareFileDialog"));
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return; // the window went away with it
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    // However the dialog was closed, the keyboard comes back to the window,
    // on the button that opened it, with its ring: without a window manager,
    // or with one that hands the focus back late, it would be nowhere.
    if (self && self->_select && self->isVisible()) {
        self->window()->activateWindow();
        self->_select->setFocus(Qt::OtherFocusReason);
    }
    if (result != QDialog::Accepted || files.isEmpty())
        co_return; // cancelled: nothing changes
    ConfigNotifier::instance().updateValue(ConfigType::firmwareFilePath, files.first());
}
