#pragma once
// Address functions: take addresses apart, complete and resolve them, derive the local file name
// an address names, and percent-encode or decode text.
//
// Texts are 8-bit strings; on this system they hold UTF-8. Every search steps over whole
// characters (see url_text.h), so a byte of a multibyte character is never taken for '/', '?',
// '%' and the like, and no result splits a character that the input held whole.
//
// Nothing here throws or keeps state; all functions are re-entrant. AddressToLong alone blocks
// (host look-up) and is serialised machine-wide by a named lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The kind of an address. The numbers are stored and compared by the transfer code.
enum class URLScheme : uint32_t {
  kFtp = 1,     // ftp://, ftps://
  kGopher = 2,  // gopher://
  kHttp = 3,    // http://, shttp://, https://
  kUnknown = 0x1000,
  kFile = 0x1001,       // file://
  kMail = 0x1002,       // mailto://
  kMessageId = 0x1003,  // mid://
  kContentId = 0x1004,  // cid://
  kNews = 0x1005,       // news://
  kNntp = 0x1006,       // nntp://
  kProspero = 0x1007,   // prospero://
  kTelnet = 0x1008,     // telnet://
  kWais = 0x1009,       // wais://
  kAfs = 0x100A,        // afs://
  kTorrent = 0x100B,    // torrent://
  kPeer = 0x100C,       // torrpeer://, peer://
};

// ---- Taking addresses apart -----------------------------------------------------------------

// Splits an address into kind, host, path and port. Leading white space is skipped. The scheme
// prefix is matched case-sensitively (run SplitURLLogin first: it lower-cases the scheme and
// takes credentials out, which would otherwise be read as host and port).
// Fails on an empty address (scheme = kUnknown) and on an unrecognised scheme (scheme =
// kUnknown; host, path and port untouched). A missing port gives 80 for the HTTP family
// (https too), 21 for the FTP family (ftps too), 0 otherwise; a port above 65535 reads as 0.
// The path starts at the first '/' or '?' after the host ("/" when there is neither); for
// file:// the host is empty and the path is everything after the prefix.
bool ParseURL(std::string_view url, URLScheme& scheme, std::string& host, std::string& path,
              uint16_t& port);

// Takes "user:password@" out of an address (a user name and a password may each hold one '@')
// and lower-cases its scheme. A bare address gets "http://" when it holds "www.", else "ftp://"
// when it holds "ftp."; other bare addresses come back unchanged. Credentials are taken only
// when a '/' follows the host.
void SplitURLLogin(std::string& url, std::string& user, std::string& password);

// The absolute address of a reference (a redirect target that is not absolute) against a
// base. The base's credentials are kept when it has both a user name and a password, its port
// when it is not the default. A base with an unrecognised scheme gives the reference as is.
std::string ResolveURL(std::string_view base, std::string_view reference);

// Removes "/../" (with the segment before it) and "/./", then the same with '\'.
std::string RemoveDotSegments(std::string_view path);

// Host, path or file name of an address; empty when the scheme is not recognised.
std::string GetURLHost(std::string_view url);
std::string GetURLPath(std::string_view url);
std::string GetURLFileName(std::string_view url);

// The path up to its last '/'; "/" when that is empty or there is no '/'.
std::string GetURLDirectory(std::string_view path);

// The address carried in the query of a download link ("...?u=http%3A%2F%2F..."), decoded;
// empty when there is none. Looks for ftp:// http:// ftp%3 http%3 ftp:\ http:\ in that order of
// preference; the value ends at '+' or '&'.
std::string FindEmbeddedURL(std::string_view url);

inline constexpr size_t kMaxFileNameBytes = 255;  // longest name a file system takes
inline constexpr std::string_view kDefaultFileName = "INDEX.HTM";  // name of an address's folder

// ---- File names -----------------------------------------------------------------------------

// The file name an address path names: after the last '/', before '?' (and, for a query, before
// '&'), trimmed, percent-decoded; the fragment is dropped for the HTTP family. Empty gives
// "INDEX.HTM" unless noDefault. A name "X6" takes the name of the path 3 characters shorter
// when that ends in .exe or .zip (".../setup.exe/X6"; followed through at most 64 markers).
// shortNames asks for 8.3 names on file systems that allow nothing else; there are none here,
// so it has no effect.
// The result is NOT yet a safe local name (decoding may produce '/', "..", control bytes):
// pass it through MakeSafeFileName before it touches the disk.
std::string FileNameFromURLPath(std::string_view path, bool shortNames, bool noDefault,
                                URLScheme scheme);

std::string GetFileExt(std::string_view name);   // after the last '.'; empty without '.'
std::string GetFileBase(std::string_view name);  // before the last '.'; empty without '.'

// A local path relative to the folder it is meant for (join it below that folder; never pass a
// whole absolute path), made from an address-derived text or a title:
// dot segments removed, doubled separators collapsed, percent-decoded, ':' after the fourth
// character and the characters | < > ? * and decoded '/' turned into '-', the entities &amp;
// &nbsp; &apos; &quot; replaced. '\' and '/' both separate components and come out as '/'.
// Safety on top of that: the result is never absolute (leading separators and a drive "C:" are
// dropped), holds no empty, ".", ".." or dots-only component, no control byte (0x00-0x1F, 0x7F
// become '_'), and no component longer than kMaxFileNameBytes. It may be empty.
std::string MakeSafeFilePath(std::string_view text);

// One safe file-name component from any text (address-derived or suggested by a server):
// MakeSafeFilePath, then every remaining separator becomes '-'. Never empty (falls back to
// "INDEX.HTM"), never "." or "..", never holds '/', '\\' or a control byte, at most
// kMaxFileNameBytes bytes (cut before the extension, never inside a UTF-8 character).
std::string MakeSafeFileName(std::string_view text);

// ---- Encoding -------------------------------------------------------------------------------

// Decodes %XX when the first digit is 2-9 or A-F (either case); control-character sequences
// (%00-%1F) and malformed ones stay as written.
std::string URLDecode(std::string_view text);

// For request paths: space, '"', '<', '>' become %XX, and a '%' not followed by two hex digits
// becomes %25. Everything else is copied.
std::string URLEscapeUnsafe(std::string_view text);

// Replaces find by replacement from byte position first on (the text before it stays), looking
// again from first after each replacement, so replacements that form new occurrences are
// replaced too. When the replacement contains find, at most one replacement is made. An empty
// find changes nothing. Callers pick pairs whose rewriting ends (every one in the program
// shortens the text or is one-shot).
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement,
                       size_t first = 0);

// Upper-cases the first character and every character after a space (ASCII letters only;
// multibyte characters are left alone).
std::string CapitalizeWords(std::string_view text);

// ---- Hosts ----------------------------------------------------------------------------------

// The part of a host (or of an address's host) that identifies the site, for the same-site test
// on redirects (compare two results with EqualsNoCase): "www.abc.test" gives ".abc.test",
// "abc.test" gives "abc.test", "www.abc.co.uk" gives ".abc.co.uk". An address whose scheme is not
// recognised is taken whole, so it is the same site only as the very same text.
std::string HostBaseDomain(std::string_view hostOrUrl);

// True when the host is an address: it holds no letter (a dotted IPv4 address; also empty
// text), or it is an IPv6 address in brackets.
bool IsNumericHost(std::string_view host);

// ---- IPv6 addresses -------------------------------------------------------------------------
// In addresses and everywhere the program keeps a host (cache keys, settings, cookies, the Host
// header), an IPv6 address stands in brackets, "[2001:db8::1]", as it is written in an address.
// The socket layer takes the address without them (BareHost).

// The 16 bytes of an IPv6 address in text form (RFC 4291: hexadecimal groups, one "::", an
// IPv4 address as the last 32 bits), without brackets. A zone id ("%eth0") is not an address.
bool ParseIPv6(std::string_view text, unsigned char bytes[16]);
// The RFC 5952 form: lower case, no leading zeros, the longest run of two or more zero groups
// (the first of equal runs) as "::", an IPv4-mapped address with its dotted tail.
std::string FormatIPv6(const unsigned char bytes[16]);
// "[...]" holding a valid IPv6 address.
bool IsIPv6Literal(std::string_view host);
// A bracketed IPv6 address in its RFC 5952 form, so that every spelling of one address names
// one host; anything else unchanged.
std::string CanonicalHost(std::string_view host);
// The host without the brackets of an IPv6 literal (what a connect or a certificate check
// takes); other hosts unchanged.
std::string_view BareHost(std::string_view host);
// An address as a host: an IPv6 address (it holds ':') in brackets, anything else unchanged.
std::string HostFromAddress(std::string_view address);
// host:port, with an IPv6 address in brackets ("[::1]:8080").
std::string HostAndPort(std::string_view host, uint16_t port);

// Resolves a dotted IPv4 address directly, anything else with the system resolver (blocking,
// first IPv4 address of the answer). Gives the address in network byte order, or 0 when the
// name is empty or cannot be resolved; the error, EINVAL ("invalid argument", the socket error
// callers test for), is then stored in *error when given and in errno. All running copies of
// the program resolve one at a time (named lock "HM_AddressToLong").
uint32_t AddressToLong(std::string_view host, int* error = nullptr);
