#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/text.h"
#include "platform/last_error_windows.h"
#include "platform/session_end.h"
#include "platform/stop_hold.h"
#include "platform/win32.h"
#include "platform/win32_error.h"

namespace {

constexpr wchar_t kWindowClass[] = L"MorvaneQuilletSessionEnd";
// Posted to the window: the last running work ended; and: close the window.
constexpr UINT kWorkIdleMessage = WM_APP + 1;
constexpr UINT kCloseMessage = WM_APP + 2;

// What the window procedure reaches through the window's user data.
struct WindowState {
  explicit WindowState(const Context& context, std::wstring reasonText)
      : stop(context), hold(context), reason(std::move(reasonText)) {}
  Context stop;
  StopHold hold;
  std::wstring reason;
  bool blocked = false;
};

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8ToUtf16(text);
  return std::wstring(units.begin(), units.end());
}

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam) {
  auto* state = reinterpret_cast<WindowState*>(
      ::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUERYENDSESSION:
      if (state == nullptr || sessionWorkRunning() == 0) return TRUE;
      // Windows shows the reason beside the program while it waits. Some
      // systems (Wine) refuse it; the answer "wait" stands all the same.
      if (::ShutdownBlockReasonCreate(window, state->reason.c_str())) {
        state->blocked = true;
      }
      return FALSE;
    case WM_ENDSESSION:
      if (state != nullptr && wParam == TRUE) {
        // The process ends when this returns: stop as a signal does and
        // hold the end until the prints have drained and the log is done.
        state->stop.cancel(errSessionEnding);
        state->hold.request(kSessionEndHold);
      }
      return 0;
    case kWorkIdleMessage:
      if (state != nullptr && state->blocked && sessionWorkRunning() == 0) {
        ::ShutdownBlockReasonDestroy(window);
        state->blocked = false;
      }
      return 0;
    case kCloseMessage:
      if (state != nullptr && state->blocked) {
        ::ShutdownBlockReasonDestroy(window);
        state->blocked = false;
      }
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

class WindowsSessionEndWatch : public SessionEndWatch {
 public:
  WindowsSessionEndWatch(const Context& context, const std::string& reason)
      : state_(context, wide(reason)) {}

  // Makes the window on a thread of its own; fails saying why.
  Error start() {
    std::promise<Error> made;
    std::future<Error> result = made.get_future();
    thread_ = std::thread([this, &made] { run(made); });
    Error error = result.get();
    if (error) {
      thread_.join();
      return error;
    }
    onSessionWorkIdle(
        [this] { ::PostMessageW(window_.load(), kWorkIdleMessage, 0, 0); });
    return Error();
  }

  ~WindowsSessionEndWatch() override {
    if (!thread_.joinable()) return;
    onSessionWorkIdle(nullptr);
    // A session end that waits in the window may now let the process end.
    state_.hold.finished();
    ::PostMessageW(window_.load(), kCloseMessage, 0, 0);
    thread_.join();
  }

 private:
  void run(std::promise<Error>& made) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&windowClass) &&
        ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      made.set_value(lastError("RegisterClassExW"));
      return;
    }
    // A top-level window that is never shown: message-only windows do not
    // receive the session-end broadcast.
    HWND window =
        ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0,
                          0, 0, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
      made.set_value(lastError("CreateWindowExW"));
      return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(&state_));
    window_.store(window);
    made.set_value(Error());
    // Sleeps in GetMessageW until a message comes: no wake-up while idle.
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  WindowState state_;
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

}  // namespace

Expected<std::unique_ptr<SessionEndWatch>> watchSessionEnd(
    const Context& context, const std::string& reason) {
  auto watch = std::make_unique<WindowsSessionEndWatch>(context, reason);
  if (Error error = watch->start()) return Unexpected(error);
  return std::unique_ptr<SessionEndWatch>(std::move(watch));
}
