#pragma once
#include "widgets/result_view.h"

// Route "/completed": the update finished; "Ok" ends the program.
class UpdateViewComplete : public ResultView
{
    Q_OBJECT
public:
    explicit UpdateViewComplete(QWidget *parent = nullptr);
    // Which Tavlo runs which version now, under the fixed text; the version
    // is empty for an image that carries none.
    void setResult(const QString &device, const QString &version);
    void setVersion(const QString &version) { setResult({}, version); }
    QString versionText() const;

private:
    class QLabel *_version;
};
