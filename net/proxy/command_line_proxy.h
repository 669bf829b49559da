#pragma once
// The proxy a terminal user names for one run: `--proxy URL` and `--proxy-user NAME`, the
// password from the environment. They become this run's proxy settings (SetRunSetting): the
// same keys the settings window fills, never written to the store, so neither the password nor
// the choice outlives the run or reaches the family's other programs.
#include <string>
#include <string_view>

namespace proxy {

struct CommandLineProxy {
  std::string url;  // http://host:port, socks4://host:port or socks5://host:port
  std::string user;
  std::string password;
};

// Checks the proxy and sets it for the run; false with a one-line reason when the URL is not
// one of the three forms with a host and a port from 1 to 65535, carries a login of its own
// (passwords never come from the command line), or a SOCKS 4 proxy is given a login.
// An explicit proxy is used as given, also on this machine, and for every host: the skip list
// is empty for the run.
bool ApplyCommandLineProxy(const CommandLineProxy& given, std::string& error);

}  // namespace proxy
