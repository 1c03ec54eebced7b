#pragma once

#include "api/IService.h"

#include <QWidget>

#include <memory>

class Informer;
namespace kalvren::widgets {
class PasswordLineEdit;
}
namespace Ui {
class SettingsSecPage;
}

// The SECURITY page of the settings screen: the user types the old password and the new one
// twice, and CHANGE rewrites the key file under the new password. Typing mistakes are refused
// before the key file is read, each with its error notification, an error record in the log
// and a red mark on the fields concerned; a mark goes when any of the three fields gets the
// keyboard focus. A change that reached the key file, done or not, is reported and empties the
// three fields.
//
// GUI thread only; the key file is read and written on it before the click returns. `channel`
// must outlive the page.
class SettingsSecPage : public QWidget {
    Q_OBJECT

public:
    SettingsSecPage(const Informer* channel, QWidget* parent);
    ~SettingsSecPage() override;

    // Marks `field` as refused (red border, keyboard focus taken away) or back to normal.
    void setFailedState(kalvren::widgets::PasswordLineEdit* field, bool failed);

protected:
    // Any of the three fields getting the focus takes every mark away; nothing is consumed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnChangeClicked();
    void Post(kalvren::core::api::NotificationType type, const QString& text) const;
    void SetAllNormal();

    std::unique_ptr<Ui::SettingsSecPage> m_ui;
    const Informer* m_channel;
};
