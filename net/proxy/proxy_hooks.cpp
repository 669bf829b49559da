/*
 * Registers two callbacks through which the socket code reaches the proxy functions.
 */
#include "net/proxy/proxy_hooks.h"

#include "net/proxy/proxy_password.h"
#include "net/proxy/proxy_skip_list.h"
#include "net/socket/socks_handshake.h"

namespace proxy {

void InstallProxyHooks() {
  SetSocksPasswordUnscrambler(
      [](std::string_view scrambled) { return UnscrambleProxyPassword(scrambled); });
  // The argument order is swapped here; both are string_view, so a mix-up would compile.
  SetProxySkipMatcher([](std::string_view host, std::string_view skipList) {
    return HostInSkipList(skipList, host);
  });
}

}  // namespace proxy
