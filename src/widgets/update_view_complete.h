#pragma once
#include "widgets/result_view.h"

// Route "/completed": the update finished; "Ok" ends the program.
class UpdateViewComplete : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewComplete(QWidget *parent = nullptr);
    // The version the restarted Tavlo reported, under the fixed text.
    void setVersion(const QString &version);
    QString versionText() const;

private:
    class QLabel *_version;
};
