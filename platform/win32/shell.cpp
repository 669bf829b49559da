#include "platform/shell.h"

// clang-format off
#include "platform/win32/system.h"
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/paths.h"

// The shell's services: ShellExecuteEx for the default handler, a shell link (.lnk) for the
// launcher, CreateProcess with a pipe for a command's output. Known folders are in paths.cpp.
namespace platform {
namespace {

using win32::Narrow;
using win32::Widen;

// COM for the shell objects on the calling thread; a thread that already chose another model
// keeps it (the shell objects used here work in either).
class ComScope {
 public:
  ComScope()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// One argument quoted so that CommandLineToArgvW (and the C runtime) gives it back unchanged:
// backslashes are literal except before a quote, where they are doubled.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool commandLine(const std::vector<std::string>& args, std::wstring* line) {
  line->clear();
  for (const std::string& arg : args) {
    std::wstring wide;
    if (!Widen(arg, &wide)) return false;
    if (!line->empty()) *line += L' ';
    *line += quoteArgument(wide);
  }
  return true;
}

HANDLE nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

// The program a command names. A bare name is looked for in the PATH folders only: the
// system's own search would try the program's folder and the current folder first, and a
// downloaded program runs from the downloads folder, where anyone's file of that name may lie.
bool programFile(const std::string& name, std::wstring* path) {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return false;
  if (wide.find_first_of(L"/\\:") != std::wstring::npos) {
    *path = win32::SystemPath(wide);
    return true;
  }
  const DWORD pathSize = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (pathSize == 0) return false;
  std::wstring folders(pathSize, L'\0');
  folders.resize(GetEnvironmentVariableW(L"PATH", folders.data(), pathSize));
  std::vector<wchar_t> found(32768);
  const DWORD n = SearchPathW(folders.c_str(), wide.c_str(), L".exe",
                              static_cast<DWORD>(found.size()), found.data(), nullptr);
  if (n == 0 || n >= found.size()) return false;
  path->assign(found.data(), n);
  return true;
}

// Starts args (a bare program name is looked up on PATH) with the given standard output;
// standard input and error are the null device. Only the three standard handles are inherited.
bool startProcess(const std::vector<std::string>& args, HANDLE out, PROCESS_INFORMATION* info) {
  std::wstring line, program;
  if (args.empty() || !programFile(args[0], &program) || !commandLine(args, &line)) return false;
  HANDLE in = nullDevice(GENERIC_READ);
  HANDLE err = nullDevice(GENERIC_WRITE);
  if (out == nullptr) out = err;
  bool started = false;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  HANDLE handles[3] = {in, out, err};
  const DWORD count = out == err ? 2 : 3;
  if (in != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                  count * sizeof(HANDLE), nullptr, nullptr)) {
      STARTUPINFOEXW start{};
      start.StartupInfo.cb = sizeof start;
      start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      start.StartupInfo.hStdInput = in;
      start.StartupInfo.hStdOutput = out;
      start.StartupInfo.hStdError = err;
      started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                               &start.StartupInfo, info) != 0;
    }
    DeleteProcThreadAttributeList(attributes);
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  return started;
}

std::string localTimeText(const FILETIME& at) {
  FILETIME local{};
  SYSTEMTIME t{};
  if (!FileTimeToLocalFileTime(&at, &local) || !FileTimeToSystemTime(&local, &t)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return text;
}

bool isAddress(const std::string& target) {
  const size_t colon = target.find("://");
  return colon != std::string::npos && colon > 1;
}

}  // namespace

bool OpenWithDefaultHandler(const std::string& target) {
  if (target.empty()) return false;
  // Tests name a program that records what would be opened.
  if (const char* opener = std::getenv("HAULMARK_OPENER"); opener != nullptr && opener[0]) {
    PROCESS_INFORMATION info{};
    if (!startProcess({opener, target}, nullptr, &info)) return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
  }
  std::wstring wide;
  if (!Widen(target, &wide)) return false;
  if (!isAddress(target)) wide = win32::SystemPath(wide);
  ComScope com;
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // No error boxes: the callers report a failure themselves. NOASYNC: the request is complete
  // when this returns, so it survives the thread ending right after.
  request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpVerb = nullptr;  // the default verb
  request.lpFile = wide.c_str();
  request.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&request) != 0;
}

std::optional<std::string> CommandOutput(const std::vector<std::string>& args, int timeoutMs,
                                         size_t maxBytes) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION info{};
  const bool started = startProcess(args, writeEnd, &info);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  std::string out;
  bool timedOut = false, exited = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The pipe is polled: a child's own children may hold its write end open after it ended.
  for (;;) {
    DWORD available = 0;
    const bool open = PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) != 0;
    if (open && available > 0) {
      char buffer[4096];
      DWORD n = 0;
      if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr)) break;
      const size_t room = maxBytes - std::min(maxBytes, out.size());  // the rest is drained
      out.append(buffer, std::min<size_t>(n, room));
      continue;
    }
    if (!open || exited) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    exited = WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0;
  }
  CloseHandle(readEnd);
  if (timedOut) TerminateProcess(info.hProcess, 1);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(info.hProcess, &status);
  CloseHandle(info.hProcess);
  if (timedOut || status != 0) return std::nullopt;
  return out;
}

const char* const kLauncherSuffix = ".lnk";

// A shell link, so Explorer shows it with the program's icon and runs it in workFolder.
bool CreateLauncher(const std::string& path, const std::string& program, const std::string& name,
                    const std::string& workFolder) {
  std::wstring widePath, wideProgram, wideName, wideFolder;
  if (!Widen(path, &widePath) || !Widen(program, &wideProgram) || !Widen(name, &wideName) ||
      !Widen(workFolder, &wideFolder))
    return false;
  ComScope com;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->SetPath(win32::SystemPath(wideProgram).c_str())) &&
      SUCCEEDED(link->SetWorkingDirectory(win32::SystemPath(wideFolder).c_str())) &&
      SUCCEEDED(link->SetDescription(wideName.c_str())) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    saved = SUCCEEDED(file->Save(win32::SystemPath(widePath).c_str(), TRUE));
    file->Release();
  }
  link->Release();
  return saved;
}

bool MoveToRecycleBin(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, &wide) || wide.empty()) return false;
  // A list of names, each ended by a NUL, the list by one more (c_str() adds the second).
  std::wstring from = win32::SystemPath(wide);
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  SHFileOperationW(&operation);
  return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}

MachineFacts ReadMachineFacts() {
  MachineFacts facts;
  // Set by Windows set-up, one per installation. The 64-bit view: a 32-bit reader would see
  // another key.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    wchar_t guid[64] = {};
    DWORD size = sizeof guid;
    if (RegGetValueW(key, nullptr, L"MachineGuid", RRF_RT_REG_SZ, nullptr, guid, &size) ==
        ERROR_SUCCESS)
      facts.machineId = Narrow(guid);
    RegCloseKey(key);
  }
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) facts.totalMemory = memory.ullTotalPhys;
  facts.tempFolder = TempFolder();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(Widen(facts.tempFolder).c_str(), GetFileExInfoStandard, &data))
    facts.tempFolderTime = localTimeText(data.ftCreationTime);
  wchar_t host[256] = {};
  DWORD hostSize = 256;
  if (GetComputerNameExW(ComputerNameDnsHostname, host, &hostSize))
    facts.hostName = Narrow(std::wstring_view(host, hostSize));
  return facts;
}

}  // namespace platform
