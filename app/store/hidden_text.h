#pragma once
// Texts that must never appear forward in the program's own bytes: the markers that the build
// tool appends, which the program searches for in its own file. They are kept reversed and
// turned round at run time, through a volatile read so that the compiler cannot fold them back
// into a forward constant.
#include <string>
#include <string_view>

std::string RevealText(std::string_view reversed);
