#include "net/proxy/proxy_skip_list.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

TEST(HostInSkipList, MatchesTable) {
  struct Case {
    const char* list;
    const char* host;
    bool skipped;
  };
  const Case cases[] = {
      {"*.intra.test;10.#.#.#", "files.intra.test", true},
      {"*.intra.test;10.#.#.#", "10.1.2.3", true},
      {"*.intra.test;10.#.#.#", "10.12.2.3", false},  // '#' is one digit
      {"*.intra.test;10.#.#.#", "intra.test", false},
      {"*.intra.test;10.#.#.#", "files.intra.test.evil", false},
      {"*", "anything.example", true},
      {"", "host", false},
      {"  ;; \r\n\t ", "host", false},
      {"Example.COM", "example.com", true},  // no regard to case
      {"example.com", " EXAMPLE.com ", true},
      {"example.com", "www.example.com", false},
      {"example.com", "example.co", false},  // shorter host, entry goes on with 'm'
      {"example.co", "example.com", false},  // longer host
      {"exam?le.com", "example.com", true},
      {"example.c??", "example.c", true},  // shorter host, entry goes on with '?'
      {"www.*", "www.anything.test", true},
      {"www.*", "ftp.anything.test", false},
      {"a.test\r\nb.test\tc.test;", "c.test", true},
      {"a.test;  b.test ;c.test;", "b.test", true},
      {"192.168.#.*", "192.168.1.20", true},
      {"192.168.#.*", "192.168.10.20", false},
      {"*.lan", "printer.LAN", true},
      {"*.lan", "lan", false},
      {"*.lan", "printer.land", false},
      // An entry starting with '*' whose rest has wild characters of its own is compared from
      // the host's last occurrence of the rest's first character.
      {"*.#", "host.7", true},
      {"*.#", "host.x", false},
      {"*-dev", "build-dev", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("list '") + c.list + "' host '" + c.host + "'");
    EXPECT_EQ(HostInSkipList(c.list, c.host), c.skipped);
  }
}

TEST(HostInSkipList, EntriesAreSplitAtAllSeparators) {
  EXPECT_EQ(SkipListEntries(" a.test;b.test\r\n c.test\t\td.test; "),
            (std::vector<std::string>{"a.test", "b.test", "c.test", "d.test"}));
  EXPECT_TRUE(SkipListEntries(";;  \n").empty());
}

}  // namespace
}  // namespace proxy
