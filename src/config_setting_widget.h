#pragma once

#include "common/change_notifier.h"
#include "store/config_notifiter.h"

#include <QLineEdit>
#include <QWidget>

class QRadioButton;

// A text input bound to one setting: every change goes to the store at once,
// and every announcement of the store puts the store's text form back.
class CusTextField : public QWidget
{
    Q_OBJECT
public:
    CusTextField(const QString &caption, ConfigType configType, QWidget *parent = nullptr);
    QLineEdit *_controller;
    void _updateControllerValue();
    void _onTextChanged();
    ConfigType configType() const { return _configType; }
    // Why the text cannot be read, while it cannot; empty otherwise.
    QString problem() const { return _problem; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setProblem(const QString &problem);
    void normalise();
    ConfigType _configType;
    QString _problem;
    ChangeNotifier::Subscription _sub;
    bool _replacing = false;
};

// A yes/no switch bound to one setting.
class CustomRadio : public QWidget
{
    Q_OBJECT
public:
    CustomRadio(const QString &caption, ConfigType configType, QWidget *parent = nullptr);
    bool _value = false;
    void _updateValue();
    void _onChanged(bool value);
    QRadioButton *yes() const { return _yes; }
    QRadioButton *no() const { return _no; }
    ConfigType configType() const { return _configType; }

private:
    ConfigType _configType;
    QRadioButton *_yes;
    QRadioButton *_no;
    ChangeNotifier::Subscription _sub;
};

// The configuration screen: ten settings in five rows of two.
class ConfigSettingWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ConfigSettingWidget(QWidget *parent = nullptr);
    CusTextField *field(ConfigType key) const;
    CustomRadio *radio(ConfigType key) const;
};
