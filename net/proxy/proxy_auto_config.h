#pragma once
// A proxy auto-configuration file that was downloaded: its HTTP proxy is taken over. The
// script is not run; only its "PROXY host:port" answers are looked at.
#include <string>
#include <string_view>

namespace proxy {

// Looks, in each line and without regard to case, for a double quote followed by "PROXY ";
// the text up to the next double quote, then up to the first ';', trimmed, is host[:port]
// (port 80 when there is none). The last such line wins. Lines that start within the file's
// last 5 bytes are not looked at. Returns "host:port", or empty when there is none.
std::string ProxyFromAutoConfig(std::string_view text);

// Reads the file; when it names a proxy, stores it as the HTTP proxy ("Proxy") and sets
// "ProxyHttpForFtp" and "UseProxy". False, changing nothing, when the file cannot be read or
// names no proxy.
bool ReadProxyAutoConfig(const std::string& path);

}  // namespace proxy
