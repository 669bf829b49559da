#pragma once
// Hands the socket layer the proxy configuration's skip-list rule and password unscrambler.
// Called once at start-up, before any connection is made.
namespace proxy {

void InstallProxyHooks();

}  // namespace proxy
