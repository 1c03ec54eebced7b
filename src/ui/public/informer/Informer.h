#pragma once

#include "informer/Notification.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <mutex>
#include <vector>

class LockScreen;
class MessageBoxDialog;
class NotificationWidget;
class Shadow;

// The one channel for what the user must see. Anyone, on any thread, emits `newMessage`; while
// a window is bound each notification becomes a toast, made in a later pass of the GUI event
// loop. Toasts stack upward from the window's bottom right corner, the oldest lowest, clear of
// the page tabs and the controls at the top of the pages; a window with controls along its
// bottom edge gives their height in its int property "toast-bottom-margin", and the toasts keep
// above them. They follow the corner when the window is resized. The bound window also gets a busy overlay (`Lock`), a
// two-button question (`Modal`) and the question's backdrop.
//
// The program's channel belongs to its application object, which hands it to the screens in
// their constructors and binds it first to the start-up wizard and then to the main window; it
// outlives every screen and pool task that posts on it. Binding: `Init(window)`, then install the Informer as `window`'s event filter
// so the overlay and backdrop follow its size; call `Deinit` before the window is destroyed.
// `Deinit` (and so `Init`) cuts every connection from the Informer's signals.
//
// Notifications posted while no window is bound (the latest 100) are kept, and posted again
// in the event loop's pass after the next `Init`, so that they reach the toasts and whoever
// listens by then (the notifications log) once.
class Informer : public QObject {
    Q_OBJECT

public:
    // Made and destroyed on the GUI thread.
    Informer();
    ~Informer() override;

    void Init(QWidget* window);
    void Deinit();

    // Shows the overlay with `status` and the turning loader over the bound window.
    void Lock(const QString& status) const;
    void Unlock() const;
    bool IsLocked() const;
    void UpdateLockText(const QString& status) const;
    // Asks a question and waits for its answer in a nested event loop: true for the green
    // button. Without a bound window, or while another question is open, it shows nothing
    // and answers false. An empty `okText` asks a one-button question (always false).
    bool Modal(const QString& caption, const QString& message, const QString& okText,
               const QString& cancelText) const;

    // Closes every open toast at once: a screen that moves on to another page calls it, so that a
    // message about the page left does not stand over the next one.
    void CloseToasts();

    // The toasts on screen, oldest first; the overlay, dialog and backdrop of the binding.
    const std::vector<NotificationWidget*>& GetToasts() const { return m_toasts; }
    int GetToastOffset() const { return m_toastOffset; }
    LockScreen* GetLockScreen() const;
    MessageBoxDialog* GetDialog() const;
    Shadow* GetShadow() const;

signals:
    void newMessage(const Notification& notification) const;

public slots:
    // Takes `toast` off the screen at once (it is deleted later) and moves the newer toasts down
    // into the gap; a toast already closed is left alone.
    void OnNotificationClick(NotificationWidget* toast);
    // Makes later notifications show no toast, until the next Init or Deinit.
    void OnAppClosing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateNotification(const Notification& notification);
    // Stacks the open toasts at the bound window's bottom right corner, oldest lowest.
    void PlaceToasts();
    // Lets the window go and cuts the connections.
    void Unbind();
    // Called on the posting thread while no window is bound.
    void Keep(const Notification& notification);
    void PostKept();

    QPointer<QWidget> m_window;
    QPointer<LockScreen> m_lockScreen;
    QPointer<MessageBoxDialog> m_dialog;
    QPointer<Shadow> m_shadow;
    std::vector<NotificationWidget*> m_toasts;
    int m_toastOffset = 0;
    bool m_closing = false;
    mutable bool m_asking = false;
    QMetaObject::Connection m_keeping;
    std::mutex m_keptMutex;
    std::vector<Notification> m_kept;
};
