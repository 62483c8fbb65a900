#pragma once

#include "common/change_notifier.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// The file panel: choose the image, empty the device table, empty the log,
// and see which image is loaded.
class FileSelectComponent : public QWidget
{
    Q_OBJECT
public:
    explicit FileSelectComponent(QWidget *parent = nullptr);

    QCoro::Task<> _selectFile();
    static QPushButton *_buttonView(const QString &caption, std::function<void()> action, QWidget *parent = nullptr);
    static QLabel *_textLabel(const QString &name, const QString &value, QWidget *parent = nullptr);

    QString labelText(int index) const;

    // The filter of the file-open dialog.
    static QString fileFilter() { return QStringLiteral("Firmware (*.bin *.hex *.img)"); }

private:
    void refresh();
    QLabel *_labels[3];
    ChangeNotifier::Subscription _sub;
};
