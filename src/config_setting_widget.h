#pragma once

#include "common/change_notifier.h"
#include "store/config_notifiter.h"

#include <QLineEdit>
#include <QWidget>
#include <optional>

class QRadioButton;

// A text input bound to one setting. A text that reads goes to the store as
// it is typed and is shown in the store's form once the field is left (or
// Enter is pressed). One that does not read leaves the store with the value
// from before the edit, never a prefix that read a key earlier, and stays in
// the field, framed red, until it is edited again; Escape abandons the edit.
class CusTextField : public QWidget
{
    Q_OBJECT
public:
    CusTextField(const QString &caption, ConfigType configType, QWidget *parent = nullptr);
    QLineEdit *_controller;        // the field's editable text (the name of the text's controller)
    void _updateControllerValue(); // at each announcement of the store: its text, unless the edit keeps its own
    void _onTextChanged();         // at each change of the text, the caret or the selection: the text to the store
    ConfigType configType() const { return _configType; }
    // Why the text cannot be read, while it cannot; empty otherwise.
    QString problem() const { return _problem; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setProblem(const QString &problem);
    void finishEdit();
    bool abandonEdit();
    void putBack();
    void replaceText(const QString &text);
    ConfigType _configType;
    QString _problem;
    ChangeNotifier::Subscription _sub;
    bool _replacing = false;
    // An edit runs from the first change of the text to leaving the field,
    // Enter or Escape; _settled is the text while none runs.
    bool _editing = false;
    QString _settled;
    QString _beforeEdit;             // the store's text when the edit began
    std::optional<QString> _written; // what this edit last stored
    bool _refused = false;           // the last edit ended on a text that does not read
    bool _puttingBack = false;
};

// A yes/no switch bound to one setting.
class CustomRadio : public QWidget
{
    Q_OBJECT
public:
    CustomRadio(const QString &caption, ConfigType configType, QWidget *parent = nullptr);
    bool _value = false;         // "yes" is selected
    void _updateValue();         // at each announcement of the store: _value from it
    void _onChanged(bool value); // a radio button selected: the value to the store as T or F
    QRadioButton *yes() const { return _yes; }
    QRadioButton *no() const { return _no; }
    ConfigType configType() const { return _configType; }
    QString caption() const { return _caption; }

private:
    ConfigType _configType;
    QString _caption;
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
