# Writes a C file that places the module's bytes between two symbols (cmake -P, with OUT and
# BLOB set). The file names the module's path only, so it changes when the path changes; the
# object depends on the module itself.
file(WRITE ${OUT}
  "/* Generated: the desktop face module carried by the stub. */\n"
  "__asm__(\".section .rodata.hm_desktop_module,\\\"a\\\"\\n\"\n"
  "        \".balign 16\\n\"\n"
  "        \".globl hm_desktop_module_start\\n\"\n"
  "        \"hm_desktop_module_start:\\n\"\n"
  "        \".incbin \\\"${BLOB}\\\"\\n\"\n"
  "        \".globl hm_desktop_module_end\\n\"\n"
  "        \"hm_desktop_module_end:\\n\"\n"
  "        \".byte 0\\n\"\n"
  "        \".previous\\n\");\n")
