#pragma once

#include "common/change_notifier.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>

class ElidedLabel;
class FlowLayout;
class QPushButton;

// The file panel: choose the image, empty the device table, empty the log,
// and see which image is loaded.
class FileSelectComponent : public QWidget
{
    Q_OBJECT
public:
    explicit FileSelectComponent(QWidget *parent = nullptr);

    // "Select Firmware File": the file-open dialog, then the chosen file loaded.
    QCoro::Task<> _selectFile();
    static QPushButton *_buttonView(const QString &caption, std::function<void()> action, QWidget *parent = nullptr);
    // The name and ": " in bold, then the value on the same line.
    static QWidget *_textLabel(const QString &name, const QString &value, QWidget *parent = nullptr);

    // "Name: value", the value whole.
    QString labelText(int index) const;
    ElidedLabel *value(int index) const;

    // The filter of the file-open dialog.
    static QString fileFilter() { return QStringLiteral("Firmware (*.cab *.bin *.hex *.img)"); }

    // The labels by index: path, version and address, then the firmware's product and signer.
    static constexpr int labelCount = 5;

private:
    void refresh();
    static FlowLayout *textLabelRow();
    FlowLayout *releaseRow();
    ElidedLabel *_labels[labelCount];
    QPushButton *_select;
    ChangeNotifier::Subscription _sub;
};
