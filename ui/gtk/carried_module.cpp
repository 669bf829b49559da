// The desktop face module's bytes, placed in the program's read-only data at build time by
// the generated carried_module_bytes.c (an .incbin of the built module).
#include "ui/gtk/desktop_face.h"

#ifdef HM_CARRIES_DESKTOP_MODULE
extern "C" const unsigned char hm_desktop_module_start[];
extern "C" const unsigned char hm_desktop_module_end[];
#endif

namespace ui::gtk {

ModuleBytes CarriedModule() {
#ifdef HM_CARRIES_DESKTOP_MODULE
  return {hm_desktop_module_start,
          static_cast<size_t>(hm_desktop_module_end - hm_desktop_module_start)};
#else
  return {};
#endif
}

}  // namespace ui::gtk
