#include "platform/terminal.h"

#include <io.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

// clang-format off
#include "platform/win32/system.h"
#include <shellapi.h>
// clang-format on

// The console. Neither a console nor a pipe can be waited on for "a line is there" the way
// poll() waits on Linux (a console signals every key, a pipe never signals), so each input
// read by a LineReader gets a thread that reads it and hands the bytes over; readLine waits
// for them with its time-out. Console input is read as UTF-16 and handed on as UTF-8.
namespace platform {
namespace {

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

struct InputPump {
  std::mutex mutex;
  std::condition_variable arrived;
  std::string bytes;  // read, not yet taken by a LineReader
  bool ended = false;
};

// Runs until the input ends; the process may end while it waits in a read.
void pumpInput(HANDLE handle, InputPump* pump) {
  const bool console = isConsole(handle);
  for (;;) {
    std::string chunk;
    bool end = false;
    if (console) {
      wchar_t wide[1024];
      DWORD n = 0;
      if (!ReadConsoleW(handle, wide, 1024, &n, nullptr)) {
        // Ctrl-C cuts the read short; the stop handler has it, and reading goes on.
        if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
        end = true;
      } else if (n == 0) {
        continue;
      } else {
        chunk = win32::Narrow(std::wstring_view(wide, n));
      }
    } else {
      char buffer[4096];
      DWORD n = 0;
      if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr) || n == 0)
        end = true;
      else
        chunk.assign(buffer, n);
    }
    {
      std::lock_guard lock(pump->mutex);
      pump->bytes += chunk;
      pump->ended = end;
    }
    pump->arrived.notify_all();
    if (end) return;
  }
}

// One pump per open descriptor: two readers of one input must not race for its bytes, and a
// thread blocked in a read cannot be called back, so a pump lives as long as the process. A
// pump whose input ended and was read out is replaced: the number may name another input now.
InputPump* pumpFor(int fd) {
  static std::mutex mutex;
  static std::map<int, InputPump*> pumps;
  std::lock_guard lock(mutex);
  InputPump*& pump = pumps[fd];
  if (pump != nullptr) {
    std::lock_guard pumpLock(pump->mutex);
    if (pump->ended && pump->bytes.empty()) pump = nullptr;  // its thread has returned
  }
  if (pump == nullptr) {
    pump = new InputPump();
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      pump->ended = true;
    } else {
      try {
        std::thread(pumpInput, handle, pump).detach();
      } catch (const std::system_error&) {
        pump->ended = true;
      }
    }
  }
  return pump;
}

HANDLE standardHandle(StdStream stream) {
  switch (stream) {
    case StdStream::kIn:
      return GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::kOut:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::kErr:
      return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// _isatty also says yes for the null device; only a console is a terminal.
bool isTerminal(StdStream stream) {
  return isConsole(standardHandle(stream));
}

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

ReadStatus LineReader::readLine(std::string& line, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  InputPump* pump = nullptr;
  for (;;) {
    if (takeLine(line)) return ReadStatus::kLine;
    if (ended_) return ReadStatus::kEnd;
    if (pump == nullptr) pump = pumpFor(fd_);
    std::unique_lock lock(pump->mutex);
    const auto ready = [pump] { return !pump->bytes.empty() || pump->ended; };
    if (timeoutMs < 0)
      pump->arrived.wait(lock, ready);
    else if (!pump->arrived.wait_until(lock, deadline, ready))
      return ReadStatus::kTimedOut;
    buffer_ += pump->bytes;
    pump->bytes.clear();
    ended_ = pump->ended;
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i)
      out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 1; i < count; ++i)
    out.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

// The console's code page belongs to the console, which outlives the program (the command
// prompt that started it goes on using it): it is put back when the program ends. Input needs
// none, since typed lines are read as UTF-16.
void UseUtf8Terminal() {
  static UINT before = 0;
  if (before != 0) return;
  before = GetConsoleOutputCP();
  if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit([] { SetConsoleOutputCP(before); });
}

}  // namespace platform
