#pragma once
// The addresses a connect goes to. A lookup finds every address of a host, of both families;
// they travel as one text, in order of preference, separated by ',' (a host name never holds
// one): the name cache keeps them so, and a connection hands them to ConnectSocket.
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_socket.h"

// "a,b,c" from addresses in their text form (IPv6 without brackets).
std::string JoinAddresses(const std::vector<platform::NetAddress>& addresses);

// The addresses of a text that consists of addresses only: one address (dotted, IPv6 with or
// without brackets) or a JoinAddresses list. False for anything else (a name, a zone id).
bool ParseAddressList(std::string_view text, std::vector<platform::NetAddress>* addresses);

// What a connect to host goes to: the addresses of an address text, else of a name (from the
// DnsCache when it knows the name, else from a blocking lookup of both families, one process at
// a time under the machine-wide lock "HM_AddressToLong"). 0, or the socket error: 11001 for a
// name not found and for a bracketed text that is no address (an IPv6 zone id, say), 11002..11004
// from the resolver.
int AddressesFor(std::string_view host, std::vector<platform::NetAddress>* addresses);

// The order in which a connect tries addresses (RFC 8305, section 4): the families take turns,
// starting with the family of the first address; within a family the order stays.
std::vector<platform::NetAddress> InterleaveFamilies(
    const std::vector<platform::NetAddress>& addresses);
