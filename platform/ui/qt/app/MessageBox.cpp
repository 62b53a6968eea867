/*
 * Shows message boxes and returns the operator's choice, whichever thread asks. Each public
 * function fills a MessageBoxRequest, and Answer settles it on the user-interface thread through
 * the interceptor, the handler or a real QMessageBox. Ask carries a request over from another
 * thread and waits for the result, while PostMessageBox queues it and does not wait.
 */
#include "platform/ui/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>
#include <future>
#include <memory>
#include <mutex>

#include "platform/ui/Application.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"
#include "platform/ui/qt/WindowOwner.h"

namespace ui {
namespace {

// The handlers are set on the user-interface thread at start-up (or by a
// test) and only read there; requests from other threads are carried over.
MessageBoxHandler g_handler;
MessageBoxHandler g_interceptor;

int PlainBox(const MessageBoxRequest& request) {
  QMessageBox box(OwnerWindowWidget(FromHandle(request.parent)));
  box.setWindowTitle(ToQ(request.caption));
  box.setText(ToQ(request.text));
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* no = nullptr;
  switch (request.mode) {
    case MB_MODE_OK:
      ok = box.addButton(QMessageBox::Ok);
      break;
    case MB_MODE_YESNOCANCEL:
      ok = box.addButton(QMessageBox::Yes);
      no = box.addButton(QMessageBox::No);
      cancel = box.addButton(QMessageBox::Cancel);
      break;
    case MB_MODE_YESNO:
      ok = box.addButton(QMessageBox::Yes);
      // With two buttons, No is held as cancel and so gives IDCANCEL; IDNO comes only from the box
      // with three buttons.
      cancel = box.addButton(QMessageBox::No);
      break;
    default:
      ok = box.addButton(QMessageBox::Ok);
      cancel = box.addButton(QMessageBox::Cancel);
      break;
  }
  MakeModal(box);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == static_cast<QAbstractButton*>(ok)) return IDOK;
  // Without the null test, a box that ended with no clicked button would match the unset no
  // pointer and return IDNO.
  if (clicked != nullptr && clicked == static_cast<QAbstractButton*>(no)) return IDNO;
  (void)cancel;
  return IDCANCEL;
}

int Answer(const MessageBoxRequest& request) {
  // The interceptor comes first and sees system requests too, which the handler never gets. Both
  // still answer while the program is ending.
  if (g_interceptor) return g_interceptor(request);
  if (g_handler && !request.system) return g_handler(request);
  // The program is ending without its operator: nobody would answer.
  if (Application::IsEnding()) return IDCANCEL;
  return PlainBox(request);
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { g_handler = std::move(handler); }
void SetMessageBoxInterceptor(MessageBoxHandler interceptor) { g_interceptor = std::move(interceptor); }

namespace {

int Ask(MessageBoxRequest request) {
  // Queueing from the user-interface thread and then waiting would block the very thread that has
  // to answer.
  if (Application::IsUiThread()) return Answer(request);
  auto queue = Application::UiQueue();
  if (!queue) return IDCANCEL;
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  const bool queued = queue->Enqueue([answer, request] { answer->set_value(Answer(request)); });
  // Leaves the queued closure as the promise's only owner. If the queue is destroyed with the
  // closure unrun, the promise breaks and get() throws instead of waiting forever.
  answer.reset();
  queue.reset();
  if (!queued) return IDCANCEL;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return IDCANCEL;  // the user-interface thread ended first
  }
}

}  // namespace

int MessageBox(const std::string& text, const std::string& caption, int mode, Window* parent) {
  MessageBoxRequest request;
  request.text = text;
  request.caption = caption;
  request.mode = mode;
  request.parent = parent ? parent->GetSafeHwnd() : kNoWindow;
  return Ask(std::move(request));
}

void PostMessageBox(const std::string& text, const std::string& caption, int mode, HWND parent) {
  MessageBoxRequest request;
  request.text = text;
  request.caption = caption;
  request.mode = mode;
  request.parent = parent;
  auto queue = Application::UiQueue();
  if (!queue) return;
  // Queued even when called on the user-interface thread, so the caller goes on before the box
  // appears. The answer is dropped.
  queue->Enqueue([request] { Answer(request); });
}

int SystemMessageBox(const std::string& text, const std::string& caption) {
  MessageBoxRequest request;
  request.text = text;
  request.caption = caption;
  request.mode = MB_MODE_OK;
  request.system = true;
  return Ask(std::move(request));
}

}  // namespace ui
