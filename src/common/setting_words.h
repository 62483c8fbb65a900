#pragma once

#include "common/setting_table.h"

#include <QCoreApplication>
#include <QString>

// A setting's caption in the window's language: the setting table marks its
// captions for the translators under the configuration screen's name.
inline QString settingCaption(const SettingDescription &setting)
{
    return QCoreApplication::translate("ConfigSettingWidget", setting.caption.data());
}
