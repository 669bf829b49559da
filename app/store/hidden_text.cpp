/*
 * Turns a reversed text round at run time: "cba" comes back as "abc".
 */
#include "app/store/hidden_text.h"

std::string RevealText(std::string_view reversed) {
  const volatile char* p = reversed.data();
  std::string out(reversed.size(), '\0');
  for (size_t i = 0; i < reversed.size(); ++i)
    out[reversed.size() - 1 - i] = p[i];
  return out;
}
