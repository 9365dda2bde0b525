#pragma once

#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

// Answers modal dialogs from inside their own event loop: a dialog's exec() runs an event loop
// of its own, in which this watcher's timer still fires. Every 10 ms the active modal widget,
// when it is a T, goes to work, which is expected to close it; with Once the watcher stops
// after the first. Watches until destroyed. GUI thread only.
//
//   const auto answer = ModalWatcher::watch<QMessageBox>([&](QMessageBox *box) {
//       text = box->text();
//       box->button(QMessageBox::Yes)->click();
//   });
//   removeButton->click(); // opens the question
class ModalWatcher final
{
  public:
    enum Mode
    {
        Every,
        Once
    };

    template <typename T>
    [[nodiscard]] static std::unique_ptr<ModalWatcher> watch(std::function<void(T *)> work, Mode mode = Every)
    {
        return std::make_unique<ModalWatcher>(
            [work](QObject *widget) {
                T *found = qobject_cast<T *>(widget);
                if (found)
                    work(found);
                return found != nullptr;
            },
            mode);
    }

    // offer gets the active modal widget and says whether it took it.
    ModalWatcher(std::function<bool(QObject *)> offer, Mode mode);
    Q_DISABLE_COPY_MOVE(ModalWatcher)

  private:
    QTimer m_timer;
};
