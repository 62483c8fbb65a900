#include "file_select_component.h"

#include "common/int_extensions.h"
#include "store/config_notifiter.h"
#include "store/devices_notifiter.h"
#include "store/logs_notifiter.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

FileSelectComponent::FileSelectComponent(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(_buttonView(QStringLiteral("Select Firmware File"), [this] { _selectFile(); }, this));
    buttons->addWidget(_buttonView(QStringLiteral("Refresh Devices"), [] { DevicesNotifier::instance().clearDevices(); }, this));
    buttons->addWidget(_buttonView(QStringLiteral("Clear Logs"), [] { LogsNotifiter::instance().clearLogs(); }, this));
    buttons->addStretch();
    auto *labels = new QHBoxLayout;
    for (QLabel *&label : _labels) {
        label = _textLabel({}, {}, this);
        labels->addWidget(label);
        labels->addSpacing(24);
    }
    labels->addStretch();
    column->addLayout(buttons);
    column->addLayout(labels);
    _sub = ConfigNotifier::instance().subscribe([this] { refresh(); });
    refresh();
}

QPushButton *FileSelectComponent::_buttonView(const QString &caption, std::function<void()> action, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #1565C0; color: white; font-weight: bold; "
                                         "border: none; border-radius: 4px; padding: 6px 14px; }"
                                         "QPushButton:pressed { background: #0D47A1; }"));
    QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

QLabel *FileSelectComponent::_textLabel(const QString &name, const QString &value, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(QStringLiteral("color: white;"));
    if (!name.isEmpty())
        label->setText(QStringLiteral("<b>%1: </b>%2").arg(name.toHtmlEscaped(), value.toHtmlEscaped()));
    return label;
}

QString FileSelectComponent::labelText(int index) const
{
    // The text as shown, without the markup.
    QTextDocument doc;
    doc.setHtml(_labels[index]->text());
    return doc.toPlainText();
}

void FileSelectComponent::refresh()
{
    const ConfigNotifier &c = ConfigNotifier::instance();
    const QString values[3] = {c.firmwareFilePath.isEmpty() ? QStringLiteral("None") : c.firmwareFilePath,
                               c.firmwareVersion, toHexString(c.firmwareWriteAddress)};
    const char *names[3] = {"Selected File", "Firmware Version", "Firmware Address"};
    for (int i = 0; i < 3; ++i)
        _labels[i]->setText(QStringLiteral("<b>%1: </b>%2").arg(QLatin1String(names[i]), values[i].toHtmlEscaped()));
}

QCoro::Task<> FileSelectComponent::_selectFile()
{
    // Opened window-modal and awaited: the rest of the program keeps running.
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
    if (result != QDialog::Accepted || files.isEmpty())
        co_return; // cancelled: nothing changes
    ConfigNotifier::instance().updateValue(ConfigType::firmwareFilePath, files.first());
}
